// Helpers shared by the tests: in-memory byte sources and sinks.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sys/io.hpp"
#include "text/fast_path.hpp"

namespace gapcover::testing {

// Calls f(path) with each path of the text's vector steps that this build has chosen, the
// default last, so that the default stays chosen afterwards.
template <class F>
void on_every_text_path(F f) {
  for (const text_path p : text_paths()) {
    use_text_path(p);
    f(p);
  }
}

// Chooses, while it lives, the path that case k of a long differential test takes: each path
// in turn. The default again afterwards.
struct text_path_for_case {
  explicit text_path_for_case(std::size_t k) {
    use_text_path(text_paths()[k % text_paths().size()]);
  }
  ~text_path_for_case() { use_text_path(text_paths().back()); }
  text_path_for_case(const text_path_for_case&) = delete;
  text_path_for_case& operator=(const text_path_for_case&) = delete;
};

// Serves `data`, at most `chunk` bytes a read; when split > 0 the first read ends at `split`.
struct memory_source {
  std::string_view data;
  std::size_t chunk = static_cast<std::size_t>(-1);
  std::size_t split = 0;
  std::size_t pos = 0;
  int fail_at_end = 0;  // when not 0, the errno that a read at the end fails with, not 0

  byte_source source() { return {&memory_source::read, this}; }

  static ssize_t read(void* ctx, char* buf, std::size_t cap) {
    auto& self = *static_cast<memory_source*>(ctx);
    if (self.pos == self.data.size() && self.fail_at_end != 0) {
      errno = self.fail_at_end;
      return -1;
    }
    std::size_t n = std::min({cap, self.chunk, self.data.size() - self.pos});
    if (self.pos < self.split) n = std::min(n, self.split - self.pos);
    std::copy_n(self.data.data() + self.pos, n, buf);
    self.pos += n;
    return static_cast<ssize_t>(n);
  }
};

// A file in memory, read by offset, from any thread: the run is told it holds `size` bytes,
// while reads see all of `data` (a file that grew since) or end early (one that shrank); a
// read that reaches byte `fail_at` fails with EIO, every time or only the first.
struct memory_file {
  std::string_view data;
  std::uint64_t size;
  std::atomic<std::uint64_t> fail_at = UINT64_MAX;
  bool once = false;

  positioned_source source() { return {&memory_file::read_at, this}; }

  static ssize_t read_at(void* ctx, char* buf, std::size_t cap, std::uint64_t at) {
    auto& f = *static_cast<memory_file*>(ctx);
    std::uint64_t bad = f.fail_at.load();
    if (at <= bad && bad - at < cap) {
      // Only one of the reads that reach it at once fails, when once.
      if (!f.once || f.fail_at.compare_exchange_strong(bad, UINT64_MAX)) {
        errno = EIO;
        return -1;
      }
    }
    if (at >= f.data.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(cap, f.data.size() - at);
    std::copy_n(f.data.data() + at, n, buf);
    return static_cast<ssize_t>(n);
  }
};

// Collects everything written to it.
struct string_sink {
  std::string text;

  byte_sink sink() { return {&string_sink::write, this}; }

  static ssize_t write(void* ctx, const char* buf, std::size_t len) {
    static_cast<string_sink*>(ctx)->text.append(buf, len);
    return static_cast<ssize_t>(len);
  }
};

}  // namespace gapcover::testing
