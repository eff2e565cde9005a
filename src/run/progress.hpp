// A status line on standard error while a long run goes on: the stage, the coordinates and the
// bytes so far, the share of a known input read, and the rate. A thread of its own draws it,
// from counters that the stages move on.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "sys/io.hpp"

namespace gapcover {

enum class progress_mode : unsigned char {
  off,       // nothing is drawn
  terminal,  // one line, drawn over again a few times a second and erased at the end
  lines,     // a whole line at most once a second, for a standard error that is no terminal
};

enum class run_stage : unsigned char { reading, sorting, writing };

class progress_meter {
 public:
  progress_meter() = default;
  progress_meter(const progress_meter&) = delete;
  progress_meter& operator=(const progress_meter&) = delete;
  ~progress_meter() { finish(); }

  // Starts drawing to err as mode says, after the run has lasted kFirstDelay, for an input
  // of input_bytes bytes (0: not known). When the output goes to the same terminal, the line
  // is erased as writing begins and not drawn again. False when mode is off or the thread
  // cannot be had: the run goes on without it.
  bool start(byte_sink err, progress_mode mode, std::uint64_t input_bytes, bool output_on_terminal);
  // Stops drawing and erases the line; the run's messages then go straight to err.
  void finish();
  // The count of coordinates the run reads, once known: the share shown is of these.
  void expect(std::uint64_t n) { count_.store(n, std::memory_order_relaxed); }

  // The stage the run is in, and what it has done so far: from any thread.
  void stage(run_stage s);
  // The count of coordinates read, for a stage below the run to add to.
  std::atomic<std::uint64_t>* coordinates_read() { return &coordinates_; }
  void read_bytes(std::uint64_t k) { read_.fetch_add(k, std::memory_order_relaxed); }
  void wrote_bytes(std::uint64_t k) { written_.fetch_add(k, std::memory_order_relaxed); }

  // Where the run's messages go while the line is drawn: each erases the line first.
  byte_sink messages() { return {&progress_meter::write_message, this}; }
  // The input and the output, counted as they are read and written.
  byte_source counted(byte_source in);
  positioned_source counted(positioned_source in);
  // The input that counted(positioned_source) wraps, for reads that are not the input's own
  // progress (a sample of it).
  positioned_source uncounted_input_at() const { return in_at_; }
  byte_sink counted(byte_sink out);

  // A run that ends before this starts drawing nothing.
  static constexpr std::chrono::milliseconds kFirstDelay{1000};
  // How often the terminal's line is drawn again, and how often a line is added otherwise.
  static constexpr std::chrono::milliseconds kRedraw{250};
  static constexpr std::chrono::milliseconds kLineEvery{1000};

 private:
  static void* draw_loop(void* self);
  static ssize_t write_message(void* self, const char* buf, std::size_t len);
  static ssize_t read_counted(void* self, char* buf, std::size_t cap);
  static bool ready_counted(void* self, int wait_ms);
  static ssize_t read_at_counted(void* self, char* buf, std::size_t cap, std::uint64_t at);
  static ssize_t write_counted(void* self, const char* buf, std::size_t len);
  // Writes the status once; with lock_ held.
  void draw();
  // Erases a drawn line; with lock_ held.
  void erase();
  // On a terminal, SIGINT, SIGTERM and SIGHUP where they would end the process erase a drawn
  // line first, then end it as they would have; finish() puts their actions back.
  void catch_signals();
  void release_signals();
  static void on_signal(int sig);

  std::atomic<run_stage> stage_{run_stage::reading};
  std::atomic<std::uint64_t> coordinates_{0};
  std::atomic<std::uint64_t> count_{0};
  std::atomic<std::uint64_t> read_{0};
  std::atomic<std::uint64_t> written_{0};

  byte_sink err_{};
  progress_mode mode_ = progress_mode::off;
  std::uint64_t input_bytes_ = 0;
  // When the run began, and when its stage did, in the steady clock's ticks.
  std::chrono::steady_clock::time_point begun_{};
  std::atomic<std::chrono::steady_clock::rep> stage_begun_{0};
  // The terminal shows a status line that is not erased yet; read by a signal's handler too.
  std::atomic<bool> drawn_{false};
  // SIGINT, SIGTERM and SIGHUP, in that order: whether each one's action is ours.
  static constexpr std::size_t kEndingSignalCount = 3;
  bool signals_caught_[kEndingSignalCount] = {};
  bool quiet_writing_ = false;  // the output shares the terminal: nothing drawn while writing
  bool done_ = false;
  bool running_ = false;
  std::mutex lock_;
  std::condition_variable wake_;
  pthread_t thread_{};
  // The sources and the sink that counted() wraps.
  byte_source in_{};
  positioned_source in_at_{};
  byte_sink out_{};
};

}  // namespace gapcover
