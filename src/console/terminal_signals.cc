#include "console/terminal_signals.h"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace veskorn {
namespace {

// The environment the handlers were installed through, set before any of
// them is and kept until they are put back.
Env* g_env = nullptr;
volatile sig_atomic_t g_tty_fd = -1;
volatile sig_atomic_t g_resumed = 0;
volatile sig_atomic_t g_cursor_row = 1;
volatile sig_atomic_t g_cursor_col = 1;
volatile sig_atomic_t g_holding = 0;
volatile sig_atomic_t g_held_signal = 0;

// The rest of a partly taken write: g_unsent[g_unsent_begin, g_unsent_end).
char g_unsent[kUnsentCapacity];
volatile sig_atomic_t g_unsent_begin = 0;
volatile sig_atomic_t g_unsent_end = 0;

// How long a handler gives a terminal that takes no output before it goes
// on without it: short enough that the run still ends at once.
constexpr std::int64_t kHandlerWaitMs = 150;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGTTOU};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction g_replaced[kSignalCount];
bool g_installed = false;

// The signals whose handlers write to the terminal; each handler runs with
// all of them blocked, and so does the drawing while it writes.
sigset_t writing_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGTSTP}) sigaddset(&set, sig);
  return set;
}

// The cursor's sequence is written, and the terminal waited for, by the
// system's own async-signal-safe calls: write, poll, tcgetpgrp, getpgrp and
// the monotonic clock. Env's terminal and clock calls may not be made from a
// handler.
std::int64_t now_ms() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1'000'000;
}

// Writes what the terminal takes of bytes until `deadline` (monotonic ms);
// returns how much it took. A gone terminal takes nothing.
size_t write_until(int fd, const char* bytes, size_t n, std::int64_t deadline) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::write(fd, bytes + done, n - done);
    if (r > 0) {
      done += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN) break;
    const std::int64_t left = deadline - now_ms();
    if (left <= 0) break;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left)) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
  }
  return done;
}

// Appends the decimal digits of a small positive number; no library call.
char* put_number(char* at, int value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 12);
  while (n > 0) *at++ = digits[--n];
  return at;
}

// Sends the rest of a partly taken frame, then the attribute reset, the
// cursor's position and the cursor shown, giving the terminal wait_ms at
// most. Nothing of its own follows a rest the terminal did not take; of its
// own sequence, what the terminal did not take becomes the rest, to be sent
// first by whoever writes next.
void show_cursor_from_handler(std::int64_t wait_ms) {
  const int fd = g_tty_fd;
  if (fd < 0) return;
  const int saved_errno = errno;
  // Only the terminal's foreground draws: in the background the cursor is
  // the shell's (and was shown when the run was stopped to go there).
  const pid_t foreground = ::tcgetpgrp(fd);
  if (foreground >= 0 && foreground != ::getpgrp()) {
    errno = saved_errno;
    return;
  }
  const std::int64_t deadline = now_ms() + wait_ms;
  const int begin = g_unsent_begin, end = g_unsent_end;
  if (begin < end) {
    g_unsent_begin = begin + static_cast<int>(write_until(fd, g_unsent + begin, static_cast<size_t>(end - begin), deadline));
    if (g_unsent_begin < end) {
      errno = saved_errno;
      return;
    }
  }
  char text[48];
  char* at = text;
  for (const char* s = "\x1b[0m\x1b["; *s != '\0'; ++s) *at++ = *s;
  at = put_number(at, g_cursor_row);
  *at++ = ';';
  at = put_number(at, g_cursor_col);
  for (const char* s = "H\x1b[?25h"; *s != '\0'; ++s) *at++ = *s;
  const size_t length = static_cast<size_t>(at - text);
  const size_t taken = write_until(fd, text, length, deadline);
  g_unsent_begin = 0;
  g_unsent_end = 0;
  for (size_t i = taken; i < length; ++i) g_unsent[i - taken] = text[i];
  g_unsent_end = static_cast<int>(length - taken);
  errno = saved_errno;
}

// Shows the cursor and dies by the signal itself, so that the parent sees
// how the run ended.
void end_by_signal(int sig) {
  Env& env = *g_env;
  show_cursor_from_handler(kHandlerWaitMs);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  env.signal_action(sig, &dfl, nullptr);
  env.raise_signal(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  env.signal_mask(SIG_UNBLOCK, set, nullptr);  // in a handler the signal is blocked until now
}

void on_ending_signal(int sig) {
  if (g_holding != 0) {
    if (g_held_signal == 0) g_held_signal = sig;
    return;
  }
  end_by_signal(sig);
}

void on_stop(int) {
  const int saved_errno = errno;
  Env& env = *g_env;
  show_cursor_from_handler(kHandlerWaitMs);
  struct sigaction dfl {}, mine {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  env.signal_action(SIGTSTP, &dfl, &mine);
  env.raise_signal(SIGTSTP);
  sigset_t set, before;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  env.signal_mask(SIG_UNBLOCK, set, &before);  // the process stops here until SIGCONT
  env.signal_mask(SIG_SETMASK, before, nullptr);
  env.signal_action(SIGTSTP, &mine, nullptr);
  g_resumed = 1;
  errno = saved_errno;
}

void on_continue(int) { g_resumed = 1; }

}  // namespace

void install_terminal_signals(Env& env, int tty_fd) {
  if (g_installed) restore_terminal_signals();
  g_env = &env;
  g_resumed = 0;
  g_holding = 0;
  g_held_signal = 0;
  g_unsent_begin = 0;
  g_unsent_end = 0;
  g_tty_fd = tty_fd;
  const bool terminal = tty_fd >= 0;
  for (int i = 0; i < kSignalCount; ++i) {
    const int sig = kSignals[i];
    env.signal_action(sig, nullptr, &g_replaced[i]);
    const bool ignored = g_replaced[i].sa_handler == SIG_IGN;
    struct sigaction act {};
    act.sa_mask = writing_signals();
    act.sa_flags = SA_RESTART;
    if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
      // A run started with them ignored (a background job, nohup) keeps
      // ignoring them: under nohup a terminal that goes away is only seen
      // when writing to it fails, and the run carries on without it.
      if (ignored) continue;
      act.sa_handler = on_ending_signal;
    } else if (!terminal) {
      continue;
    } else if (sig == SIGTSTP) {
      if (ignored) continue;
      act.sa_handler = on_stop;
    } else if (sig == SIGCONT) {
      act.sa_handler = on_continue;
    } else {
      act.sa_handler = SIG_IGN;  // SIGTTOU
    }
    env.signal_action(sig, &act, nullptr);
  }
  g_installed = true;
}

void restore_terminal_signals() {
  if (!g_installed) return;
  Env& env = *g_env;
  g_tty_fd = -1;
  for (int i = 0; i < kSignalCount; ++i) env.signal_action(kSignals[i], &g_replaced[i], nullptr);
  g_installed = false;
  g_holding = 0;
  const int held = g_held_signal;
  g_held_signal = 0;
  if (held != 0) env.raise_signal(held);
  g_env = nullptr;
}

void note_terminal_cursor(int row, int col) {
  g_cursor_row = row;
  g_cursor_col = col;
}

bool terminal_resumed() {
  if (g_resumed == 0) return false;
  g_resumed = 0;
  return true;
}

void hold_ending_signals() { g_holding = 1; }

void release_ending_signals() {
  g_holding = 0;
  const int held = g_held_signal;
  if (held == 0) return;
  g_held_signal = 0;
  end_by_signal(held);
}

TerminalOutputSection::TerminalOutputSection(Env& env) : env_(env) {
  env_.signal_mask(SIG_BLOCK, writing_signals(), &before_);
}

TerminalOutputSection::~TerminalOutputSection() { env_.signal_mask(SIG_SETMASK, before_, nullptr); }

std::string_view unsent_terminal_output() {
  return std::string_view(g_unsent + g_unsent_begin, static_cast<size_t>(g_unsent_end - g_unsent_begin));
}

bool keep_unsent_terminal_output(std::string_view rest) {
  g_unsent_begin = 0;
  g_unsent_end = 0;
  if (rest.size() > kUnsentCapacity) return false;
  for (size_t i = 0; i < rest.size(); ++i) g_unsent[i] = rest[i];
  g_unsent_end = static_cast<int>(rest.size());
  return true;
}

void drop_unsent_terminal_output(std::size_t n) {
  const int left = g_unsent_end - g_unsent_begin;
  g_unsent_begin = g_unsent_begin + (static_cast<int>(n) < left ? static_cast<int>(n) : left);
  if (g_unsent_begin == g_unsent_end) {
    g_unsent_begin = 0;
    g_unsent_end = 0;
  }
}

}  // namespace veskorn
