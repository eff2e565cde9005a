#include "run/progress.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace gapcover {

namespace {

// The drawing thread's stack: it formats one short line at a time.
constexpr std::size_t kStackBytes = std::size_t{256} << 10;
// Moves the cursor to the start of the line and clears the line from there.
constexpr char kErase[] = "\r\x1b[K";

// Writes all of [buf, buf + len) to sink, ignoring failures: a status line that cannot be
// written is no reason to stop the run, and the run's own messages report their failures.
void write_quietly(byte_sink sink, const char* buf, std::size_t len) {
  (void)write_all(sink, buf, len);
}

double megabytes(std::uint64_t bytes) {
  return static_cast<double>(bytes) / 1e6;
}

// The signals that end a run from a terminal (Ctrl-C, Ctrl-\, a closed window, a closed pipe),
// and those that stop it (Ctrl-Z, a read or write from the background), whose line a status line
// must not outlive: the ending ones first.
constexpr int kCaughtSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                  SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU};
constexpr std::size_t kEndingSignals = 5;

// The narrowest terminal a line is drawn on, and the width taken when a terminal says none.
constexpr std::size_t kLeastColumns = 20;
constexpr std::size_t kUnknownColumns = 80;
// The columns a line leaves free at its end: the terminal echoes a key that signals (^C, ^Z,
// ^\) as two characters after it, and a line that reaches the last column wraps; either would
// leave a row that the erasure, which clears only the cursor's row, cannot reach.
constexpr std::size_t kFreeColumns = 3;
// Room for the return to a line's start: \r, and a move up and a clear (\x1b[<rows>A\x1b[J).
constexpr std::size_t kMoveBackRoom = 32;

// How long a signal's handler waits for a line being written: one short write(2) to a
// terminal, which only a terminal held by flow control (Ctrl-S) makes longer.
constexpr int kDrawWaitSteps = 1000;
constexpr long kDrawWaitStepNs = 1'000'000;

// The meter whose line a signal's handler erases: one a process, as signals are.
std::atomic<progress_meter*> erasing_meter{nullptr};

}  // namespace

bool progress_meter::start(byte_sink err, progress_mode mode, std::uint64_t input_bytes,
                           progress_terminal terminal) {
  if (mode == progress_mode::off) return false;
  err_ = err;
  mode_ = mode;
  input_bytes_ = input_bytes;
  terminal_ = terminal;
  quiet_writing_ = mode == progress_mode::terminal && terminal.output_on_terminal;
  begun_ = std::chrono::steady_clock::now();
  stage_begun_.store(begun_.time_since_epoch().count(), std::memory_order_relaxed);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  const bool started = pthread_attr_setstacksize(&attr, kStackBytes) == 0 &&
                       pthread_create(&thread_, &attr, &progress_meter::draw_loop, this) == 0;
  pthread_attr_destroy(&attr);
  running_ = started;
  if (started && mode == progress_mode::terminal) catch_signals();
  return started;
}

void progress_meter::catch_signals() {
  static_assert(std::size(kCaughtSignals) == kCaughtSignalCount);
  progress_meter* none = nullptr;
  if (!erasing_meter.compare_exchange_strong(none, this)) return;
  for (std::size_t i = 0; i < kCaughtSignalCount; ++i) {
    struct sigaction& old = old_actions_[i];
    // Only a signal that would end or stop the process: one ignored, or handled by whoever
    // started this, is left as it is.
    if (::sigaction(kCaughtSignals[i], nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction act {};
    sigemptyset(&act.sa_mask);
    if (i < kEndingSignals) {
      act.sa_handler = &progress_meter::on_ending_signal;
      act.sa_flags = static_cast<int>(SA_RESETHAND);
    } else {
      // Raised again from the handler, to stop there, and caught again once continued.
      act.sa_handler = &progress_meter::on_stopping_signal;
      act.sa_flags = SA_NODEFER | SA_RESTART;
    }
    signals_caught_[i] = ::sigaction(kCaughtSignals[i], &act, nullptr) == 0;
  }
}

void progress_meter::release_signals() {
  if (erasing_meter.load() != this) return;
  // First no meter, so that a stop's handler that resumes now does not catch its signal again.
  erasing_meter.store(nullptr);
  for (std::size_t i = 0; i < kCaughtSignalCount; ++i) {
    if (!signals_caught_[i]) continue;
    ::sigaction(kCaughtSignals[i], &old_actions_[i], nullptr);
    signals_caught_[i] = false;
  }
}

void progress_meter::on_ending_signal(int sig) {
  // Only what a handler may do: one write(2) through the sink, then the signal again, whose
  // action SA_RESETHAND has made the default, delivered once this returns.
  const int saved = errno;
  if (progress_meter* const m = erasing_meter.load(); m != nullptr) {
    m->hold_drawing();
    if (m->drawn_.load()) write_quietly(m->err_, kErase, sizeof kErase - 1);
  }
  ::raise(sig);
  errno = saved;
}

void progress_meter::on_stopping_signal(int sig) {
  // The line erased, the process stops as it would have; once continued, the line is drawn
  // again at the next redraw and the signal caught again.
  const int saved = errno;
  progress_meter* const m = erasing_meter.load();
  const bool held = m != nullptr && m->hold_drawing();
  if (m != nullptr && m->drawn_.exchange(false)) write_quietly(m->err_, kErase, sizeof kErase - 1);
  struct sigaction act {
  }, ours{};
  act.sa_handler = SIG_DFL;
  sigemptyset(&act.sa_mask);
  ::sigaction(sig, &act, &ours);
  ::raise(sig);
  // Caught again only while the run still shows its line: finish() puts the old actions back.
  if (m != nullptr && erasing_meter.load() == m) ::sigaction(sig, &ours, nullptr);
  if (held) m->release_drawing();
  errno = saved;
}

bool progress_meter::hold_drawing() {
  // pthread_self() reads the thread's own pointer, safe in a handler. Interrupted, the drawing
  // thread's draw goes on only after the handler, which ends or stops the process first.
  if (pthread_equal(::pthread_self(), thread_) != 0) return false;
  int state = draw_state_.load();
  int held = kDrawHeld;
  do {
    held = state == kDrawing ? kHeldWhileDrawing : kDrawHeld;
  } while (!draw_state_.compare_exchange_weak(state, held));
  const timespec step{0, kDrawWaitStepNs};
  for (int i = 0; i < kDrawWaitSteps && draw_state_.load() == kHeldWhileDrawing; ++i) {
    ::nanosleep(&step, nullptr);
  }
  return true;
}

void progress_meter::finish() {
  if (!running_) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    done_ = true;
  }
  wake_.notify_all();
  pthread_join(thread_, nullptr);
  running_ = false;
  std::lock_guard<std::mutex> hold(lock_);
  erase();
  release_signals();
}

void progress_meter::stage(run_stage s) {
  stage_begun_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                     std::memory_order_relaxed);
  stage_.store(s, std::memory_order_relaxed);
  if (s == run_stage::writing && quiet_writing_) {
    // Before the first byte of output reaches the terminal.
    std::lock_guard<std::mutex> hold(lock_);
    erase();
  }
}

void* progress_meter::draw_loop(void* self) {
  auto& m = *static_cast<progress_meter*>(self);
  std::unique_lock<std::mutex> hold(m.lock_);
  if (m.wake_.wait_for(hold, kFirstDelay, [&] { return m.done_; })) return nullptr;
  const auto every = m.mode_ == progress_mode::terminal ? kRedraw : kLineEvery;
  do {
    m.draw();
  } while (!m.wake_.wait_for(hold, every, [&] { return m.done_; }));
  return nullptr;
}

void progress_meter::draw() {
  const auto now = std::chrono::steady_clock::now();
  const run_stage stage = stage_.load(std::memory_order_relaxed);
  // A file read by offset reads a little around its blocks again: never more than it holds.
  std::uint64_t read = read_.load(std::memory_order_relaxed);
  if (input_bytes_ > 0) read = std::min(read, input_bytes_);
  const std::uint64_t written = written_.load(std::memory_order_relaxed);
  const std::uint64_t coordinates = coordinates_.load(std::memory_order_relaxed);
  const std::size_t columns = columns_to_draw(stage);
  if (columns == 0) return;
  // The rate of the stage's own bytes: read while reading, written while writing.
  const std::uint64_t counter = stage == run_stage::writing ? written : read;
  const std::chrono::steady_clock::time_point since{
      std::chrono::steady_clock::duration{stage_begun_.load(std::memory_order_relaxed)}};
  const double seconds = std::chrono::duration<double>(now - since).count();
  const double rate = seconds > 0 ? megabytes(counter) / seconds : 0;
  char line[160];
  int len = 0;
  const auto count = static_cast<unsigned long long>(coordinates);
  switch (stage) {
    case run_stage::reading: {
      // The share of the coordinates taken, on every path: the bytes read run ahead of them
      // (blocks read before they are taken, a round's blocks read again after its end).
      const std::uint64_t n = count_.load(std::memory_order_relaxed);
      if (n > 0) {
        const double share = 100.0 * static_cast<double>(coordinates) / static_cast<double>(n);
        len = std::snprintf(line, sizeof line,
                            "gapcover: reading: %llu of %llu coordinates (%.0f%%), %.1f MB, "
                            "%.1f MB/s",
                            count, static_cast<unsigned long long>(n), share < 100 ? share : 100.0,
                            megabytes(read), rate);
      } else {
        len = std::snprintf(line, sizeof line,
                            "gapcover: reading: %llu coordinates, %.1f MB, %.1f MB/s", count,
                            megabytes(read), rate);
      }
      break;
    }
    case run_stage::sorting:
      len = std::snprintf(line, sizeof line, "gapcover: sorting: %llu coordinates, %.1f MB read",
                          count, megabytes(read));
      break;
    case run_stage::writing:
      len = std::snprintf(line, sizeof line,
                          "gapcover: writing: %llu coordinates, %.1f MB written, %.1f MB/s", count,
                          megabytes(written), rate);
      break;
  }
  if (len <= 0) return;
  if (mode_ == progress_mode::terminal) {
    const std::size_t size =
        std::min({static_cast<std::size_t>(len), sizeof line - 1, columns - kFreeColumns});
    // Back to the line's start, the status, and clear what a longer one left after it; in one
    // write, which a signal's erasure cannot split.
    char shown[kMoveBackRoom + sizeof line + 3];
    char* p = move_back(shown, columns);
    p = std::copy_n(line, size, p);
    p = std::copy_n("\x1b[K", 3, p);
    // Only while no signal's handler holds the line; drawn before the write, so that a handler
    // on another thread erases what it may leave, and again after it, as a stop's handler on
    // this thread may have erased the line before the write went on.
    int state = kDrawFree;
    if (!draw_state_.compare_exchange_strong(state, kDrawing)) return;
    drawn_.store(true);
    write_quietly(err_, shown, static_cast<std::size_t>(p - shown));
    drawn_.store(true);
    drawn_width_ = size;
    // A handler that waits for this write is told it is done; one that gave up waiting has
    // let the line go already.
    state = kDrawing;
    if (!draw_state_.compare_exchange_strong(state, kDrawFree) && state == kHeldWhileDrawing) {
      draw_state_.compare_exchange_strong(state, kDrawHeld);
    }
  } else {
    const auto size = std::min(static_cast<std::size_t>(len), sizeof line - 1);
    line[size] = '\n';
    write_quietly(err_, line, size + 1);
  }
}

std::size_t progress_meter::columns_to_draw(run_stage stage) const {
  if (mode_ != progress_mode::terminal) return kUnknownColumns;
  if (stage == run_stage::writing && quiet_writing_) return 0;
  if (stage == run_stage::reading && terminal_.input_on_terminal) return 0;
  // A process in the background draws nothing over what the foreground shows; asked at each
  // redraw, as the shell may move it.
  if (terminal_.fd >= 0 && ::tcgetpgrp(terminal_.fd) != ::getpgrp()) return 0;
  const std::size_t columns = terminal_columns();
  return columns < kLeastColumns ? 0 : columns;
}

std::size_t progress_meter::terminal_columns() const {
  // Asked at each redraw, so that a resized window is followed.
  winsize size{};
  if (terminal_.fd >= 0 && ::ioctl(terminal_.fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return kUnknownColumns;
}

char* progress_meter::move_back(char* p, std::size_t columns) const {
  *p++ = '\r';
  // A terminal narrowed since the line was drawn has wrapped it onto more rows, the cursor on
  // the last: up to the first, and clear all below.
  if (drawn_.load() && columns > 0 && drawn_width_ > columns) {
    const auto up = static_cast<unsigned long>((drawn_width_ - 1) / columns);
    const int n = std::snprintf(p, kMoveBackRoom, "\x1b[%luA\x1b[J", up);
    if (n > 0) p += n;
  }
  return p;
}

void progress_meter::erase() {
  if (!drawn_.load()) return;
  char shown[kMoveBackRoom + 3];
  char* p = move_back(shown, mode_ == progress_mode::terminal ? terminal_columns() : 0);
  p = std::copy_n("\x1b[K", 3, p);
  write_quietly(err_, shown, static_cast<std::size_t>(p - shown));
  drawn_.store(false);
}

ssize_t progress_meter::write_message(void* self, const char* buf, std::size_t len) {
  auto& m = *static_cast<progress_meter*>(self);
  std::lock_guard<std::mutex> hold(m.lock_);
  m.erase();
  return m.err_.write(m.err_.ctx, buf, len);
}

byte_source progress_meter::counted(byte_source in) {
  in_ = in;
  return {&progress_meter::read_counted, this,
          in.ready != nullptr ? &progress_meter::ready_counted : nullptr};
}

positioned_source progress_meter::counted(positioned_source in) {
  in_at_ = in;
  if (in.read_at == nullptr) return in;
  return {&progress_meter::read_at_counted, this};
}

byte_sink progress_meter::counted(byte_sink out) {
  out_ = out;
  return {&progress_meter::write_counted, this};
}

ssize_t progress_meter::read_counted(void* self, char* buf, std::size_t cap) {
  auto& m = *static_cast<progress_meter*>(self);
  const ssize_t got = m.in_.read(m.in_.ctx, buf, cap);
  if (got > 0) m.read_bytes(static_cast<std::uint64_t>(got));
  return got;
}

bool progress_meter::ready_counted(void* self, int wait_ms) {
  const auto& m = *static_cast<const progress_meter*>(self);
  return m.in_.ready(m.in_.ctx, wait_ms);
}

ssize_t progress_meter::read_at_counted(void* self, char* buf, std::size_t cap, std::uint64_t at) {
  auto& m = *static_cast<progress_meter*>(self);
  const ssize_t got = m.in_at_.read_at(m.in_at_.ctx, buf, cap, at);
  if (got > 0) m.read_bytes(static_cast<std::uint64_t>(got));
  return got;
}

ssize_t progress_meter::write_counted(void* self, const char* buf, std::size_t len) {
  auto& m = *static_cast<progress_meter*>(self);
  const ssize_t put = m.out_.write(m.out_.ctx, buf, len);
  if (put > 0) m.wrote_bytes(static_cast<std::uint64_t>(put));
  return put;
}

}  // namespace gapcover
