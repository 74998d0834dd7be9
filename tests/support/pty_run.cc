/*
 * Starts a program on a new pseudo-terminal, collects what it sends there, and sorts such output
 * into expected sequences and stray bytes. run_in_pty forks the child, then loops over watch
 * callback, signal, poll and read until the child is reaped or the terminal reports its end. With
 * own_process_group the forked child becomes a small parent that runs the program as a job and
 * sends its pid back through a pipe, so signals go to the job while the exit status comes from the
 * parent. classify_terminal_output works on the collected text alone and needs no terminal.
 */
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
#include <string>

namespace veskorn::testing {

namespace {

// Runs argv in a process group of its own made the terminal's foreground,
// waits for it, and ends with its exit status (128 + signal when a signal
// ended it). Its pid goes to pid_pipe first.
[[noreturn]] void run_as_job(char* const* args, int pid_pipe, bool background) {
  ::signal(SIGTTOU, SIG_IGN);  // tcsetpgrp from the background
  // Either process may run first after the fork, so both set the group and the foreground: the job
  // needs them before it executes the program, the parent before it reports the pid. The job
  // restores SIGTTOU because an ignored signal stays ignored across execv.
  const pid_t job = ::fork();
  if (job == 0) {
    ::setpgid(0, 0);
    if (!background) ::tcsetpgrp(STDIN_FILENO, ::getpid());
    ::signal(SIGTTOU, SIG_DFL);
    ::execv(args[0], args);
    ::_exit(127);
  }
  if (job < 0) ::_exit(125);
  ::setpgid(job, job);
  if (!background) ::tcsetpgrp(STDIN_FILENO, job);
  // Sent only once the group and foreground are set, so whoever reads the pid can signal a job
  // that is already in place.
  if (::write(pid_pipe, &job, sizeof job) != static_cast<ssize_t>(sizeof job)) ::_exit(125);
  int status = 0;
  while (::waitpid(job, &status, 0) < 0) {
    if (errno != EINTR) ::_exit(125);
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

bool process_stopped(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f == nullptr) return false;
  char text[512] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  // pid (name) state ...: the name may hold spaces and parentheses.
  const std::string stat(text, n);
  const size_t close = stat.rfind(')');
  // The state letter stands two places after the last parenthesis: in "42 (a) b) T 1" that is at
  // index 8, so index 10 holds 'T'. 't' is a stop under a tracer.
  return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'T' || stat[close + 2] == 't');
}

// A failure while setting up the pipe, the terminals or the fork leaves ran false. A program that
// cannot be executed still counts as run, with status 127; 126 means that the directory or
// standard error could not be set up.
PtyRun run_in_pty(const std::vector<std::string>& argv, const std::string& cwd, const PtyOptions& options) {
  PtyRun run;
  termios raw{};
  ::cfmakeraw(&raw);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.cols);
  int pid_pipe[2] = {-1, -1};
  // Close-on-exec keeps the pipe out of the program, which would otherwise hold its write end
  // open.
  if (options.own_process_group && ::pipe2(pid_pipe, O_CLOEXEC) != 0) return run;
  int other_master = -1, other_slave = -1;
  if (options.stderr_other_terminal && ::openpty(&other_master, &other_slave, nullptr, &raw, &size) != 0) return run;
  int master = -1;
  // The child becomes a session leader with the new terminal as its controlling terminal and as
  // descriptors 0, 1 and 2.
  pid_t pid = ::forkpty(&master, nullptr, &raw, &size);
  if (pid < 0) return run;
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    // Opened after the chdir, so a relative path is taken from cwd.
    if (!options.stderr_path.empty()) {
      const int err = ::open(options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err < 0 || ::dup2(err, 2) < 0) ::_exit(126);
      ::close(err);
    }
    if (options.stderr_other_terminal) {
      if (::dup2(other_slave, 2) < 0) ::_exit(126);
      ::close(other_slave);
      ::close(other_master);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (options.own_process_group) run_as_job(args.data(), pid_pipe[1], options.background);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  if (other_slave >= 0) ::close(other_slave);
  // What came on the second terminal, once the program has ended.
  auto read_other = [&] {
    if (other_master < 0) return;
    for (;;) {
      char buf[4096];
      pollfd q{other_master, POLLIN, 0};
      // The zero timeout takes what is already buffered and never waits for more.
      if (::poll(&q, 1, 0) <= 0) break;
      ssize_t n = ::read(other_master, buf, sizeof buf);
      if (n <= 0) break;
      run.other_terminal.append(buf, static_cast<size_t>(n));
    }
    ::close(other_master);
    other_master = -1;
  };
  pid_t program = pid;
  if (options.own_process_group) {
    ::close(pid_pipe[1]);
    // Blocks until the pid arrives. This process has closed its own write end, so if the child
    // exits without writing, the read returns 0 instead of hanging.
    if (::read(pid_pipe[0], &program, sizeof program) != static_cast<ssize_t>(sizeof program)) program = -1;
    ::close(pid_pipe[0]);
    // Without a pid there is nothing to watch or signal, so the child is killed and reaped, and
    // ran stays false.
    if (program < 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      ::close(master);
      return run;
    }
  }
  run.ran = true;
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  PtyWatch watch;
  watch.pid = program;
  // A pointer to the growing string, so each call of the watch sees the output up to the latest
  // read.
  watch.output = &run.output;
  bool killed = false;
  for (;;) {
    if (options.watch) {
      watch.elapsed_s = elapsed();
      options.watch(watch);
    }
    // Both thresholds must be met, and signalled keeps it to one signal. Output arrives in blocks
    // of up to 4096 bytes, so more than signal_after may have come by then; output_at_signal
    // records the real amount.
    if (options.signal != 0 && !run.signalled && run.output.size() >= options.signal_after &&
        std::count(run.output.begin(), run.output.end(), '\x07') >= options.signal_after_bells) {
      run.output_at_signal = run.output.size();
      ::kill(program, options.signal);
      run.signalled = true;
    }
    // With no events requested, waiting output does not wake the poll, and the loop goes on to the
    // timeout and exit checks below.
    pollfd p{master, static_cast<short>(watch.reading ? POLLIN : 0), 0};
    int r = ::poll(&p, 1, watch.reading ? 50 : 10);
    if (r > 0 && watch.reading) {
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
    // With own_process_group, pid is only the small parent, so the program needs a kill of its
    // own. The loop then carries on until the child is reaped, which gives status 137 (128 + 9) if
    // the kill ended it.
    if (elapsed() > options.timeout_s && !killed) {
      ::kill(pid, SIGKILL);
      if (program != pid) ::kill(program, SIGKILL);
      killed = true;
    }
    // A program that keeps the terminal open after the child ended is not
    // waited for.
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      run.ended_s = elapsed();
      // Whatever is still buffered on the master.
      for (;;) {
        char buf[4096];
        pollfd q{master, POLLIN, 0};
        // The child has been reaped, so what it wrote is already buffered. Another process may
        // still hold the terminal open and no end would come, so 50 ms of silence ends the
        // reading.
        if (::poll(&q, 1, 50) <= 0) break;
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        run.output.append(buf, static_cast<size_t>(n));
      }
      ::close(master);
      read_other();
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return run;
    }
  }
  // Reached when reading or polling the terminal ended the loop; the child may not have been
  // reaped yet, so this wait blocks.
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.ended_s = elapsed();
  ::close(master);
  read_other();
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
  // For ESC "[12;5H" at offset 0, i stops at the 'H' at index 6 and the length is 7. Both numbers
  // are required, so ESC "[5H" gives 0.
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
        // Only the ESC is reported and skipped; the rest is scanned as ordinary text, so ESC
        // "[31m" makes one stray entry, not five.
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
    // Line feed, carriage return and tab fall in here too and are reported.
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
      // The lead byte gives the length: 0xE2 0x94 0x80 is taken as three bytes. A continuation
      // byte without a lead (0x80 to 0xBF) gets 0 and is reported. After a failure only one byte
      // is skipped, so the following bytes are judged on their own.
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
