#include "console/terminal_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace veskorn {
namespace {

volatile sig_atomic_t g_tty_fd = -1;
volatile sig_atomic_t g_hung_up = 0;
volatile sig_atomic_t g_cursor_row = 1;
volatile sig_atomic_t g_cursor_col = 1;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGTTOU};
struct sigaction g_replaced[4];
bool g_installed = false;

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

void show_cursor_from_handler() {
  const int fd = g_tty_fd;
  if (fd < 0) return;
  char text[48];
  char* at = text;
  for (const char* s = "\x1b[0m\x1b["; *s != '\0'; ++s) *at++ = *s;
  at = put_number(at, g_cursor_row);
  *at++ = ';';
  at = put_number(at, g_cursor_col);
  for (const char* s = "H\x1b[?25h"; *s != '\0'; ++s) *at++ = *s;
  const int saved_errno = errno;
  ssize_t ignored = ::write(fd, text, static_cast<size_t>(at - text));
  (void)ignored;
  errno = saved_errno;
}

void on_ending_signal(int sig) {
  show_cursor_from_handler();
  // Die by the signal itself, so the parent sees how the run ended. The
  // signal is blocked while this handler runs and is delivered on return.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

void on_hangup(int) {
  g_hung_up = 1;
  show_cursor_from_handler();
  g_tty_fd = -1;
}

}  // namespace

void install_terminal_signals(int tty_fd) {
  if (g_installed) restore_terminal_signals();
  g_hung_up = 0;
  g_tty_fd = tty_fd;
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    ::sigaction(kSignals[i], nullptr, &g_replaced[i]);
    // A run started with SIGINT or SIGTERM ignored (a background job, nohup)
    // keeps ignoring them.
    const bool ending = kSignals[i] == SIGINT || kSignals[i] == SIGTERM;
    if (ending && g_replaced[i].sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    if (kSignals[i] == SIGTTOU) {
      act.sa_handler = SIG_IGN;
    } else if (kSignals[i] == SIGHUP) {
      act.sa_handler = on_hangup;
    } else {
      act.sa_handler = on_ending_signal;
    }
    ::sigaction(kSignals[i], &act, nullptr);
  }
  g_installed = true;
}

void restore_terminal_signals() {
  if (!g_installed) return;
  g_tty_fd = -1;
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) ::sigaction(kSignals[i], &g_replaced[i], nullptr);
  g_installed = false;
}

void note_terminal_cursor(int row, int col) {
  g_cursor_row = row;
  g_cursor_col = col;
}

bool terminal_hung_up() { return g_hung_up != 0; }

}  // namespace veskorn
