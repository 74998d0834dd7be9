/*
 * Finds tmux on the PATH, starts a private server with a temporary configuration and lets a shell
 * script in its pane run the program once the pane's size is confirmed and its output is being
 * recorded. The two sides talk through files in a temporary directory: "go" releases the program,
 * "status" tells that it has ended. Between the two the caller's callback is told at each poll and
 * may send keys. Then the exit status, both output files, the settled screen, the cursor and the
 * recorded bytes are gathered; a failure on the way returns early with ran false and problem set.
 */
#include "support/tmux.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace veskorn::testing {
namespace {

constexpr int kRows = 25;
constexpr int kCols = 80;

std::string find_tmux() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty entry in PATH stands for the current directory, so "/a::/b" also tries "./tmux".
    const std::string candidate = (dir.empty() ? "." : dir) + "/tmux";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// A single-quoted shell word: every byte but the quote itself stands as it is.
std::string shell_word(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the word is closed, an escaped quote added
      // and the word opened again: it's becomes 'it'\''s'.
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class Server {
 public:
  Server(std::string tmux, std::string socket, std::string conf)
      : tmux_(std::move(tmux)), socket_(std::move(socket)), conf_(std::move(conf)) {}
  // Ends the waiting script too, on the early returns of run_in_tmux as well as the last.
  ~Server() { command({"kill-server"}); }

  RunResult command(const std::vector<std::string>& args) const {
    // -L keeps this server apart from the user's own and -f keeps the user's configuration out;
    // the UTF-8 locale lets tmux handle the glyphs as UTF-8.
    std::vector<std::string> argv = {"/usr/bin/env", "LC_ALL=C.UTF-8", tmux_, "-L", socket_, "-f", conf_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, "/");
  }

 private:
  std::string tmux_, socket_, conf_;
};

std::string trim_end(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
  return s;
}

}  // namespace

bool tmux_available() { return !find_tmux().empty(); }

TmuxRun run_in_tmux(const std::vector<std::string>& argv, const std::string& cwd, double timeout_s,
                    const std::function<void(const TmuxMoment&)>& during) {
  TmuxRun result;
  const std::string tmux = find_tmux();
  if (tmux.empty()) {
    result.problem = "tmux is not installed";
    return result;
  }
  TempDir work;
  static std::atomic<int> counter{0};
  // The process id separates test programs that run side by side, the counter the runs within one.
  const std::string socket = "veskorn-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  const std::string conf = work.write("tmux.conf",
                                      "set -g status off\n"
                                      "set -g default-size 80x25\n"
                                      "set -g remain-on-exit off\n"
                                      "set -g history-limit 0\n");
  const std::string go = work / "go";
  // The script writes the status under a .tmp name and renames it to this one, so once the file
  // exists its content is complete.
  const std::string status_file = work / "status";
  std::string command;
  for (const auto& a : argv) command += (command.empty() ? "" : " ") + shell_word(a);
  // The script waits for the go file, so nothing runs before the window is
  // known to be 80x25 with no status line.
  const std::string script = work.write(
      "pane.sh", "while [ ! -e " + shell_word(go) + " ]; do sleep 0.02; done\n" + "cd " + shell_word(cwd) +
                     " || exit 1\n" + command + " >" + shell_word(work / "out") + " 2>" + shell_word(work / "err") +
                     "\n" + "echo $? >" + shell_word(status_file + ".tmp") + "\n" + "mv " +
                     shell_word(status_file + ".tmp") + " " + shell_word(status_file) + "\n" + "exec sleep 100000\n");

  // Declared after work, so it is destroyed first: the server is gone before the directory its
  // script uses.
  Server server(tmux, socket, conf);
  const RunResult started =
      server.command({"new-session", "-d", "-s", "v", "-x", std::to_string(kCols), "-y", std::to_string(kRows), "/bin/sh", script});
  if (started.status != 0) {
    result.problem = "tmux new-session failed: " + started.err;
    return result;
  }
  const RunResult size = server.command({"display-message", "-p", "-t", "v", "#{pane_width}x#{pane_height} #{status}"});
  if (trim_end(size.out) != "80x25 off") {
    result.problem = "tmux pane is not 80x25 without a status line: " + size.out;
    return result;
  }
  const std::string sent_file = work / "sent";
  const std::string pipe = "cat >" + shell_word(sent_file);
  if (server.command({"pipe-pane", "-o", "-t", "v", pipe}).status != 0) {
    result.problem = "tmux pipe-pane failed";
    return result;
  }
  // The recording has begun once its file exists.
  for (int tries = 0; tries < 100 && ::access(sent_file.c_str(), F_OK) != 0; ++tries) sleep_ms(10);
  write_file(go, "");

  const auto let_go = std::chrono::steady_clock::now();
  const auto deadline = let_go + std::chrono::duration<double>(timeout_s);
  TmuxMoment moment;
  // Refers to the local server, so a callback must not keep send_keys beyond this run.
  moment.send_keys = [&](const std::string& key) { server.command({"send-keys", "-t", "v", key}); };
  auto tell = [&](bool ended) {
    if (!during) return;
    moment.elapsed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - let_go).count();
    moment.ended = ended;
    during(moment);
  };
  // A script that stops early, as when cwd cannot be entered, writes no status; then the deadline
  // ends this loop.
  while (::access(status_file.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      result.problem = "the program did not end in time";
      return result;
    }
    tell(false);
    sleep_ms(20);
  }
  // Told before the capture, so that a test that stopped the output with C-s can let it flow
  // again.
  tell(true);
  result.status = std::atoi(read_file(status_file).c_str());
  result.out = read_file(work / "out");
  result.err = read_file(work / "err");

  // tmux reads the pane's output on its own time: capture until two
  // captures a little apart agree.
  std::string screen, cursor;
  // The first round has nothing to agree with, so at least two captures are made. An empty capture
  // does not count as agreement; after 40 rounds the last capture stands.
  for (int tries = 0; tries < 40; ++tries) {
    sleep_ms(50);
    const std::string now = server.command({"capture-pane", "-p", "-t", "v"}).out;
    const std::string where = server.command({"display-message", "-p", "-t", "v", "#{cursor_x} #{cursor_y}"}).out;
    if (now == screen && where == cursor && !now.empty()) break;
    screen = now;
    cursor = where;
  }
  result.sent = read_file(sent_file);
  std::stringstream lines(screen);
  std::string line;
  while (std::getline(lines, line)) result.rows.push_back(trim_end(line));
  result.rows.resize(kRows);
  // tmux counts from 0 and the result from 1: "0 24" gives column 1, row 25. An empty reply leaves
  // both at -1, so the result says 0.
  int x = -1, y = -1;
  std::stringstream(cursor) >> x >> y;
  result.cursor_col = x + 1;
  result.cursor_row = y + 1;
  result.ran = true;
  return result;
}

}  // namespace veskorn::testing
