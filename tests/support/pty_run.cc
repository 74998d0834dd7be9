#include "support/pty_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace veskorn::testing {

PtyRun run_in_pty(const std::vector<std::string>& argv, const std::string& cwd, const PtyOptions& options) {
  PtyRun run;
  termios raw{};
  ::cfmakeraw(&raw);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.cols);
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, &raw, &size);
  if (pid < 0) return run;
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  run.ran = true;
  auto start = std::chrono::steady_clock::now();
  bool killed = false;
  for (;;) {
    if (options.signal != 0 && !run.signalled && run.output.size() >= options.signal_after &&
        std::count(run.output.begin(), run.output.end(), '\x07') >= options.signal_after_bells) {
      run.output_at_signal = run.output.size();
      ::kill(pid, options.signal);
      run.signalled = true;
    }
    pollfd p{master, POLLIN, 0};
    int r = ::poll(&p, 1, 50);
    if (r > 0) {
      char buf[4096];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) {
        run.output.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;  // EIO: no process has the terminal open any more
    }
    if (r < 0 && errno != EINTR) break;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (elapsed > options.timeout_s && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    // A program that keeps the terminal open after the child ended is not
    // waited for.
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // Whatever is still buffered on the master.
      for (;;) {
        char buf[4096];
        pollfd q{master, POLLIN, 0};
        if (::poll(&q, 1, 0) <= 0) break;
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        run.output.append(buf, static_cast<size_t>(n));
      }
      ::close(master);
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return run;
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

namespace {

// The length of the program's own sequence at `at` (which holds ESC), or 0.
size_t own_sequence(const std::string& out, size_t at) {
  static const char* const kFixed[] = {"\x1b[?25l", "\x1b[?25h", "\x1b[0m", "\x1b[2J", "\x1b[H"};
  for (const char* seq : kFixed) {
    std::string s(seq);
    if (out.compare(at, s.size(), s) == 0) return s.size();
  }
  // Cursor positioning: ESC [ row ; col H.
  size_t i = at;
  if (out.compare(i, 2, "\x1b[") != 0) return 0;
  i += 2;
  size_t digits = 0;
  while (i < out.size() && std::isdigit(static_cast<unsigned char>(out[i]))) ++i, ++digits;
  if (digits == 0 || i >= out.size() || out[i] != ';') return 0;
  ++i;
  digits = 0;
  while (i < out.size() && std::isdigit(static_cast<unsigned char>(out[i]))) ++i, ++digits;
  if (digits == 0 || i >= out.size() || out[i] != 'H') return 0;
  return i + 1 - at;
}

std::string describe(const std::string& out, size_t at) {
  char text[64];
  std::snprintf(text, sizeof text, "byte 0x%02X at %zu", static_cast<unsigned char>(out[at]), at);
  return text;
}

}  // namespace

TerminalBytes classify_terminal_output(const std::string& out) {
  TerminalBytes result;
  size_t i = 0;
  while (i < out.size()) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (c == 0x1b) {
      size_t n = own_sequence(out, i);
      if (n == 0) {
        result.stray.push_back(describe(out, i));
        ++i;
      } else {
        i += n;
      }
      continue;
    }
    if (c == 0x07) {
      ++result.bells;
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7f) {
      result.stray.push_back(describe(out, i));
      ++i;
      continue;
    }
    // C1 controls written as UTF-8 (U+0080 to U+009F), and raw bytes of
    // 0x80-0xFF that are no UTF-8 at all.
    if (c == 0xc2 && i + 1 < out.size()) {
      unsigned char d = static_cast<unsigned char>(out[i + 1]);
      if (d >= 0x80 && d <= 0x9f) result.stray.push_back(describe(out, i) + " (a C1 control)");
      i += 2;
      continue;
    }
    if (c >= 0x80) {
      size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
      bool valid = len != 0 && i + len <= out.size();
      for (size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(out[i + k]) & 0xc0) == 0x80;
      if (!valid) {
        result.stray.push_back(describe(out, i) + " (no UTF-8)");
        ++i;
      } else {
        i += len;
      }
      continue;
    }
    ++i;
  }
  const std::string shown = "\x1b[?25h";
  result.ends_with_cursor_shown =
      out.size() >= shown.size() && out.compare(out.size() - shown.size(), shown.size(), shown) == 0;
  return result;
}

}  // namespace veskorn::testing
