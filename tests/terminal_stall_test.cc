// The terminal never holds the run up: the built program on a pseudo-terminal
// whose reader stops reading (so that its buffer fills and every write finds
// no room), ended by SIGTERM while nothing is read, and stopped with Ctrl-Z
// (SIGTSTP) and continued.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/area.h"
#include "support/pty_run.h"
#include "support/temp_dir.h"
#include "support/tmux.h"

namespace veskorn {
namespace {

// A master list of `groups` entries for the one file there is, each with
// fourteen lines of description (before its file line), mostly of
// box-drawing characters, that differ from every other entry's, so
// that every frame redraws most of the list rows; then `missing` entries
// of files that are not there, each held for its beep.
testing::AreaFiles long_area(int groups, int missing) {
  std::uint32_t seed = 12345;
  auto text = [&](size_t n) {
    // Box-drawing characters take three bytes each on the terminal, so that
    // a frame is large and the terminal's buffer fills quickly whatever the
    // speed of the run.
    static const char kLetters[] = "\xb0\xb1\xb2\xb3\xc4\xc5\xcd\xce\xdb\xdc\xb0\xb1\xb2\xb3\xc4\xc5\xcd\xce\xdb\xdc ";
    std::string t;
    for (size_t i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      t += kLetters[(seed >> 16) % (sizeof kLetters - 1)];
    }
    return t;
  };
  std::string list;
  // The missing entries come spread among the others: a frame is drawn
  // before each beep, whatever the speed of the run.
  int next_missing = 0;
  for (int g = 0; g < groups; ++g) {
    for (int k = 0; k < 14; ++k) list += " " + text(76) + "\r\n";
    list += "A.ZIP  " + text(70) + "\r\n";
    if (next_missing < missing && g >= (next_missing + 1) * groups / (missing + 1)) {
      list += "GONE" + std::to_string(next_missing++) + ".ZIP  not there\r\n";
    }
  }
  while (next_missing < missing) list += "GONE" + std::to_string(next_missing++) + ".ZIP  not there\r\n";
  return {
      {"veskorn.cfg", "MS=AREA1\r\nFM=AREA2\r\nDI=files/\r\nAPPEND\r\n"},
      {"files/A.ZIP", "x"},
      {"AREA1.DIR", list},
      {"AREA2.DIR", "A.ZIP  here\r\n"},
  };
}

// What the terminal showed last of the cursor in out[from, to): +1 shown,
// -1 hidden, 0 neither.
int last_cursor_state(const std::string& out, size_t from, size_t to) {
  const std::string part = out.substr(from, to - from);
  const size_t shown = part.rfind("\x1b[?25h"), hidden = part.rfind("\x1b[?25l");
  if (shown == std::string::npos && hidden == std::string::npos) return 0;
  if (hidden == std::string::npos) return 1;
  if (shown == std::string::npos) return -1;
  return shown > hidden ? 1 : -1;
}

TEST(StalledTerminal, ARunWhoseTerminalIsNotReadEndsAsUsual) {
  const testing::AreaFiles area = long_area(20000, 12);
  testing::TempDir tmp;

  // The same run read throughout, for what it writes and leaves.
  const std::string read_dir = tmp / "read";
  testing::lay_out_area(read_dir, area);
  testing::PtyOptions read_options;
  read_options.timeout_s = 30;
  const testing::PtyRun read = testing::run_in_pty({VESKORN_BINARY, "veskorn.cfg"}, read_dir, read_options);
  ASSERT_TRUE(read.ran);
  ASSERT_EQ(read.status, 0);
  ASSERT_GT(read.output.size(), 32u * 1024) << "too little is drawn to fill the terminal's buffer";

  const std::string dir = tmp / "stalled";
  testing::lay_out_area(dir, area);
  testing::PtyOptions options;
  options.timeout_s = 30;
  options.watch = [](testing::PtyWatch& w) {
    if (!w.output->empty()) w.reading = false;  // from the first frame on
  };
  const testing::PtyRun stalled = testing::run_in_pty({VESKORN_BINARY, "veskorn.cfg"}, dir, options);
  ASSERT_TRUE(stalled.ran);
  EXPECT_EQ(stalled.status, 0);
  // Frames were dropped: the terminal's buffer holds less than the run drew.
  EXPECT_LT(stalled.output.size(), read.output.size());

  testing::AreaFiles left = testing::snapshot(dir), expected = testing::snapshot(read_dir);
  for (const char* list : {"AREA1.DIR", "AREA1.BAD", "AREA2.DIR"}) {
    ASSERT_TRUE(left.count(list)) << list;
    EXPECT_EQ(left.at(list), expected.at(list)) << list;
  }
}

TEST(StalledTerminal, SigtermEndsARunWhoseTerminalIsNotReadAtOnce) {
  struct Case {
    const char* what;
    double read_again_after_s;  // after the signal; < 0: only once the run is over
  };
  const Case cases[] = {{"read again shortly after the signal", 0.05}, {"not read until the end", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    const std::string dir = tmp / "area";
    testing::lay_out_area(dir, long_area(12000, 10));
    double stalled_at = -1, signalled_at = -1;
    testing::PtyOptions options;
    options.timeout_s = 30;
    options.watch = [&](testing::PtyWatch& w) {
      if (stalled_at < 0 && !w.output->empty()) {
        stalled_at = w.elapsed_s;
        w.reading = false;
      }
      // By then the long list is done and the run is in the beeps of the
      // missing entries, with the terminal's buffer long full.
      if (signalled_at < 0 && stalled_at >= 0 && w.elapsed_s > stalled_at + 2.5) {
        signalled_at = w.elapsed_s;
        ::kill(w.pid, SIGTERM);
      }
      if (signalled_at >= 0 && c.read_again_after_s >= 0 && w.elapsed_s > signalled_at + c.read_again_after_s) {
        w.reading = true;
      }
    };
    const testing::PtyRun run = testing::run_in_pty({VESKORN_BINARY, "veskorn.cfg"}, dir, options);
    ASSERT_TRUE(run.ran);
    ASSERT_GE(signalled_at, 0) << "the run ended before the signal";
    EXPECT_EQ(run.status, 128 + SIGTERM);
    EXPECT_LT(run.ended_s - signalled_at, 1.0) << "SIGTERM did not end the run at once";
    EXPECT_GT(run.output.size(), 16u * 1024) << "the terminal's buffer was not filled";
    if (c.read_again_after_s >= 0) {
      // The rest of the frame the terminal had taken in part came first, so
      // that no sequence is cut, then the cursor shown.
      const testing::TerminalBytes bytes = testing::classify_terminal_output(run.output);
      EXPECT_TRUE(bytes.ends_with_cursor_shown);
      EXPECT_EQ(bytes.stray, std::vector<std::string>{});
    }
    EXPECT_EQ(testing::snapshot(dir).at("AREA1.DIR"), long_area(12000, 10).at("AREA1.DIR"))
        << "a run ended early replaced its list";
  }
}

TEST(StalledTerminal, CtrlZShowsTheCursorAndTheContinuedRunIsDrawnAfresh) {
  testing::TempDir tmp;
  const std::string dir = tmp / "area";
  testing::lay_out_area(dir, long_area(10, 5));
  size_t at_signal = 0, at_stop = 0, at_continue = 0;
  bool grew_while_stopped = false;
  double stopped_at = -1;
  testing::PtyOptions options;
  options.own_process_group = true;
  options.timeout_s = 30;
  options.watch = [&](testing::PtyWatch& w) {
    const size_t bells = std::count(w.output->begin(), w.output->end(), '\x07');
    if (at_signal == 0 && bells >= 2) {
      at_signal = w.output->size();
      ::kill(w.pid, SIGTSTP);
    }
    if (at_signal != 0 && stopped_at < 0 && testing::process_stopped(w.pid)) stopped_at = w.elapsed_s;
    // What the run sent before it stopped has come by then.
    if (stopped_at >= 0 && at_stop == 0 && w.elapsed_s > stopped_at + 0.15) at_stop = w.output->size();
    if (at_stop != 0 && at_continue == 0) {
      if (w.output->size() != at_stop) grew_while_stopped = true;
      if (w.elapsed_s > stopped_at + 0.45) {
        at_continue = w.output->size();
        ::kill(w.pid, SIGCONT);
      }
    }
  };
  const testing::PtyRun run = testing::run_in_pty({VESKORN_BINARY, "veskorn.cfg"}, dir, options);
  ASSERT_TRUE(run.ran);
  ASSERT_GT(at_signal, 0u) << "no SIGTSTP was sent";
  ASSERT_GE(stopped_at, 0) << "the run did not stop";
  ASSERT_GT(at_continue, 0u);
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(grew_while_stopped);
  EXPECT_EQ(last_cursor_state(run.output, 0, at_signal), -1) << "the cursor was not hidden during the run";
  EXPECT_EQ(last_cursor_state(run.output, 0, at_stop), 1) << "the cursor was not shown before the stop";
  const std::string after = run.output.substr(at_continue);
  const size_t hidden = after.find("\x1b[?25l");
  ASSERT_NE(hidden, std::string::npos) << "the cursor was not hidden again";
  EXPECT_NE(after.find("\x1b[2J", hidden), std::string::npos) << "the screen was not drawn afresh";
  const testing::TerminalBytes bytes = testing::classify_terminal_output(run.output);
  EXPECT_TRUE(bytes.ends_with_cursor_shown);
  EXPECT_EQ(bytes.stray, std::vector<std::string>{});
}

TEST(StalledTerminal, ARunEndsWhileCtrlSHoldsItsTerminal) {
  if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
  testing::TempDir tmp;
  const std::string dir = tmp / "area";
  testing::lay_out_area(dir, long_area(2000, 3));
  bool held = false, ended_while_held = false;
  const testing::TmuxRun run = testing::run_in_tmux(
      {VESKORN_BINARY, "veskorn.cfg"}, dir, 30, [&](const testing::TmuxMoment& m) {
        if (!m.ended && !held && m.elapsed_s > 0.2) {
          m.send_keys("C-s");  // the terminal's output is stopped from the first beep on
          held = true;
        }
        if (m.ended && held) {
          ended_while_held = true;
          m.send_keys("C-q");
        }
      });
  ASSERT_TRUE(run.ran) << run.problem;
  EXPECT_TRUE(ended_while_held) << "the run ended before its terminal was stopped";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(testing::classify_terminal_output(run.sent).stray, std::vector<std::string>{});
  EXPECT_EQ(testing::snapshot(dir).at("AREA1.BAD"), "GONE0.ZIP  not there\r\nGONE1.ZIP  not there\r\nGONE2.ZIP  not there\r\n");
}

}  // namespace
}  // namespace veskorn
