// End-to-end runs of the built program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Where the child's standard input comes from.
enum class input_from { text, directory, closed };
// Where the child's standard output goes.
enum class output_to { file, dev_full, closed };

struct outcome {
  std::string out;
  std::string err;
  int status;  // the exit status, or 128 + the signal that ended it
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string temp_path(const char* what) {
  return ::testing::TempDir() + "gapcover_" + what + "_" + std::to_string(::getpid());
}

// Runs program with args; input is served from a regular file.
outcome run_binary(const char* program, const std::string& input, std::vector<std::string> args,
                   input_from in, output_to out) {
  const std::string in_path = temp_path("in"), out_path = temp_path("out"),
                    err_path = temp_path("err");
  std::ofstream(in_path, std::ios::binary) << input;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in_fd =
        in == input_from::directory ? ::open("/", O_RDONLY) : ::open(in_path.c_str(), O_RDONLY);
    const int out_fd = out == output_to::dev_full
                           ? ::open("/dev/full", O_WRONLY)
                           : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    if (in == input_from::closed) ::close(0);
    if (out == output_to::closed) ::close(1);
    std::vector<char*> argv = {const_cast<char*>(program)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program, argv.data());
    std::_Exit(127);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  outcome o{out == output_to::file ? slurp(out_path) : "", slurp(err_path),
            WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus)};
  std::remove(in_path.c_str());
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return o;
}

outcome run_program(const std::string& input, std::vector<std::string> args = {},
                    input_from in = input_from::text, output_to out = output_to::file) {
  return run_binary(GAPCOVER_BINARY, input, std::move(args), in, out);
}

// Runs a bash command line in which $GAPCOVER names the program.
outcome run_shell(const std::string& script) {
  const std::string line = "GAPCOVER='" GAPCOVER_BINARY "'; " + script;
  return run_binary("/bin/bash", "", {"-c", line}, input_from::text, output_to::file);
}

struct row {
  const char* name;
  std::string input;
  std::string out;
  bool err_speaks;
  int status;
};

TEST(Cli, WritesTheThreeLines) {
  const std::vector<row> rows = {
      {"empty input", "", "\n0 \n0\n", true, 0},
      {"white space only", " \n\t ", "\n0 \n0\n", true, 0},
      {"zero count", "0", "\n0 \n0\n", false, 0},
      {"one coordinate", "1 5", "5 \n0 3000000 \n3000000\n", false, 0},
      {"two coordinates", "2 10 4", "4 10 \n0 3000000 6 \n6\n", false, 0},
      {"evenly spaced", "5 1 2 3 4 5", "1 2 3 4 5 \n0 3000000 1 2 2 3 \n3\n", false, 0},
      {"two pairs", "4 20 1 11 10", "1 10 11 20 \n0 3000000 9 10 18 \n18\n", false, 0},
      {"equal coordinates", "3 7 7 7", "7 7 7 \n0 3000000 0 0 \n0\n", false, 0},
      {"negative coordinate", "2 -5 5", "-5 5 \n0 3000000 10 \n10\n", false, 0},
      {"input ends early", "3 7", "0 0 7 \n0 3000000 0 7 \n7\n", true, 0},
      {"a letter among the coordinates", "3 7 x 9", "0 0 7 \n0 3000000 0 7 \n7\n", true, 0},
      {"coordinate above the range", "2 2147483648 1",
       "0 2147483647 \n0 3000000 2147483647 \n2147483647\n", true, 0},
      {"gap wider than 32 bits", "2 -2147483648 2147483647",
       "-2147483648 2147483647 \n0 3000000 4294967295 \n4294967295\n", false, 0},
      {"first gap above the marker", "3 0 2147483647 2147483647",
       "0 2147483647 2147483647 \n0 3000000 2147483647 2147483647 \n2147483647\n", false, 0},
      {"count is a letter", "x 1 2", "\n0 \n0\n", true, 0},
      {"text after the last coordinate", "2 3 1 junk 77", "1 3 \n0 3000000 2 \n2\n", false, 0},
      {"coordinates over lines", "3\n9\n\n1\r\n5\n", "1 5 9 \n0 3000000 4 8 \n8\n", false, 0},
      {"negative count refused", "-1 5", "", true, 1},
      {"count above the range refused", "2147483648 1 2", "", true, 1},
      {"count below the range refused", "-99999999999", "", true, 1},
  };
  for (const row& r : rows) {
    const outcome o = run_program(r.input);
    EXPECT_EQ(o.out, r.out) << r.name;
    EXPECT_EQ(!o.err.empty(), r.err_speaks) << r.name << ": " << o.err;
    EXPECT_EQ(o.status, r.status) << r.name;
  }
}

TEST(Cli, NamesTheFirstFailedRead) {
  struct message_row {
    const char* input;
    const char* err;
  };
  const std::vector<message_row> rows = {
      {"3 7 x 9",
       "gapcover: warning: coordinate 2 of 3 is not a number (found 'x'); it and the 1 after it "
       "count as 0\n"},
      {"2 1",
       "gapcover: warning: coordinate 2 of 2 is not a number (found end of input); it "
       "counts as 0\n"},
      {"", "gapcover: warning: count is not a number (found end of input); it counts as 0\n"},
      {"2 5 \x01",
       "gapcover: warning: coordinate 2 of 2 is not a number (found '\\x01'); it "
       "counts as 0\n"},
      {"3 -2147483649 1 2",
       "gapcover: warning: coordinate 1 of 3 is out of range (found "
       "-2147483649, read as -2147483648); the 2 after it count as 0\n"},
      {"-007", "gapcover: invalid count -007: it must be a whole number from 0 to 2147483647\n"},
  };
  for (const message_row& r : rows) EXPECT_EQ(run_program(r.input).err, r.err) << r.input;
}

TEST(Cli, AcceptsCountsAboveTheTableSize) {
  // 1200 coordinates, 1199 down to 0: every gap is 1, so b[i] = (i + 1) / 2 for i >= 2.
  constexpr int n = 1200;
  std::string input = std::to_string(n), line1, line2 = "0 3000000 ";
  for (int i = n - 1; i >= 0; --i) input.append(" ").append(std::to_string(i));
  for (int i = 0; i < n; ++i) line1.append(std::to_string(i)).append(" ");
  for (int i = 2; i <= n; ++i) line2.append(std::to_string((i + 1) / 2)).append(" ");
  const outcome o = run_program(input);
  // Compared whole, reported briefly: the texts are long.
  EXPECT_TRUE(o.out == line1 + "\n" + line2 + "\n" + std::to_string(n / 2) + "\n");
  EXPECT_EQ(o.status, 0);
}

TEST(Cli, StreamsAHugeStatedCountWithoutTablesForIt) {
  // 2000000000 stated, 3 present: the output starts at once, in memory far below the count's.
  const outcome o = run_shell(
      "ulimit -v 262144; printf '2000000000 1 2 3' | \"$GAPCOVER\" 2>/dev/null | head -c 20; "
      "echo \" ${PIPESTATUS[1]}\"");
  EXPECT_EQ(o.out, "0 0 0 0 0 0 0 0 0 0  141\n");
}

TEST(Cli, FailsOnAReadError) {
  for (const input_from in : {input_from::directory, input_from::closed}) {
    const outcome o = run_program("", {}, in);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("gapcover: read error: ", 0), 0u) << o.err;
    EXPECT_EQ(o.status, 1);
  }
}

TEST(Cli, FailsOnAWriteError) {
  for (const output_to out : {output_to::dev_full, output_to::closed}) {
    const outcome o = run_program("4 20 1 11 10", {}, input_from::text, out);
    EXPECT_EQ(o.err.rfind("gapcover: write error: ", 0), 0u) << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
    EXPECT_EQ(o.status, 1);
  }
  EXPECT_EQ(run_program("", {"--help"}, input_from::text, output_to::dev_full).status, 1);
}

TEST(Cli, PrintsHelpAndVersion) {
  const outcome help = run_program("", {"--help"});
  EXPECT_NE(help.out.find("Usage: gapcover"), std::string::npos);
  EXPECT_EQ(help.status, 0);
  const outcome version = run_program("", {"ignored", "--version"});
  EXPECT_EQ(version.out.rfind("gapcover ", 0), 0u);
  EXPECT_EQ(version.status, 0);
}

TEST(Cli, IgnoresOtherArguments) {
  const outcome o = run_program("2 10 4", {"-x", "file.txt"});
  EXPECT_EQ(o.out, "4 10 \n0 3000000 6 \n6\n");
  EXPECT_EQ(o.status, 0);
}

}  // namespace
