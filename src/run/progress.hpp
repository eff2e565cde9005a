// A status line on standard error while a long run goes on: the stage, the coordinates and the
// bytes so far, the share of a known input read, and the rate. A thread of its own draws it,
// from counters that the stages move on.
#pragma once

#include <pthread.h>
#include <signal.h>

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

// The terminal a status line is drawn on, and what else of the run shares it.
struct progress_terminal {
  int fd = -1;                      // the terminal's descriptor; -1 when the line goes elsewhere
  bool input_on_terminal = false;   // the user types the input there: nothing drawn while reading
  bool output_on_terminal = false;  // the output goes there: nothing drawn once writing begins
};

class progress_meter {
 public:
  progress_meter() = default;
  progress_meter(const progress_meter&) = delete;
  progress_meter& operator=(const progress_meter&) = delete;
  ~progress_meter() { finish(); }

  // Starts drawing to err as mode says, after the run has lasted kFirstDelay, for an input
  // of input_bytes bytes (0: not known). On a terminal the line is never wider than it less a
  // column, is not drawn while the process is not in the foreground, nor while reading when
  // the input is typed there, and when the output goes there it is erased as writing begins
  // and not drawn again. False when mode is off or the thread cannot be had: the run goes on
  // without it.
  bool start(byte_sink err, progress_mode mode, std::uint64_t input_bytes,
             progress_terminal terminal);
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
  // The terminal's columns while the line may be drawn in `stage`, else 0; with lock_ held.
  std::size_t columns_to_draw(run_stage stage) const;
  // The terminal's columns, as it says them now.
  std::size_t terminal_columns() const;
  // Writes at p the way back to the start of a drawn line, on a terminal now `columns` wide;
  // returns the end. With lock_ held.
  char* move_back(char* p, std::size_t columns) const;
  // On a terminal, the signals that end or stop the process, where they would, erase a drawn
  // line first and then do as they would have; finish() puts their actions back.
  void catch_signals();
  void release_signals();
  static void on_ending_signal(int sig);
  static void on_stopping_signal(int sig);
  // For a signal's handler, which cannot take lock_: keeps the drawing thread off the terminal
  // and waits, at most kDrawWait, for a line it is writing. Returns whether it holds it, which
  // a handler on the drawing thread itself does not need (its draw waits for the handler).
  bool hold_drawing();
  // Lets the drawing thread draw again, after hold_drawing() returned true.
  void release_drawing() { draw_state_.store(kDrawFree); }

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
  std::size_t drawn_width_ = 0;  // the drawn line's characters; with lock_ held
  // Who has the terminal's line: the drawing thread writing one (kDrawing), nobody (kDrawFree),
  // or a signal's handler (kDrawHeld), which waits while kHeldWhileDrawing for the write it
  // found under way. A draw begins only from kDrawFree, so no line follows a handler's erasure.
  static constexpr int kDrawFree = 0;
  static constexpr int kDrawing = 1;
  static constexpr int kDrawHeld = 2;
  static constexpr int kHeldWhileDrawing = 3;
  std::atomic<int> draw_state_{kDrawFree};
  // The signals caught (kCaughtSignals in progress.cpp): whether each one's action is ours,
  // and the action it had.
  static constexpr std::size_t kCaughtSignalCount = 8;
  bool signals_caught_[kCaughtSignalCount] = {};
  struct sigaction old_actions_[kCaughtSignalCount] = {};
  progress_terminal terminal_{};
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
