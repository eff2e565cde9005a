// End-to-end runs of the built program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Where the child's standard input comes from: the text in a regular file, a directory, a
// closed descriptor, or a socket that serves the text and then fails with ECONNRESET.
enum class input_from { text, directory, closed, text_then_reset };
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
  int sockets[2] = {-1, -1};
  if (in == input_from::text_then_reset) {
    // A Unix socket closed with unread data of its own makes its peer's reads fail with
    // ECONNRESET once the peer has read what was sent to it.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    EXPECT_EQ(::write(sockets[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    EXPECT_EQ(::write(sockets[0], "x", 1), 1);
    ::close(sockets[1]);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A filter's usual start: SIGPIPE at its default, whatever the test runner chose.
    ::signal(SIGPIPE, SIG_DFL);
    const int in_fd = in == input_from::directory         ? ::open("/", O_RDONLY)
                      : in == input_from::text_then_reset ? sockets[0]
                                                          : ::open(in_path.c_str(), O_RDONLY);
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
  if (sockets[0] >= 0) ::close(sockets[0]);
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
      {"neighbours of both bounds", "4 2147483647 -2147483647 2147483646 -2147483648",
       "-2147483648 -2147483647 2147483646 2147483647 \n0 3000000 1 4294967294 2 \n2\n", false, 0},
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
      {"2 5 '",
       "gapcover: warning: coordinate 2 of 2 is not a number (found '\\''); it counts as "
       "0\n"},
      // A long token keeps its head and its tail, where the significant digits are.
      {"1 -123456789012345678901234567890123456789012345678901234567890",
       "gapcover: warning: coordinate 1 of 1 is out of range (found "
       "-1234567890123456789...12345678901234567890 (61 characters), read as -2147483648)\n"},
      {"0000000000000000000000000000000000000000000000000000000000002147483648 5",
       "gapcover: invalid count 00000000000000000000...00000000002147483648 (70 characters): it "
       "must be a whole number from 0 to 2147483647\n"},
      // Forty characters are shown whole.
      {"1 +000000000000000000000000000004294967296",
       "gapcover: warning: coordinate 1 of 1 is out of range (found "
       "+000000000000000000000000000004294967296, read as 2147483647)\n"},
      // A sign with no digit after it is named with what followed it.
      {"- 1",
       "gapcover: warning: count is not a number (found '-' followed by ' '); it counts "
       "as 0\n"},
      {"2 5 +",
       "gapcover: warning: coordinate 2 of 2 is not a number (found '+' followed by end of "
       "input); it counts as 0\n"},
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

TEST(Cli, StreamsAHugeStatedCountOfZeros) {
  // 2000000000 stated, 3 present: the zeros stream out at once, and the closed pipe ends it.
  // RunsInBoundedMemory holds the memory to a few MiB.
  const outcome o = run_shell(
      "printf '2000000000 1 2 3' | \"$GAPCOVER\" 2>/dev/null | head -c 20; "
      "echo \" ${PIPESTATUS[1]}\"");
  EXPECT_EQ(o.out, "0 0 0 0 0 0 0 0 0 0  141\n");
}

// A million uniform coordinates, as text: output far larger than any pipe's buffer.
const std::string& million_coordinates() {
  static const std::string text = [] {
    std::mt19937 rng(20261220);
    std::string t = "1000000";
    for (int i = 0; i < 1000000; ++i) {
      t.append(" ").append(std::to_string(static_cast<std::int32_t>(rng())));
    }
    return t;
  }();
  return text;
}

// The path of a file holding text, made once a name.
std::string file_with(const std::string& name, const std::string& text) {
  const std::string path = temp_path(name.c_str());
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// A directory of the test's own for temporary files: `ls -A` of it must stay empty.
std::string empty_dir(const char* what) {
  std::string d = temp_path(what);
  run_shell("rm -rf '" + d + "'; mkdir '" + d + "'");
  return d;
}

bool is_one_line_starting(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0 && text.find('\n') == text.size() - 1;
}

TEST(Cli, FailsOnAReadError) {
  // A directory, a closed descriptor, and a socket that fails after some coordinates came.
  for (const input_from in :
       {input_from::directory, input_from::closed, input_from::text_then_reset}) {
    const outcome o = run_program("5 1 2 3 ", {}, in);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(is_one_line_starting(o.err, "gapcover: read error: ")) << o.err;
    EXPECT_EQ(o.status, 1);
  }
  EXPECT_EQ(run_program("5 1 2 3 ", {}, input_from::text_then_reset).err,
            "gapcover: read error: Connection reset by peer\n");
}

TEST(Cli, FailsOnAWriteErrorAtEverySize) {
  const std::string small = "4 20 1 11 10";
  for (const std::string* input : {&small, &million_coordinates()}) {
    for (const output_to out : {output_to::dev_full, output_to::closed}) {
      for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--cover"}}) {
        const outcome o = run_program(*input, args, input_from::text, out);
        EXPECT_TRUE(is_one_line_starting(o.err, "gapcover: write error: ")) << o.err;
        EXPECT_EQ(o.status, 1);
      }
    }
  }
  EXPECT_EQ(run_program("", {"--help"}, input_from::text, output_to::dev_full).status, 1);
}

TEST(Cli, EndsQuietlyByAClosedPipeUnlessSigpipeIsIgnored) {
  const std::string big = file_with("big", million_coordinates());
  const std::string pipeline =
      "\"$GAPCOVER\" < " + big + " | head -c 1 > /dev/null; echo ${PIPESTATUS[0]}";
  const outcome by_signal = run_shell(pipeline);
  EXPECT_EQ(by_signal.out, "141\n");  // 128 + SIGPIPE
  EXPECT_EQ(by_signal.err, "");
  const outcome ignored = run_shell("trap '' PIPE; " + pipeline);
  EXPECT_EQ(ignored.out, "1\n");
  EXPECT_EQ(ignored.err, "gapcover: write error: Broken pipe\n");
  std::remove(big.c_str());
}

TEST(Cli, AnswersOnceItHasTheCoordinatesThoughThePipeStaysOpen) {
  // A producer that writes the count and its coordinates and then keeps the pipe open, as a
  // user at a terminal does: the answer comes without waiting for the pipe to end, for a few
  // coordinates on one worker and for many on several, and is the one a closed pipe gets;
  // also when what follows the last coordinate is the start of more text, which the answer
  // needs nothing of: the n-th coordinate ends at white space or at a byte that cannot go on.
  std::string many = "300000";
  for (std::int64_t i = 0; i < 300000; ++i)
    many.append(" ").append(std::to_string(i * 7919 % 1000003));
  std::vector<std::pair<std::string, const char*>> rows;
  for (const char* j : {"-j 1", "-j 4"}) {
    for (const std::string& text :
         {std::string("3 1 2 3\n"), std::string("4 20 1 11 10 5"),
          std::string("4 20 1 11 10 extra"), std::string("1 5\nx"), std::string("3 1 2 3x"),
          std::string("3 1 2 3-4"), std::string("3 1 2 +x"), many + "\n", many + " 12",
          many + "x 12"}) {
      rows.emplace_back(text, j);
    }
  }
  for (const auto& [text, j] : rows) {
    const std::string f = file_with("held", text);
    const std::string fifo = temp_path("held_fifo");
    const std::string expected =
        run_shell("\"$GAPCOVER\" " + std::string(j) + " < " + f + " | md5sum").out;
    // The writer holds the fifo open for a minute after its text; gapcover has 20 s.
    const outcome o =
        run_shell("mkfifo '" + fifo + "'; { cat " + f + "; exec sleep 60; } 2>/dev/null > '" +
                  fifo + "' & timeout 20 \"$GAPCOVER\" " + j + " < '" + fifo +
                  "' | md5sum; echo ${PIPESTATUS[0]}; kill $! 2>/dev/null; rm -f '" + fifo + "'");
    EXPECT_EQ(o.out, expected + "0\n") << j << ", '" << text.substr(0, 20) << "': " << o.err;
    std::remove(f.c_str());
  }
}

TEST(Cli, LeavesTheOffsetBeforeWritingOnEveryThreadCount) {
  // All input is read before the first byte is written, so a run that SIGPIPE ends while it
  // writes has left the file's offset just after the last coordinate already.
  const std::string f = file_with("sigpipe", million_coordinates() + " 12 REST\n");
  for (const char* j : {"-j 1", "-j 2", "-j 4", "-j 15", ""}) {
    const outcome o =
        run_shell("{ \"$GAPCOVER\" " + std::string(j) +
                  " | head -c 1 > /dev/null; echo \"${PIPESTATUS[0]}\"; cat; } < " + f);
    EXPECT_EQ(o.out, "141\n 12 REST\n") << j;
  }
  std::remove(f.c_str());
}

TEST(Cli, LeavesSeekableInputJustAfterWhatItRead) {
  struct seek_row {
    const char* input;
    const char* rest;
  };
  const std::vector<seek_row> rows = {
      {"2 5 7 rest of it\n", " rest of it\n"},
      {"3 7 x 9 rest", "x 9 rest"},  // the failed read leaves its byte
      {"-5 tail", " tail"},          // a refused count is read, and no more
      {"0 1 2", " 1 2"},
  };
  for (const seek_row& r : rows) {
    const std::string f = file_with("seek", r.input);
    EXPECT_EQ(run_shell("{ \"$GAPCOVER\" > /dev/null 2>&1; cat; } < " + f).out, r.rest) << r.input;
    std::remove(f.c_str());
  }
}

#if !defined(GAPCOVER_SANITIZED) && !defined(GAPCOVER_EMULATED)
// The smallest `ulimit -v` in KiB under which gapcover runs on an empty input.
long idle_address_space_kib() {
  long lo = 1024, hi = 1 << 20;  // 1 MiB fails, 1 GiB is ample
  while (hi - lo > 256) {
    const long mid = (lo + hi) / 2;
    const outcome o = run_shell("ulimit -v " + std::to_string(mid) +
                                "; \"$GAPCOVER\" < /dev/null > /dev/null 2>&1; echo $?");
    (o.out == "0\n" ? hi : lo) = mid;
  }
  return hi;
}

TEST(Cli, RunsInBoundedMemory) {
  const long idle = idle_address_space_kib();
  // A count of 2^31 - 1 with three coordinates streams its zeros into head and ends by
  // SIGPIPE, in a few MiB more than idle.
  const outcome stream =
      run_shell("ulimit -v " + std::to_string(idle + 4096) +
                "; printf '2147483647 1 2 3' | \"$GAPCOVER\" 2>/dev/null | head -c 1000000 | wc -c;"
                " echo ${PIPESTATUS[1]}");
  EXPECT_EQ(stream.out, "1000000\n141\n");
  // A million coordinates (4 MB packed) in three times that.
  const std::string in = file_with("million", million_coordinates());
  const std::string expected = run_shell("\"$GAPCOVER\" < " + in + " | md5sum").out;
  const outcome bounded = run_shell("ulimit -v " + std::to_string(idle + 3 * 4000) +
                                    "; \"$GAPCOVER\" < " + in + " | md5sum; echo ${PIPESTATUS[0]}");
  EXPECT_EQ(bounded.out, expected + "0\n");
  // In far less, it says so and fails, writing nothing.
  const outcome starved = run_shell("ulimit -v " + std::to_string(idle + 1024) +
                                    "; \"$GAPCOVER\" < " + in + " | wc -c; echo ${PIPESTATUS[0]}");
  EXPECT_EQ(starved.out, "0\n1\n");
  EXPECT_TRUE(is_one_line_starting(starved.err, "gapcover: out of memory")) << starved.err;
  std::remove(in.c_str());
}

TEST(Cli, AnswersInLessMemoryThanItsCoordinatesBySpilling) {
  // Three million coordinates take 12 MB packed, twice the room a limit of idle + 6 MiB
  // leaves: without -S the budget comes from the limit, and runs go to $TMPDIR.
  const long idle = idle_address_space_kib();
  std::mt19937 rng(5);
  std::string text = "3000000";
  for (int i = 0; i < 3000000; ++i) {
    text.append(" ").append(std::to_string(static_cast<std::int32_t>(rng())));
  }
  const std::string in = file_with("three_million", text);
  const std::string dir = empty_dir("limited_dir");
  const std::string expected = run_shell("\"$GAPCOVER\" < " + in + " | md5sum").out;
  const outcome o = run_shell("ulimit -v " + std::to_string(idle + 6144) + "; TMPDIR='" + dir +
                              "' \"$GAPCOVER\" < " + in +
                              " | md5sum; echo ${PIPESTATUS[0]}; ls -A '" + dir + "'");
  EXPECT_EQ(o.out, expected + "0\n");
  EXPECT_EQ(o.err, "");
  run_shell("rmdir '" + dir + "'");
  std::remove(in.c_str());
}

// The smallest `ulimit -v` in KiB under which the loader starts gapcover at all, so that it
// answers for itself (exit 0 or 1) rather than the loader (127).
long startup_floor_kib() {
  long lo = 1024, hi = 1 << 20;
  while (hi - lo > 16) {
    const long mid = (lo + hi) / 2;
    const outcome o = run_shell("ulimit -v " + std::to_string(mid) +
                                "; \"$GAPCOVER\" < /dev/null > /dev/null 2>&1; echo $?");
    (o.out == "0\n" || o.out == "1\n" ? hi : lo) = mid;
  }
  return hi;
}

TEST(Cli, RunsOutOfMemoryCleanlyAtEveryLimit) {
  // Above the floor, every limit gives the answer or one out-of-memory line with nothing on
  // standard output; never an abort. Either way the text after the last coordinate (and
  // whatever was not consumed) is left for the next reader of the file.
  const long floor = startup_floor_kib();
  const auto uniform = [](int n) {
    std::string t = std::to_string(n);
    std::mt19937 rng(9);
    for (int i = 0; i < n; ++i)
      t.append(" ").append(std::to_string(static_cast<std::int32_t>(rng())));
    return t;
  };
  struct sweep {
    std::string coordinates;
    std::string args;
    long range_kib;  // limits from the floor to this much above it
    long step_kib;
  };
  // The threaded run of 300,000 coordinates needs some 60 MiB of address space; below that it
  // leaves the work to the one-thread run, so the sweep crosses both.
  const std::vector<sweep> sweeps = {{"3 1 2 3", "", 8192, 64},
                                     {uniform(100000), "", 8192, 64},
                                     {uniform(300000), "-j 4", 98304, 1024}};
  for (const sweep& w : sweeps) {
    const std::string input = w.coordinates + " REST\n";
    const std::string f = file_with("limits", input);
    const std::string answer = run_shell("\"$GAPCOVER\" < " + f).out;
    int answered = 0, refused = 0;
    for (long limit = floor; limit < floor + w.range_kib; limit += w.step_kib) {
      const std::string out = temp_path("limits_out");
      const outcome o =
          run_shell("ulimit -v " + std::to_string(limit) + "; { \"$GAPCOVER\" " + w.args + " > " +
                    out + "; echo \" $?\"; cat; } < " + f + "; cat " + out + "; rm -f " + out);
      // What the shell printed: " status", then the rest of the file, then gapcover's output.
      const std::size_t nl = o.out.find('\n');
      ASSERT_NE(nl, std::string::npos) << limit << ": " << o.out;
      const std::string status = o.out.substr(0, nl);
      const std::string after = o.out.substr(nl + 1);
      if (status == " 0") {
        EXPECT_EQ(after, " REST\n" + answer) << "limit " << limit;
        EXPECT_EQ(o.err, "") << "limit " << limit;
        ++answered;
        continue;
      }
      ++refused;
      EXPECT_EQ(status, " 1") << "limit " << limit << ": " << o.err;
      EXPECT_TRUE(is_one_line_starting(o.err, "gapcover: out of memory ")) << o.err;
      // Nothing written; the rest is what followed the last byte consumed, so a suffix of the
      // file that starts where a token ended (or the whole file, when nothing was read).
      ASSERT_GE(after.size(), 6u) << "limit " << limit;
      const std::size_t at = input.size() - after.size();
      EXPECT_EQ(input.substr(at), after) << "limit " << limit;
      EXPECT_TRUE(at == 0 || input[at] == ' ') << "limit " << limit << ": " << after.substr(0, 20);
      if (o.err.find("starting") != std::string::npos) {
        EXPECT_EQ(at, 0u) << o.err;
      }
    }
    // The sweep reached both sides of the edge.
    EXPECT_GT(answered, 0);
    EXPECT_GT(refused, 0);
    std::remove(f.c_str());
  }
}

TEST(Cli, RunsOnA32KiBStack) {
  // A million uniform coordinates, and a wide first block followed by narrow values, which
  // crowds them into one bucket that is split in place.
  static const std::string crowded = [] {
    std::string t = "1000000";
    std::mt19937 rng(17);
    for (int i = 0; i < 1000000; ++i) {
      const auto x =
          i < 65536 ? static_cast<std::int32_t>(rng()) : static_cast<std::int32_t>(rng() % 1000);
      t.append(" ").append(std::to_string(x));
    }
    return t;
  }();
  for (const std::string* input : {&million_coordinates(), &crowded}) {
    const std::string f = file_with("stack", *input);
    const std::string expected = run_shell("\"$GAPCOVER\" < " + f + " | md5sum").out;
    const outcome small =
        run_shell("ulimit -s 32; \"$GAPCOVER\" < " + f + " | md5sum; echo ${PIPESTATUS[0]}");
    EXPECT_EQ(small.out, expected + "0\n");
    std::remove(f.c_str());
  }
  // With an environment of 8 to 14 KB on the same 32 KiB, on every thread count and the
  // default, which looks up the CPUs first, spilling or not. The kernel places the stack's
  // top up to 8 KiB below the top of its mapping at random, which the limit counts too; with
  // that turned off (setarch -R), a larger environment stands for each such place in turn.
  // (The environment is set in a command of its own: an assignment before `env` would not be
  // seen by the expansion in the same command.)
  if (run_shell("setarch -R true").status != 0) GTEST_SKIP() << "setarch -R is not available";
  const std::string f = file_with("stack_env", million_coordinates());
  const std::string expected = run_shell("\"$GAPCOVER\" < " + f + " | md5sum").out;
  const std::string few = file_with("stack_few", "3 1 2 3");
  const std::string few_expected = run_shell("\"$GAPCOVER\" < " + few + " | md5sum").out;
  constexpr int kRandomPlacement = 8192, kStep = 1024;
  for (const int environment : {8000, 12000, 14000}) {
    for (int padding = 0; padding <= kRandomPlacement; padding += kStep) {
      const std::string big = std::to_string(environment + padding);
      for (const char* j : {"-j 1", "-j 2", "-j 15", "", "-S 1b"}) {
        for (const auto& [in, want] : {std::pair{&f, &expected}, std::pair{&few, &few_expected}}) {
          const outcome o = run_shell("BIG=$(head -c " + big +
                                      " /dev/zero | tr '\\0' x); env -i BIG=\"$BIG\" "
                                      "setarch -R bash -c 'ulimit -s 32; \"$0\" " +
                                      std::string(j) + " < " + *in +
                                      " | md5sum; echo ${PIPESTATUS[0]}' \"$GAPCOVER\"");
          EXPECT_EQ(o.out, *want + "0\n") << j << " with " << big << " bytes of environment";
        }
      }
    }
  }
  std::remove(f.c_str());
  std::remove(few.c_str());
}

// A memory cgroup of the test's own under the one this process is in (v1's memory hierarchy,
// or v2 where its memory controller reaches a child), for runs put in it with a limit; removed
// with the object. Empty when none can be made here (not root, no such hierarchy).
struct memory_group {
  std::string dir, limit_file;
  memory_group() {
    const std::string made =
        run_shell(
            "m=$(awk '$3==\"cgroup\" && $4 ~ /(^|,)memory(,|$)/ {print $2; exit}'"
            " /proc/mounts); p=$(awk -F: '$2 ~ /(^|,)memory(,|$)/ {print $3; exit}'"
            " /proc/self/cgroup); f=memory.limit_in_bytes;"
            " if [ -z \"$m\" ]; then m=$(awk '$3==\"cgroup2\" {print $2; exit}'"
            " /proc/mounts); p=$(awk -F: '$1==\"0\" {print $3}' /proc/self/cgroup);"
            " f=memory.max; fi; g=\"$m${p%/}/gapcover-test-$$\";"
            " [ -n \"$m\" ] && mkdir \"$g\" 2>/dev/null || exit 1;"
            " if [ -e \"$g/$f\" ] && sh -c \"echo \\$\\$ > '$g/cgroup.procs'\" 2>/dev/null;"
            " then echo \"$g $f\"; else rmdir \"$g\"; fi")
            .out;
    const std::size_t space = made.find(' ');
    if (space == std::string::npos) return;
    dir = made.substr(0, space);
    limit_file = made.substr(space + 1, made.size() - space - 2);
  }
  ~memory_group() {
    if (!dir.empty()) run_shell("rmdir '" + dir + "'");
  }
  // Sets the limit, and no swap past it where that can be said (v1's limit of memory and
  // swap, never below the memory's, set before it when it grows and after when it shrinks).
  bool limit(long bytes) const {
    const std::string b = std::to_string(bytes), d = "'" + dir + "/";
    const std::string memsw = "{ [ ! -e " + d + "memory.memsw.limit_in_bytes' ] || echo " + b +
                              " > " + d + "memory.memsw.limit_in_bytes'; }";
    return run_shell(memsw + " 2>/dev/null; echo " + b + " > " + d + limit_file + "' && " + memsw +
                     " && { [ ! -e " + d + "memory.swap.max' ] || echo 0 > " + d +
                     "memory.swap.max'; }")
               .status == 0;
  }
  // A shell command that runs `command` in the group.
  std::string in_group(const std::string& command) const {
    return "export GAPCOVER; bash -c 'echo $$ > \"" + dir + "/cgroup.procs\" && exec " + command +
           "'";
  }
};

TEST(Cli, AnswersOrSaysSoUnderEveryCgroupLimit) {
  // A count just below 2^20, which the system's limits were once not read for: under every
  // limit of a group of the test's own, each run answers or fails in one line, never killed,
  // and where -j 1 answers the default and more threads do too; -S takes what the group gives.
  // From 8 MiB: at 6 MiB the least plan's own buffers are about all the group holds, and
  // --cover was killed there now and then.
  const memory_group group;
  if (group.dir.empty()) GTEST_SKIP() << "no memory cgroup could be made here";
  std::mt19937 rng(41);
  std::string text = "1048575";
  for (int i = 0; i < 1048575; ++i) {
    text.append(" ").append(std::to_string(static_cast<std::int32_t>(rng())));
  }
  const std::string f = file_with("cgroup", text);
  const std::string answer = run_shell("\"$GAPCOVER\" < " + f + " | md5sum").out;
  int answered = 0;
  for (long mib = 8; mib <= 24; mib += 2) {
    if (!group.limit(mib << 20)) GTEST_SKIP() << "the group's limit cannot be set here";
    const auto by = [&](const std::string& args) {
      return run_shell(group.in_group("\"$GAPCOVER\" " + args + " < " + f) +
                       " | md5sum; echo ${PIPESTATUS[0]}");
    };
    const outcome one = by("-j 1");
    for (const char* args : {"-j 1", "", "-j 4", "-S 1b", "-S 1b -j 4", "--cover"}) {
      const outcome o = args == std::string("-j 1") ? one : by(args);
      const std::string at = std::string(args) + " under " + std::to_string(mib) + " MiB";
      if (std::string(args) != "--cover" && o.out == answer + "0\n") {
        ++answered;
        continue;
      }
      EXPECT_NE(o.out.substr(o.out.size() - 4), "137\n") << at;
      if (std::string(args) == "--cover") continue;
      EXPECT_EQ(one.out == answer + "0\n", false) << at << " did not answer, -j 1 did";
      EXPECT_EQ(o.out.substr(o.out.size() - 2), "1\n") << at;
      EXPECT_TRUE(is_one_line_starting(o.err, "gapcover: out of memory")) << at << ": " << o.err;
    }
  }
  EXPECT_GT(answered, 0);
  std::remove(f.c_str());
}

TEST(Cli, AnswersBelow2To20UnderEveryLimitThatAnswersAt2To20) {
  // The system's limits are read at every count: 2^20 - 1 coordinates answer under every
  // `ulimit -v` and `ulimit -d` under which 2^20 answer, by spilling as those do.
  std::mt19937 rng(43);
  std::string values;
  for (int i = 0; i < (1 << 20) - 1; ++i) {
    values.append(" ").append(std::to_string(static_cast<std::int32_t>(rng())));
  }
  const std::string below = file_with("below_2_20", std::to_string((1 << 20) - 1) + values);
  const std::string at = file_with("at_2_20", std::to_string(1 << 20) + values + " 5");
  const std::string answer = run_shell("\"$GAPCOVER\" < " + below + " | md5sum").out;
  const long floor = startup_floor_kib();
  int compared = 0;
  for (const char* kind : {"-v", "-d"}) {
    for (long limit = floor; limit < floor + 16384; limit += 1024) {
      const std::string u = "ulimit " + std::string(kind) + " " + std::to_string(limit) + "; ";
      if (run_shell(u + "\"$GAPCOVER\" < " + at + " > /dev/null 2>&1").status != 0) continue;
      ++compared;
      EXPECT_EQ(run_shell(u + "\"$GAPCOVER\" < " + below + " | md5sum").out, answer)
          << "ulimit " << kind << " " << limit;
    }
  }
  EXPECT_GT(compared, 0);
  std::remove(below.c_str());
  std::remove(at.c_str());
}

TEST(Cli, AnswersUnderEveryMemoryLimitThatOneThreadAnswersUnder) {
  // Where threads cannot have their memory they run as fewer workers or as one: at every
  // `ulimit -v` at which -j 1 answers, more threads answer the same bytes, from a file and
  // from a pipe.
  std::string text = "300000";
  std::mt19937 rng(21);
  for (int i = 0; i < 300000; ++i) {
    text.append(" ").append(std::to_string(static_cast<std::int32_t>(rng())));
  }
  const std::string f = file_with("limits_threads", text);
  const std::string answer = run_shell("\"$GAPCOVER\" -j 1 < " + f + " | md5sum").out;
  const long floor = startup_floor_kib();
  int limits = 0;
  for (long limit = floor; limit < floor + 160 * 1024; limit += 2048) {
    const std::string v = "ulimit -v " + std::to_string(limit) + "; ";
    const auto by = [&](const std::string& j, bool piped) {
      return run_shell(
                 v +
                 (piped ? "cat " + f + " | \"$GAPCOVER\" " + j : "\"$GAPCOVER\" " + j + " < " + f) +
                 " 2>/dev/null | md5sum")
          .out;
    };
    for (const bool piped : {false, true}) {
      if (by("-j 1", piped) != answer) continue;
      ++limits;
      for (const char* j : {"-j 4", "-j 15"}) {
        ASSERT_EQ(by(j, piped), answer)
            << j << (piped ? " from a pipe" : " from a file") << " under ulimit -v " << limit;
      }
    }
  }
  EXPECT_GT(limits, 0);
  std::remove(f.c_str());
  // The same with the least -S, from a pipe, whose threads take more than a file's: the
  // budget of -S never plans more workers than the limit holds.
  const std::string million = file_with("limits_million", million_coordinates());
  const std::string answered = run_shell("\"$GAPCOVER\" < " + million + " | md5sum").out;
  for (long limit = floor; limit < floor + 64 * 1024; limit += 2048) {
    const auto by = [&](const char* j) {
      return run_shell("ulimit -v " + std::to_string(limit) + "; cat " + million +
                       " | \"$GAPCOVER\" -S 1b " + j + " 2>/dev/null | md5sum")
          .out;
    };
    if (by("-j 1") != answered) continue;
    for (const char* j : {"-j 2", "-j 3", "-j 4"}) {
      EXPECT_EQ(by(j), answered) << j << " -S 1b from a pipe under ulimit -v " << limit;
    }
  }
  std::remove(million.c_str());
}
#endif

TEST(Cli, LeavesABlockDeviceJustAfterWhatItRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "attaching a loop device needs root";
  const std::string f = file_with("block", "3 1 2 3 REST");
  ::truncate(f.c_str(), 4096);  // a loop device has whole sectors
  const outcome attached = run_shell("losetup -f --show " + f + " 2>/dev/null");
  if (attached.status != 0 || attached.out.empty()) {
    std::remove(f.c_str());
    GTEST_SKIP() << "losetup could not attach a loop device here";
  }
  const std::string device = attached.out.substr(0, attached.out.size() - 1);
  const outcome o =
      run_shell("{ \"$GAPCOVER\" > /dev/null; head -c 5; } < " + device + "; losetup -d " + device);
  EXPECT_EQ(o.out, " REST");
  std::remove(f.c_str());
}

TEST(Cli, PrintsHelpAndVersion) {
  const outcome help = run_program("", {"--help"});
  EXPECT_NE(help.out.find("Usage: gapcover"), std::string::npos);
  EXPECT_EQ(help.status, 0);
  const outcome version = run_program("", {"ignored", "--version"});
  EXPECT_EQ(version.out.rfind("gapcover ", 0), 0u);
  EXPECT_EQ(version.status, 0);
}

TEST(Cli, WritesTheCoverWithCover) {
  const std::vector<row> rows = {
      {"no coordinates", "0", "", false, 0},
      {"one coordinate has no cover", "1 5", "", true, 1},
      {"two coordinates", "2 10 4", "4 10\n", false, 0},
      {"equal coordinates", "4 7 7 7 7", "7 7\n7 7\n", false, 0},
      {"two pairs", "4 20 1 11 10", "1 10\n11 20\n", false, 0},
      {"ties go to the leftmost", "5 1 2 3 4 5", "1 2\n2 3\n4 5\n", false, 0},
      {"signs on both sides", "3 -9 4 -2", "-9 -2\n-2 4\n", false, 0},
      {"gap wider than 32 bits", "2 2147483647 -2147483648", "-2147483648 2147483647\n", false, 0},
      {"malformed input reads as always", "3 7 x 9", "0 0\n0 7\n", true, 0},
      {"refused count", "-1 5", "", true, 1},
  };
  for (const row& r : rows) {
    const outcome o = run_program(r.input, {"--cover"});
    EXPECT_EQ(o.out, r.out) << r.name;
    EXPECT_EQ(!o.err.empty(), r.err_speaks) << r.name << ": " << o.err;
    EXPECT_EQ(o.status, r.status) << r.name;
  }
  EXPECT_EQ(run_program("1 5", {"--cover"}).err,
            "gapcover: no cover: a single coordinate is an end of no gap\n");
}

TEST(Cli, ReadsOptionsAsGetoptLongUsersExpect) {
  struct args_row {
    const char* name;
    std::vector<std::string> args;
    std::string out;  // "help" and "version" for those texts' first words
    std::string err;
    int status;
  };
  const std::string lines = "4 10 \n0 3000000 6 \n6\n";
  const std::vector<args_row> rows = {
      {"no options", {}, lines, "", 0},
      {"unknown ones are ignored", {"-x", "--frobnicate", "file.txt", "-"}, lines, "", 0},
      {"-- ends the options", {"--", "--help", "--cover"}, lines, "", 0},
      {"in any order", {"junk", "--cover", "--"}, "4 10\n", "", 0},
      {"help wins over the rest", {"--cover=1", "--cover", "--help"}, "help", "", 0},
      {"the first of help and version", {"--version", "--help"}, "version", "", 0},
      {"a value where none is taken",
       {"--cover=yes"},
       "",
       "gapcover: option --cover takes no value (found '--cover=yes')\n",
       1},
      {"progress flags change no byte", {"--progress", "--no-progress"}, lines, "", 0},
      {"nor take a value",
       {"--no-progress=0"},
       "",
       "gapcover: option --no-progress takes no value (found '--no-progress=0')\n",
       1},
      {"the value as written",
       {"--help=\x01'"},
       "",
       "gapcover: option --help takes no value (found '--help=\\x01\\'')\n",
       1},
  };
  for (const args_row& r : rows) {
    const outcome o = run_program("2 10 4", r.args);
    if (r.out == "help" || r.out == "version") {
      EXPECT_EQ(o.out.rfind(r.out == "help" ? "Usage: gapcover" : "gapcover ", 0), 0u) << r.name;
    } else {
      EXPECT_EQ(o.out, r.out) << r.name;
    }
    EXPECT_EQ(o.err, r.err) << r.name;
    EXPECT_EQ(o.status, r.status) << r.name;
  }
  // A refused option reads nothing: a seekable input is left whole.
  const std::string f = file_with("refused", "2 10 4");
  EXPECT_EQ(run_shell("{ \"$GAPCOVER\" --cover=x 2>/dev/null; cat; } < " + f).out, "2 10 4");
  std::remove(f.c_str());
}

TEST(Cli, ManPageIsCleanAndNamesEveryOption) {
  if (run_shell("command -v groff").status != 0) GTEST_SKIP() << "groff is not installed";
  const outcome lint = run_shell("groff -man -ww -z " GAPCOVER_MAN_PAGE " 2>&1");
  EXPECT_EQ(lint.out, "");
  EXPECT_EQ(lint.status, 0);
  // Plain text, without overstrikes; every option that --help lists must be on the page.
  const std::string page = run_shell("groff -man -Tascii -P-cbou " GAPCOVER_MAN_PAGE).out;
  // The options stand in their columns, as GNU tools set them: a short one at 2, a long one
  // at 6, and the description at 29, or on the lines after a long option of its own.
  std::istringstream help(run_program("", {"--help"}).out);
  constexpr std::size_t kDescription = 29;
  int options = 0;
  bool in_options = false;
  for (std::string line; std::getline(help, line);) {
    if (line == "Options:") {
      in_options = true;
      continue;
    }
    if (!in_options || line.rfind("  ", 0) != 0) {
      in_options = in_options && line.rfind("  ", 0) == 0;
      continue;
    }
    const std::size_t first = line.find_first_not_of(' ');
    if (first == kDescription) continue;  // a description's next line
    EXPECT_TRUE(first == 2 || first == 6) << line;
    const std::size_t names_end = line.find("  ", first);
    EXPECT_TRUE(names_end == std::string::npos ||
                line.find_first_not_of(' ', names_end) == kDescription)
        << line;
    // Each name, short or long, without the value it takes.
    std::istringstream names(line.substr(first, names_end - first));
    for (std::string name; std::getline(names, name, ' ');) {
      name = name.substr(0, name.find_first_of(",="));
      if (name.empty()) continue;
      EXPECT_NE(page.find(name), std::string::npos) << name;
      ++options;
    }
  }
  EXPECT_GE(options, 10);
}

TEST(Cli, TakesAThreadCountInEveryForm) {
  const std::string lines = "4 10 \n0 3000000 6 \n6\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-j", "3"}, {"-j3"}, {"--threads=3"}, {"--threads", "3"}, {"-j", "1024"}}) {
    const outcome o = run_program("2 10 4", args);
    EXPECT_EQ(o.out, lines) << args[0];
    EXPECT_EQ(o.status, 0) << args[0];
  }
  struct refused_row {
    std::vector<std::string> args;
    const char* err;
  };
  const char* const range = ": it must be a whole number from 1 to 1024\n";
  const std::vector<refused_row> rows = {
      {{"-j", "0"}, "gapcover: invalid thread count '0'"},
      {{"-j-2"}, "gapcover: invalid thread count '-2'"},
      {{"--threads=x"}, "gapcover: invalid thread count 'x'"},
      {{"--threads="}, "gapcover: invalid thread count ''"},
      {{"--threads", "1025"}, "gapcover: invalid thread count '1025'"},
      {{"-j", "+4"}, "gapcover: invalid thread count '+4'"},
      {{"-j", "99999999999999999999999"},
       "gapcover: invalid thread count '99999999999999999999999'"},
  };
  const std::string f = file_with("threads", "2 10 4");
  for (const refused_row& r : rows) {
    std::string line = "{ \"$GAPCOVER\"";
    for (const std::string& a : r.args) line.append(" '").append(a).append("'");
    const outcome o = run_shell(line + "; echo \" $?\"; cat; } < " + f);
    // Nothing read: the whole input is left, and nothing was written.
    EXPECT_EQ(o.out, " 1\n2 10 4") << r.args[0];
    EXPECT_EQ(o.err, std::string(r.err).append(range)) << r.args[0];
  }
  const outcome missing = run_program("2 10 4", {"--threads"});
  EXPECT_EQ(missing.err, "gapcover: option --threads needs a thread count\n");
  EXPECT_EQ(missing.status, 1);
  std::remove(f.c_str());
}

TEST(Cli, TakesABufferSizeAndATemporaryDirectoryInEveryForm) {
  const std::string lines = "4 10 \n0 3000000 6 \n6\n";
  const std::string dir = ::testing::TempDir();
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-S", "1M"},
                                             {"-S64K"},
                                             {"--buffer-size=10%"},
                                             {"--buffer-size", "1G"},
                                             {"-T", dir},
                                             {"-T" + dir},
                                             {"--temporary-directory=" + dir},
                                             {"--temporary-directory", dir, "-S", "1b"}}) {
    const outcome o = run_program("2 10 4", args);
    EXPECT_EQ(o.out, lines) << args[0];
    EXPECT_EQ(o.status, 0) << args[0];
  }
  // Of several sizes the largest, in any order, as sort takes them; 0 the least. Whether the
  // run spills shows in a temporary directory that cannot be had.
  const std::string million = file_with("sizes_million", million_coordinates());
  for (const auto& [sizes, spills] : std::vector<std::pair<std::string, bool>>{
           {"-S 1T -S 1b", false}, {"-S 1b -S 1T", false}, {"-S 0", true}, {"-S ' +0%'", true}}) {
    const outcome o = run_shell("TMPDIR=/nonexistent/dir \"$GAPCOVER\" " + sizes + " < " + million +
                                " | wc -c; echo ${PIPESTATUS[0]}");
    EXPECT_EQ(o.out.substr(o.out.find('\n') + 1), spills ? "1\n" : "0\n") << sizes;
    EXPECT_EQ(o.err.empty(), !spills) << sizes << ": " << o.err;
  }
  std::remove(million.c_str());
  struct refused_row {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string size_rule =
      ": it must be a whole number with an optional suffix b, K, M, G, T or %\n";
  const std::string f = file_with("sizes", "2 10 4");
  const std::vector<refused_row> rows = {
      {{"-S", "-1"}, "gapcover: invalid buffer size '-1'" + size_rule},
      {{"-S1.5G"}, "gapcover: invalid buffer size '1.5G'" + size_rule},
      {{"--buffer-size=1MB"}, "gapcover: invalid buffer size '1MB'" + size_rule},
      {{"--buffer-size="}, "gapcover: invalid buffer size ''" + size_rule},
      {{"-S", "99999999999999999999T"},
       "gapcover: invalid buffer size '99999999999999999999T': too large\n"},
      {{"-S", "99999999T"}, "gapcover: invalid buffer size '99999999T': too large\n"},
      {{"-S", "20E"}, "gapcover: invalid buffer size '20E': too large\n"},
      {{"-S"}, "gapcover: option -S needs a size\n"},
      {{"-T", "/nonexistent/dir"},
       "gapcover: invalid temporary directory '/nonexistent/dir': No such file or directory\n"},
      {{"--temporary-directory=" + f},
       "gapcover: invalid temporary directory '" + f + "': Not a directory\n"},
      {{"--temporary-directory"}, "gapcover: option --temporary-directory needs a directory\n"},
      // A directory that opens, and passes access(2) as root, but takes no file.
      {{"-T", "/proc"},
       "gapcover: invalid temporary directory '/proc': No such file or directory\n"},
  };
  for (const refused_row& r : rows) {
    std::string line = "{ \"$GAPCOVER\"";
    for (const std::string& a : r.args) line.append(" '").append(a).append("'");
    const outcome o = run_shell(line + "; echo \" $?\"; cat; } < " + f);
    // Nothing read: the whole input is left, and nothing was written.
    EXPECT_EQ(o.out, " 1\n2 10 4") << r.args[0];
    EXPECT_EQ(o.err, r.err) << r.args[0];
  }
  std::remove(f.c_str());
}

TEST(Cli, SpillsToTemporaryFilesAndLeavesNoneBehind) {
  const std::string f = file_with("spill", million_coordinates() + " REST\n");
  const std::string dir = empty_dir("spill_dir");
  for (const char* mode : {"", "--cover"}) {
    const std::string in_memory =
        run_shell("\"$GAPCOVER\" " + std::string(mode) + " < " + f + " | md5sum").out;
    // -S and $TMPDIR; -T; a file and a pipe; the offset left after the last coordinate.
    for (const std::string& run :
         {"TMPDIR='" + dir + "' \"$GAPCOVER\" -S 1M " + mode + " < " + f,
          "cat " + f + " | \"$GAPCOVER\" -S 1M -T '" + dir + "' -j 3 " + mode}) {
      const outcome o = run_shell(run + " | md5sum; echo ${PIPESTATUS[@]}; ls -A '" + dir + "'");
      EXPECT_EQ(o.out, in_memory + (run[0] == 'c' ? "0 0 0\n" : "0 0\n")) << run;
      EXPECT_EQ(o.err, "") << run;
    }
  }
  EXPECT_EQ(run_shell("{ \"$GAPCOVER\" -S 1M -T '" + dir + "' > /dev/null; cat; } < " + f).out,
            " REST\n");
  // A directory that cannot take them: one line, nothing written, exit 1.
  const outcome missing = run_shell("TMPDIR=/nonexistent/dir \"$GAPCOVER\" -S 1M < " + f +
                                    " | wc -c; echo ${PIPESTATUS[0]}");
  EXPECT_EQ(missing.out, "0\n1\n");
  EXPECT_EQ(missing.err,
            "gapcover: temporary file in /nonexistent/dir: No such file or directory\n");
  // SIGKILL while runs are being written, half way through the coordinates: the files then
  // open (one a writer) have no name in the directory. Two workers read at most six blocks ahead of
  // those taken, fewer than the half holds, so no read waits on the open pipe before the first runs
  // are written.
  std::string twice = million_coordinates();
  twice[0] = '2';  // a count of 2000000
  const std::string half = file_with("spill_half", twice);
  const std::string fifo = dir + ".fifo";
  const outcome killed =
      run_shell("mkfifo '" + fifo + "'; \"$GAPCOVER\" -S 1M -j 2 -T '" + dir + "' < '" + fifo +
                "' > /dev/null & pid=$!; exec 3> '" + fifo + "'; cat " + half +
                " >&3; for i in $(seq 100); do"
                " ls -l /proc/$pid/fd | grep -q '" +
                dir +
                "/' && break; sleep 0.1; done;"
                " fds=$(ls -l /proc/$pid/fd | grep '" +
                dir +
                "/'); echo \"$fds\" | grep -q '(deleted)' && echo deleted;"
                " echo \"$fds\" | grep -vc '(deleted)'; kill -9 $pid; wait $pid; echo $?;"
                " exec 3>&-; rm '" +
                fifo + "'; ls -A '" + dir + "'");
  EXPECT_EQ(killed.out, "deleted\n0\n137\n");
  run_shell("rmdir '" + dir + "'");
  std::remove(f.c_str());
  std::remove(half.c_str());
}

TEST(Cli, KeepsItsFilesOffClosedStandardDescriptors) {
  // A file the run opens (a temporary file while spilling) never takes descriptor 1 or 2 when
  // they are closed: a closed stderr takes no message into the sorted runs, so the answer is
  // the one in memory, and a closed stdout is a write error, not output lost in a file.
  std::string spoiled = million_coordinates();
  spoiled[spoiled.size() * 9 / 10] = 'x';
  const std::string f = file_with("closed_std", spoiled);
  const std::string answer = run_shell("\"$GAPCOVER\" < " + f + " 2>/dev/null | md5sum").out;
  for (const char* args : {"-S 1b -j 1", "-S 1b -j 4", "-S 1b --progress", "-S 1M --cover"}) {
    const std::string run = "\"$GAPCOVER\" " + std::string(args);
    const std::string want =
        std::string(args).find("cover") != std::string::npos
            ? run_shell("\"$GAPCOVER\" --cover < " + f + " 2>/dev/null | md5sum").out
            : answer;
    EXPECT_EQ(run_shell(run + " < " + f + " 2>&- | md5sum; echo ${PIPESTATUS[0]}").out,
              want + "0\n")
        << args;
    EXPECT_EQ(run_shell("cat " + f + " | " + run + " 2>&- | md5sum").out, want) << args;
    const outcome closed_out = run_shell("{ " + run + " < " + f + " >&-; echo $? >&3; } 3>&1");
    EXPECT_EQ(closed_out.out, "1\n") << args;
    const std::string said = "gapcover: write error: Bad file descriptor\n";
    EXPECT_EQ(
        closed_out.err.substr(closed_out.err.size() - std::min(closed_out.err.size(), said.size())),
        said)
        << args << ": " << closed_out.err;
  }
  std::remove(f.c_str());
}

#if !defined(GAPCOVER_SANITIZED) && !defined(GAPCOVER_EMULATED)
TEST(Cli, StopsTheOutputWhereATemporaryFileFailsToRead) {
  // The temporary file's reads fail after K of them (a pread preloaded), while the runs are
  // merged or the output is written: what was written is a prefix of the right output, then
  // one line and exit 1, on one worker and on several.
  const std::string f = file_with("pread_fails", million_coordinates());
  const std::string dir = empty_dir("pread_fails_dir");
  for (const char* mode : {"", "--cover"}) {
    const std::string right = run_shell("\"$GAPCOVER\" " + std::string(mode) + " < " + f).out;
    for (const char* j : {"-j 1", "-j 4"}) {
      int stopped = 0;
      for (const int k : {0, 10, 50, 100, 150, 200, 350, 450}) {
        const outcome o = run_shell("GAPCOVER_TEST_PREADS=" + std::to_string(k) +
                                    " LD_PRELOAD=" GAPCOVER_PREAD_FAILS " \"$GAPCOVER\" -S 1b -T " +
                                    dir + " " + j + " " + mode + " < " + f);
        const std::string at = std::string(mode) + " " + j + " after " + std::to_string(k);
        if (o.status == 0) {
          EXPECT_TRUE(o.out == right) << at;
          continue;
        }
        ++stopped;
        EXPECT_EQ(o.status, 1) << at;
        EXPECT_EQ(o.err, "gapcover: temporary file in " + dir + ": Input/output error\n") << at;
        EXPECT_TRUE(o.out.size() < right.size() && right.compare(0, o.out.size(), o.out) == 0)
            << at << ": " << o.out.size() << " bytes written";
      }
      EXPECT_GE(stopped, 4) << mode << " " << j;
    }
  }
  run_shell("rmdir '" + dir + "'");
  std::remove(f.c_str());
}

TEST(Cli, GoesOnWhereATableCannotGrowAsThePlanForesaw) {
  // A million coordinates planned in memory on one worker, whose table cannot grow past
  // 2 MiB (an mremap preloaded): the store writes a run where it cannot grow, and the run
  // answers as without the limit, where the input ends short of its count and where the
  // exact reader takes over at a token that is not clean.
  const std::string& all = million_coordinates();
  const std::size_t at = all.find(' ', all.size() * 4 / 5);
  const std::string inputs[] = {"1000005" + all.substr(7),
                                all.substr(0, at) + " 12x" + all.substr(at)};
  const std::string dir = empty_dir("mremap_fails_dir");
  for (std::size_t k = 0; k < std::size(inputs); ++k) {
    const std::string f = file_with("mremap_fails", inputs[k]);
    const std::string right = run_shell("\"$GAPCOVER\" -j 1 < " + f + " | md5sum").out;
    const outcome o =
        run_shell("GAPCOVER_TEST_MREMAP_BYTES=2097152 LD_PRELOAD=" GAPCOVER_PREAD_FAILS
                  " timeout 60 \"$GAPCOVER\" -j 1 -T " +
                  dir + " < " + f + " | md5sum; exit ${PIPESTATUS[0]}");
    EXPECT_EQ(o.status, 0) << "input " << k << ": " << o.err;
    EXPECT_EQ(o.out, right) << "input " << k;
    std::remove(f.c_str());
  }
  run_shell("rmdir '" + dir + "'");
}

TEST(Cli, LeavesTheSameBytesOnEveryThreadCountWhenATemporaryFileFails) {
  // Where a run finds that it cannot write its runs depends on its plan; the coordinates are
  // then all given back, so a seekable input is left just after the count on every thread
  // count, from the first write that fails to the last (a run's last runs are written once
  // reading has ended). A run whose writes all went through answers and leaves the rest.
  const std::string f = file_with("pwrite_fails", million_coordinates() + " REST\n");
  const std::string after_count = million_coordinates().substr(7) + " REST\n";
  const std::string answered = run_shell("\"$GAPCOVER\" < " + f + " | wc -c").out;
  const std::string dir = empty_dir("pwrite_fails_dir");
  bool failed_last = false;  // a run failed at its last write: the one that succeeds at k + 1
  for (const char* j : {"-j 1", "-j 2", "-j 4"}) {
    bool failed_before = false;
    for (int k = 0; k <= 40; ++k) {
      const outcome o = run_shell("{ GAPCOVER_TEST_PWRITES=" + std::to_string(k) +
                                  " LD_PRELOAD=" GAPCOVER_PREAD_FAILS " \"$GAPCOVER\" -S 1b -T " +
                                  dir + " " + j + " | wc -c; echo ${PIPESTATUS[0]}; cat; } < " + f);
      const std::string at = std::string(j) + " after " + std::to_string(k);
      if (k == 0) {
        EXPECT_EQ(o.out.substr(0, 4), "0\n1\n") << at;
      }
      if (o.out.substr(0, 4) == "0\n1\n") {
        EXPECT_TRUE(o.out.substr(4) == after_count) << at << ": " << o.out.size() << " bytes";
        EXPECT_EQ(o.err, "gapcover: temporary file in " + dir + ": No space left on device\n")
            << at;
        failed_before = true;
      } else {
        EXPECT_EQ(o.out, answered + "0\n REST\n") << at;
        failed_last = failed_last || failed_before;
        break;
      }
    }
  }
  EXPECT_TRUE(failed_last);
  run_shell("rmdir '" + dir + "'");
  std::remove(f.c_str());
}
#endif

#if !defined(GAPCOVER_SANITIZED) && !defined(GAPCOVER_EMULATED)
// (The counting wrapper is preloaded, which a sanitizer's runtime or an emulator refuses.)
TEST(Cli, ReadsItsRunsBackOnceAndKeepsItsThreads) {
  // A small budget writes many runs; the merge reads each back about once, though the output
  // walks the merged order twice (lines 1 and 2, or the cover's two walks), and the rounds
  // of reading keep their workers. Counted on the temporary files by the preloaded wrapper.
  const std::string values = million_coordinates().substr(7);
  const std::string f = file_with("counts", "3000000" + values + values + values);
  const std::string counts = temp_path("counts_out");
  for (const char* mode : {"", "--cover"}) {
    for (const int j : {1, 4}) {
      const outcome o = run_shell("GAPCOVER_TEST_COUNTS='" + counts + "' LD_PRELOAD=" +
                                  GAPCOVER_PREAD_FAILS " \"$GAPCOVER\" -S 1b -j " +
                                  std::to_string(j) + " " + mode + " < " + f + " | md5sum");
      const std::string at = std::string(mode) + " -j " + std::to_string(j);
      EXPECT_EQ(o.err, "") << at;
      unsigned long long written = 0, read = 0, threads = 0;
      std::istringstream(slurp(counts)) >> written >> read >> threads;
      EXPECT_GE(written, 12000000u) << at;  // the runs, at least
      EXPECT_LE(read, written + written / 5) << at << ": " << read << " of " << written;
      EXPECT_LE(threads, 4u * static_cast<unsigned>(j)) << at;
    }
  }
  std::remove(counts.c_str());
  // A file-size limit that holds the runs but not the merged order beside them: the run
  // answers, keeping the merged order only below the limit, and is not ended by SIGXFSZ.
  const std::string right = run_shell("\"$GAPCOVER\" < " + f + " | md5sum").out;
  for (const char* j : {"-j 1", "-j 4"}) {
    const outcome o =
        run_shell("ulimit -f " + std::to_string(12000000 / 1024 + 100) + "; \"$GAPCOVER\" -S 1b " +
                  j + " < " + f + " | md5sum; echo ${PIPESTATUS[0]}");
    EXPECT_EQ(o.out, right + "0\n") << j << ": " << o.err;
  }
  std::remove(f.c_str());
}
#endif

TEST(Cli, WritesTheSameBytesOnEveryThreadCount) {
  // Files (read side by side) and pipes, at the start of the file or after a line read by the
  // shell, with text after the last coordinate and a malformed coordinate among many.
  const std::string spoiled = [] {
    std::string t = million_coordinates();
    t[t.size() / 2] = 'x';
    return t;
  }();
  for (const std::string* input : {&million_coordinates(), &spoiled}) {
    const std::string f =
        file_with("same", std::string("a line first\n").append(*input).append(" 12 REST\n"));
    const auto from_file = [&](const std::string& j) {
      return run_shell("{ read -r _; \"$GAPCOVER\" " + j +
                       " | md5sum; echo \"${PIPESTATUS[0]}\"; cat; } < " + f + " 2>&1");
    };
    const auto from_pipe = [&](const std::string& j) {
      return run_shell("tail -n +2 " + f + " | \"$GAPCOVER\" " + j + " 2>&1 | md5sum");
    };
    const outcome file1 = from_file("-j 1"), pipe1 = from_pipe("-j 1");
    EXPECT_NE(file1.out.find("REST"), std::string::npos);
    for (const char* j : {"-j 2", "-j 4", "-j 15"}) {
      EXPECT_EQ(from_file(j).out, file1.out) << j;
      EXPECT_EQ(from_pipe(j).out, pipe1.out) << j;
    }
    std::remove(f.c_str());
  }
}

// What a terminal was sent, with every "\r...\x1b[K" within a line (a status line, or its
// erasure) taken out.
std::string without_status_lines(const std::string& shown) {
  std::string out;
  for (std::size_t i = 0; i < shown.size();) {
    if (shown[i] == '\r') {
      const std::size_t end = shown.find("\x1b[K", i);
      const std::size_t line_end = shown.find_first_of("\r\n", i + 1);
      if (end != std::string::npos && end < line_end) {
        i = end + 3;
        continue;
      }
    }
    out += shown[i++];
  }
  return out;
}

TEST(Cli, ShowsProgressOnLongRunsWhereAskedAndErasesIt) {
  if (run_shell("command -v script").status != 0) {
    GTEST_SKIP() << "script (util-linux) is needed to give the program a terminal";
  }
  // A run that waits on its input for more than a second, with a warning at the end.
  const std::string out = temp_path("progress_out");
  const auto slow = [&](const std::string& args) {
    return "(echo 5 1 2; sleep 1.5; echo 3 x 5) | \"$GAPCOVER\" " + args + " > " + out;
  };
  const std::string answer = "0 0 1 2 3 \n0 3000000 0 1 1 2 \n2\n";
  const std::string warning =
      "gapcover: warning: coordinate 4 of 5 is not a number (found 'x'); it and the 1 after it "
      "count as 0";
  // On a terminal (script's, which ends lines with \r\n): what it shows, with every status
  // line and every erasure ("\r...\x1b[K") taken out.
  const auto on_terminal = [&](const std::string& args) {
    const outcome o = run_shell("export GAPCOVER; script -q -e -c '" + slow(args) + "' /dev/null");
    EXPECT_EQ(slurp(out), answer) << args;
    return o.out;
  };
  const std::string shown = on_terminal("");
  EXPECT_NE(shown.find("\rgapcover: reading: "), std::string::npos) << shown;
  EXPECT_EQ(without_status_lines(shown), warning + "\r\n") << shown;
  // Erased before the warning, and after the last one drawn.
  EXPECT_NE(shown.find("\r\x1b[K" + warning), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r\x1b[K", shown.rfind("\rgapcover: ") + 1), std::string::npos) << shown;
  EXPECT_EQ(on_terminal("--no-progress"), warning + "\r\n");
  // Elsewhere only when asked, as whole lines.
  const outcome quiet = run_shell(slow(""));
  EXPECT_EQ(quiet.err, warning + "\n");
  const outcome lines = run_shell(slow("--no-progress --progress"));
  EXPECT_EQ(slurp(out), answer);
  std::istringstream said(lines.err);
  int status_lines = 0;
  for (std::string line; std::getline(said, line);) {
    if (line == warning) continue;
    // The share is of the coordinates taken.
    unsigned long long taken = 0, count = 0;
    int share = -1;
    EXPECT_EQ(std::sscanf(line.c_str(), "gapcover: reading: %llu of %llu coordinates (%d%%)",
                          &taken, &count, &share),
              3)
        << line;
    EXPECT_EQ(count, 5u) << line;
    EXPECT_EQ(share, static_cast<int>(100.0 * static_cast<double>(taken) / 5 + 0.5)) << line;
    ++status_lines;
  }
  EXPECT_GE(status_lines, 1) << lines.err;
  EXPECT_LE(status_lines, 2) << lines.err;  // at most one a second
  // A signal that ends the run erases the line first, and ends it as it would have: SIGINT
  // too, in a job of its own, where a shell without job control would have it ignored.
  // The run is in the terminal's foreground, where a status line is drawn, and a job in the
  // background sends the signal.
  const std::string job = temp_path("progress_job"), pid = temp_path("progress_pid");
  for (const auto& [sig, number] : {std::pair{"INT", 2}, {"TERM", 15}, {"HUP", 1}}) {
    std::ofstream(job) << "(sleep 1.6; kill -" << sig << " $(cat " << pid
                       << ")) & (echo 5 1 2; sleep 2) </dev/null 2>/dev/null | sh -c 'echo $$ > "
                       << pid << "; exec \"$GAPCOVER\" > /dev/null'; echo \" status $?\"\n";
    const std::string ended =
        run_shell("export GAPCOVER; script -q -e -c 'bash " + job + "' /dev/null").out;
    const std::size_t drawn = ended.rfind("\rgapcover: reading: ");
    ASSERT_NE(drawn, std::string::npos) << sig << ": " << ended;
    const std::string after = ended.substr(ended.find("\x1b[K", drawn));
    EXPECT_EQ(after.substr(0, 7), "\x1b[K\r\x1b[K") << sig << ": " << after;
    const std::string status = " status " + std::to_string(128 + number) + "\r\n";
    EXPECT_EQ(after.substr(after.size() - std::min(after.size(), status.size())), status) << sig;
  }
  std::remove(job.c_str());
  std::remove(pid.c_str());
  std::remove(out.c_str());
}

// A terminal of tmux's, running an interactive bash with job control, for what a user at one
// sees: keys typed, and the screen read back.
class terminal {
 public:
  explicit terminal(int columns) : socket_("gapcover-" + std::to_string(::getpid())) {
    tmux("new-session -d -x " + std::to_string(columns) +
         " -y 24 \"env -i PATH=\"$PATH\" TERM=screen PS1='$ ' bash --norc --noprofile -i\"");
    run("G='" GAPCOVER_BINARY
        "'; ulimit -c 0; slow() { echo 300000; for i in $(seq 30); do seq "
        "10000; sleep 0.1; done; }; cd '" +
        ::testing::TempDir() + "'; clear");
  }
  ~terminal() { tmux("kill-server"); }
  terminal(const terminal&) = delete;
  terminal& operator=(const terminal&) = delete;

  // Types text and then presses Enter, when enter is true.
  void type(const std::string& text, bool enter = true) {
    tmux("send-keys -l '" + text + "'");
    if (enter) press("Enter");
  }
  void press(const std::string& key) { tmux("send-keys '" + key + "'"); }
  // Types command, which the shell runs, and then says it is done; wait() waits for that, at
  // most a minute.
  void start(const std::string& command) {
    type(command + "; tmux -L " + socket_ + " wait-for -S done");
  }
  void wait() { tmux("wait-for done", 60); }
  void run(const std::string& command) {
    start(command);
    wait();
  }
  void resize(int columns) { tmux("resize-window -x " + std::to_string(columns)); }
  void clear() { run("clear"); }
  // The rows on the screen, without trailing blanks, and no empty ones.
  std::vector<std::string> screen() {
    std::istringstream rows(tmux("capture-pane -p"));
    std::vector<std::string> shown;
    for (std::string row; std::getline(rows, row);) {
      row.erase(row.find_last_not_of(' ') + 1);
      if (!row.empty()) shown.push_back(row);
    }
    return shown;
  }
  static bool available() { return run_shell("command -v tmux").status == 0; }

 private:
  std::string tmux(const std::string& args, int seconds = 10) {
    return run_shell("timeout " + std::to_string(seconds) + " tmux -L " + socket_ +
                     " -f /dev/null " + args)
        .out;
  }
  std::string socket_;
};

// Whether a row of the screen shows a status line, or a piece of one.
bool shows_status(const std::vector<std::string>& rows) {
  return std::any_of(rows.begin(), rows.end(), [](const std::string& r) {
    return r.find("gapcover: reading") != std::string::npos ||
           r.find("gapcover: writing") != std::string::npos ||
           r.find("coordinates") != std::string::npos || r.find("MB/s") != std::string::npos;
  });
}

std::string joined(const std::vector<std::string>& rows) {
  std::string all;
  for (const std::string& r : rows) all += r + "\n";
  return all;
}

TEST(Cli, KeepsItsStatusLineOutOfTheUsersWay) {
  if (!terminal::available()) GTEST_SKIP() << "tmux is needed for a real terminal";
#if defined(GAPCOVER_EMULATED) || defined(GAPCOVER_SANITIZED)
  // An emulator's signals and terminal are its own, and a sanitizer's runtime delays the
  // signals a handler raises, which a stop needs at once.
  GTEST_SKIP() << "signals as the kernel delivers them are needed";
#endif
  for (const int columns : {30, 80}) {
    terminal t(columns);
    const std::string at = std::to_string(columns) + " columns: ";
    // Typed at the terminal: no status line over the typing, by default or with --progress.
    for (const char* option : {"", "--progress"}) {
      t.start(std::string("$G ") + option + " > typed.out");
      t.type("5 3 1 4", false);
      ::sleep(2);
      const auto typing = t.screen();
      EXPECT_FALSE(shows_status(typing)) << at << option << "\n" << joined(typing);
      t.type(" 1 5");
      t.wait();
      t.run("cat typed.out; rm typed.out");
      EXPECT_EQ(t.screen().back(), "$") << at << option;
      t.clear();
    }
    // A status line while the input comes slowly, never wider than the terminal, and nothing
    // of it left at the end.
    t.start("slow | $G --progress > /dev/null");
    ::usleep(1700000);
    const auto running = t.screen();
    EXPECT_TRUE(shows_status(running)) << at << joined(running);
    for (const std::string& row : running) {
      if (row.find("gapcover:") != std::string::npos) {
        EXPECT_LT(row.size(), std::size_t(columns)) << at << row;
      }
    }
    t.wait();
    EXPECT_FALSE(shows_status(t.screen())) << at << joined(t.screen());
    t.clear();
    // Ctrl-Z erases it before the job stops, and fg goes on; Ctrl-\ erases it before the end.
    t.type("slow | $G --progress > /dev/null");
    ::usleep(1700000);
    t.press("C-z");
    ::usleep(500000);
    const auto stopped = t.screen();
    EXPECT_FALSE(shows_status(stopped)) << at << joined(stopped);
    t.run("fg");
    EXPECT_FALSE(shows_status(t.screen())) << at << joined(t.screen());
    t.clear();
    t.start("slow | $G --progress > /dev/null");
    ::usleep(1700000);
    t.press("C-\\");
    t.wait();
    EXPECT_FALSE(shows_status(t.screen())) << at << joined(t.screen());
    t.clear();
    // A closed pipe erases it before SIGPIPE ends the run.
    t.run("(echo 1000000; seq 1000000) > million.txt");
    t.run("$G --progress < million.txt | (sleep 2; head -c 10 > /dev/null); rm million.txt");
    EXPECT_FALSE(shows_status(t.screen())) << at << joined(t.screen());
    t.clear();
    // A background job draws nothing over the prompt and the typing.
    t.type("slow | $G --progress > /dev/null &");
    ::usleep(1700000);
    t.type("typing", false);
    ::usleep(500000);
    const auto background = t.screen();
    EXPECT_FALSE(shows_status(background)) << at << joined(background);
    t.press("C-u");
    t.run("wait");
    t.clear();
  }
  // A window narrowed while the line is drawn: nothing of it is left on the screen.
  terminal t(80);
  t.start("slow | $G --progress > /dev/null");
  ::usleep(1600000);
  t.resize(30);
  t.wait();
  EXPECT_FALSE(shows_status(t.screen())) << joined(t.screen());
}

TEST(Cli, IgnoresOtherArguments) {
  const outcome o = run_program("2 10 4", {"-x", "file.txt"});
  EXPECT_EQ(o.out, "4 10 \n0 3000000 6 \n6\n");
  EXPECT_EQ(o.status, 0);
}

}  // namespace
