// The presentation of the screen on the controlling terminal: the bytes sent
// to the fake terminal of FaultEnv are played on a small terminal model that
// knows only the sequences the program is allowed to send, and compared with
// the screen model.
#include "console/terminal.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "console/screen.h"
#include "console/terminal_signals.h"
#include "support/fault_env.h"
#include "support/screen_rows.h"
#include "support/temp_dir.h"
#include "support/whole_run.h"

namespace veskorn {
namespace {

using testing::row_text;

// A terminal that understands cursor positioning, clear, attribute reset,
// cursor show/hide and BEL. Anything else below 0x20, 0x7F, an unknown
// sequence, or a glyph written outside its size is recorded as a fault.
class TerminalModel {
 public:
  // Cells start as "?", so one that was neither cleared nor written does not pass for a blank.
  TerminalModel(int rows, int cols)
      : rows_(rows), cols_(cols), cells_(static_cast<size_t>(rows * cols), "?") {}

  // Plays the bytes from the state earlier calls left, so output can be fed in pieces as long as
  // no character or sequence is split between two calls. Faults are collected rather than thrown;
  // a test compares the list with an empty one.
  void feed(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      const unsigned char b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1b) {
        i = sequence(bytes, i);
      } else if (b == 0x07) {
        ++bells;
        ++i;
      } else if (b < 0x20 || b == 0x7f) {
        faults.push_back("control byte " + std::to_string(b));
        ++i;
      } else {
        // The lead byte gives the length: 0xe2 begins a character of three bytes, 0xc2 one of two.
        // The whole character takes one cell.
        const size_t n = b < 0x80 ? 1 : b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
        glyph(bytes.substr(i, n));
        i += n;
      }
    }
  }

  // Rows and columns count from 1: with 80 columns, at(2, 1) reads cells_[80]. The range is not
  // checked, so callers must stay within the model's size.
  const std::string& at(int row, int col) const { return cells_[static_cast<size_t>((row - 1) * cols_ + col - 1)]; }

  std::vector<std::string> faults;
  int bells = 0;
  int clears = 0;
  bool cursor_visible = true;
  int row = 1;
  int col = 1;

 private:
  // Plays the sequence that begins at i and returns the index of the byte after it. A lone ESC
  // uses up one byte and what follows is played as text; a sequence cut off by the end of the
  // output is a fault, which is how a half-sent frame is noticed.
  size_t sequence(const std::string& bytes, size_t i) {
    if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
      faults.push_back("lone ESC");
      return i + 1;
    }
    size_t j = i + 2;
    std::string params;
    while (j < bytes.size() && (isdigit(static_cast<unsigned char>(bytes[j])) || bytes[j] == ';' || bytes[j] == '?'))
      params += bytes[j++];
    if (j >= bytes.size()) {
      faults.push_back("unfinished sequence");
      return j;
    }
    const char final = bytes[j];
    // Without parameters the cursor goes to 1,1; otherwise both numbers are needed, so "7;4" is
    // row 7, column 4 and "7" alone is a fault. A position outside the model is accepted here and
    // becomes a fault when a glyph is written there.
    if (final == 'H') {
      int r = 1, c = 1;
      if (!params.empty() && sscanf(params.c_str(), "%d;%d", &r, &c) != 2) faults.push_back("bad CUP " + params);
      row = r;
      col = c;
    } else if (final == 'J' && params == "2") {
      // Clearing leaves the cursor where it was, as on a real terminal.
      ++clears;
      for (auto& cell : cells_) cell = " ";
    } else if (final == 'm' && (params == "0" || params.empty())) {
    } else if (final == 'l' && params == "?25") {
      cursor_visible = false;
    } else if (final == 'h' && params == "?25") {
      cursor_visible = true;
    } else {
      faults.push_back("unknown sequence " + params + final);
    }
    return j + 1;
  }

  void glyph(const std::string& g) {
    // The model does not wrap: after a glyph in the last column col is cols_ + 1, and another
    // glyph without a new positioning is a fault. The program therefore has to position the cursor
    // for each row it draws.
    if (row < 1 || row > rows_ || col < 1 || col > cols_) {
      faults.push_back("glyph outside the terminal at " + std::to_string(row) + "," + std::to_string(col));
    } else {
      cells_[static_cast<size_t>((row - 1) * cols_ + col - 1)] = g;
    }
    ++col;  // a write in the last column only leaves the terminal about to wrap
  }

  int rows_, cols_;
  std::vector<std::string> cells_;
};

// Encodes code points up to U+FFFF, enough for the glyphs here: U+00B6 gives c2 b6 and U+263A
// gives e2 98 ba.
std::string utf8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xc0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    s += static_cast<char>(0xe0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (cp & 0x3f));
  }
  return s;
}

// The glyph each code should show, from sources independent of the program's
// table: the system's IBM437 converter for 0x80-0xFF, the code page's symbol
// list for 0x01-0x1F.
std::vector<std::string> expected_glyphs() {
  // The list begins with code 1, hence the index c - 1 below: ESC, code 27, takes entry 26,
  // U+2190, the left arrow.
  static const char32_t kLow[31] = {0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8,
                                    0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA,
                                    0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191,
                                    0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
  std::vector<std::string> g(256);
  // Code 0 is expected to look like a space.
  g[0] = " ";
  for (int c = 1; c < 0x20; ++c) g[c] = utf8(kLow[c - 1]);
  for (int c = 0x20; c < 0x7f; ++c) g[c] = std::string(1, static_cast<char>(c));
  g[0x7f] = utf8(0x2302);
  iconv_t cd = iconv_open("UTF-8", "IBM437");
  // The empty result tells the callers that the system lacks the converter; they check for it
  // before they index by code.
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  for (int c = 0x80; c < 0x100; ++c) {
    char in = static_cast<char>(c);
    char out[8] = {};
    char* inp = &in;
    char* outp = out;
    size_t inleft = 1, outleft = sizeof out;
    iconv(cd, &inp, &inleft, &outp, &outleft);
    // iconv lowers outleft by what it wrote, so the difference is the glyph's length in bytes: two
    // for 0xff, which becomes c2 a0.
    g[c] = std::string(out, sizeof out - outleft);
  }
  iconv_close(cd);
  return g;
}

// Compares the top left rows x cols part of the screen model with the terminal, so a smaller
// terminal can be checked too. The first cell that differs ends the comparison, but an ASSERT
// leaves just this function: the calling test goes on.
void expect_terminal_shows_model(const TerminalModel& tm, const Screen& screen, int rows, int cols) {
  const auto glyphs = expected_glyphs();
  ASSERT_FALSE(glyphs.empty()) << "no IBM437 converter";
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c)
      ASSERT_EQ(tm.at(r, c), glyphs[screen.cell(r, c)]) << "row " << r << " column " << c << " code "
                                                         << static_cast<int>(screen.cell(r, c));
}

std::string every_code() {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  return all;
}

TEST(TerminalGlyphs, TableMatchesCodePage437) {
  const auto glyphs = expected_glyphs();
  ASSERT_EQ(glyphs.size(), 256u);
  for (int c = 0; c < 256; ++c) EXPECT_EQ(cp437_utf8(static_cast<unsigned char>(c)), glyphs[c]) << "code " << c;
  // Checked against a literal as well: the last code is a no-break space, which looks like the
  // plain one but has other bytes.
  EXPECT_STREQ(cp437_utf8(0xff), "\xc2\xa0");
}

// Standard error keeps the bytes of a name but its controls; the dry run's
// report on a terminal shows every byte as on the screen.
TEST(TerminalGlyphs, AppendedTextShowsTheChosenBytesAsGlyphs) {
  struct Case {
    std::string text;
    Glyphs which;
    std::string shown;
  };
  // With kControlBytes, 0x1b and 0x7f become glyphs while c3 a9 and a lone e9 pass unchanged; with
  // kEveryByte the same e9 becomes a Theta. The text with a NUL is built with its length, as a
  // plain literal would end at the NUL.
  const Case cases[] = {
      {"A\x1b[2J\x7f", Glyphs::kControlBytes, "A\xe2\x86\x90[2J\xe2\x8c\x82"},
      {std::string("a\0b", 3), Glyphs::kControlBytes, "a b"},
      {"\xc3\xa9t\xe9", Glyphs::kControlBytes, "\xc3\xa9t\xe9"},
      {"\x01\xe9", Glyphs::kEveryByte, "\xe2\x98\xba\xce\x98"},
      {"plain", Glyphs::kEveryByte, "plain"},
  };
  for (const Case& c : cases) {
    // Begins with some text, so that replacing out instead of appending to it would be noticed.
    std::string out = "> ";
    append_glyphs(out, c.text, c.which);
    EXPECT_EQ(out, "> " + c.shown) << c.text;
  }
}

// The screen drawn on a terminal of 80x25 (the test double's), with a
// clock that moves only when told.
class DrawnTerminal : public ::testing::Test {
 protected:
  DrawnTerminal() {
    env.use_fake_clock(timespec{1000, 0});
    env.give_terminal();
    screen.set_display(&terminal);
  }
  // The order of these members matters: screen refers to env and terminal to both, so env must be
  // built first and destroyed last.
  FaultEnv env;
  Screen screen{env};
  Terminal terminal{env, screen};
};

TEST_F(DrawnTerminal, EveryCodeShowsItsGlyphAndNoDataByteIsAControl) {
  ASSERT_TRUE(terminal.start());
  screen.locate(3, 1);
  screen.print(every_code());
  // Sent raw, these bytes would clear, colour, retitle or reset a terminal, and the model would
  // report a second clear, a bell or a fault. The literal is split before the c, which \x1b would
  // otherwise take as one more hex digit.
  screen.print("\x1b[2J\x1b[31m\x1b]0;title\x07\x1b" "c\r\n\t\b");
  screen.locate(25, 1);
  screen.print(every_code().substr(0, 80));
  // The clock stands still in this test, so the printed text waits for a frame that does not come
  // due; finish() sends it.
  terminal.finish();

  TerminalModel tm(25, 80);
  tm.feed(env.terminal_output());
  EXPECT_EQ(tm.faults, std::vector<std::string>{});
  EXPECT_EQ(tm.bells, 0);  // the BEL of the data is a glyph
  EXPECT_EQ(tm.clears, 1);
  expect_terminal_shows_model(tm, screen, 25, 80);
  EXPECT_EQ(env.stderr_output(), "");
}

TEST_F(DrawnTerminal, StartHidesTheCursorAndClearsFinishShowsItAtTheModelsCursor) {
  ASSERT_TRUE(terminal.start());
  // A reference to the growing output, so the later checks on out see what is drawn after this
  // line.
  const std::string& out = env.terminal_output();
  // rfind with position 0 can match at the very start alone, so this asks whether the output
  // begins with the sequence.
  ASSERT_EQ(out.rfind("\x1b[?25l", 0), 0u) << "the cursor is hidden first";
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  screen.locate(7, 1);
  screen.print("Opening X for configuration info.");
  screen.new_line();
  screen.locate(12, 34);
  terminal.finish();
  EXPECT_FALSE(terminal.drawing());

  TerminalModel tm(25, 80);
  tm.feed(out);
  EXPECT_EQ(tm.faults, std::vector<std::string>{});
  EXPECT_TRUE(tm.cursor_visible);
  EXPECT_EQ(tm.row, 12);
  EXPECT_EQ(tm.col, 34);
  EXPECT_EQ(tm.clears, 1) << "the screen is not cleared at the end";
  expect_terminal_shows_model(tm, screen, 25, 80);
  EXPECT_TRUE(out.ends_with("\x1b[?25h"));

  // Nothing more is drawn after the end.
  const size_t sent = out.size();
  // The screen still has the terminal as its display here; it is the finished terminal that must
  // stay silent.
  screen.print("late");
  screen.beep();
  EXPECT_EQ(out.size(), sent);
}

TEST_F(DrawnTerminal, AnEndWithADeferredScrollLeavesTheTerminalAboutToWrap) {
  ASSERT_TRUE(terminal.start());
  // The ten characters of "Error 53 !" fill columns 71 to 80, so the cursor has no next column and
  // the scroll stays deferred. Ending with a plain positioning on column 80 would leave the
  // terminal in another state than the screen model.
  screen.locate(24, 71);
  screen.print("Error 53 !");
  ASSERT_TRUE(screen.scroll_deferred());
  terminal.finish();
  TerminalModel tm(25, 80);
  tm.feed(env.terminal_output());
  EXPECT_EQ(tm.faults, std::vector<std::string>{});
  // The last cell was sent again: the cursor stands past column 80 of row 24.
  EXPECT_EQ(tm.row, 24);
  EXPECT_EQ(tm.col, 81);
  EXPECT_TRUE(tm.cursor_visible);
  expect_terminal_shows_model(tm, screen, 25, 80);
}

TEST_F(DrawnTerminal, ChangesWithinAFrameTimeAreBatchedIntoOneFrame) {
  ASSERT_TRUE(terminal.start());
  const std::string& out = env.terminal_output();
  const size_t after_start = out.size();
  for (int i = 0; i < 200; ++i) {
    screen.locate(21, 1);
    screen.print("ENTRY" + std::to_string(i) + ".ZIP" + Screen::spaces(26));
    env.advance_ns(100'000);  // 0.1 ms per entry: 20 ms in all
  }
  EXPECT_EQ(out.size(), after_start) << "no frame before 30 ms have passed";
  // Moving the clock makes a frame due but draws nothing by itself; the next print does.
  env.advance_ns(Terminal::kFrameNs);
  screen.locate(22, 1);
  screen.print("Checked ");
  const size_t after_frame = out.size();
  EXPECT_GT(after_frame, after_start);
  // One frame: one positioning per changed run of cells (rows 21 and 22).
  const std::string frame = out.substr(after_start);
  // Each positioning begins with ESC [, and so would a reset, a clear or a cursor change. A count
  // of two therefore also shows that the frame holds none of those, and that the 200 texts printed
  // on row 21 went out as one.
  size_t moves = 0;
  for (size_t p = frame.find("\x1b["); p != std::string::npos; p = frame.find("\x1b[", p + 1)) ++moves;
  EXPECT_EQ(moves, 2u) << frame;
  TerminalModel tm(25, 80);
  tm.feed(out);
  expect_terminal_shows_model(tm, screen, 25, 80);

  // A bell always draws what is pending first, then rings.
  screen.locate(23, 1);
  screen.print("MISSING.ZIP Not found!");
  // The clock has not moved since the last frame, so this text is still pending when the beep asks
  // for it.
  EXPECT_EQ(out.size(), after_frame);
  screen.beep();
  EXPECT_TRUE(out.ends_with("\x07"));
  TerminalModel tm2(25, 80);
  tm2.feed(out);
  EXPECT_EQ(tm2.bells, 1);
  EXPECT_EQ(tm2.at(23, 1), "M");
  // The clock was otherwise moved by advance_ns, so the slept time is the hold of this one beep.
  EXPECT_EQ(env.slept_ns(), Screen::kBeepHoldNs);
}

TEST(TerminalDrawing, NothingIsDrawnFromTheBackgroundAndAllIsRedrawnInTheForeground) {
  FaultEnv env;
  env.use_fake_clock(timespec{1000, 0});
  env.give_terminal();
  env.set_foreground(false);
  Screen screen(env);
  Terminal terminal(env, screen);
  screen.set_display(&terminal);
  // start() succeeds in the background as well: the terminal is there, but nothing may be written
  // to it yet.
  ASSERT_TRUE(terminal.start());
  screen.print("background");
  env.advance_ns(Terminal::kFrameNs);
  screen.new_line();
  screen.beep();
  EXPECT_EQ(env.terminal_output(), "") << "not even the bell";
  EXPECT_EQ(env.slept_ns(), 0) << "nothing drawn: nobody hears it, and the run is not held";

  env.set_foreground(true);
  env.advance_ns(Terminal::kFrameNs);
  screen.print("foreground");
  TerminalModel tm(25, 80);
  tm.feed(env.terminal_output());
  // The first foreground frame clears once and must bring the text printed in the background too,
  // since the comparison covers all cells.
  EXPECT_EQ(tm.clears, 1);
  EXPECT_FALSE(tm.cursor_visible);
  expect_terminal_shows_model(tm, screen, 25, 80);

  // Sent to the background again, then back: the terminal is drawn whole anew.
  env.set_foreground(false);
  // The frame due here falls in the background, where another program may write to the terminal.
  // Back in front, sending just the changed cell would not do: a clear is expected after sent.
  env.advance_ns(Terminal::kFrameNs);
  screen.print("x");
  const size_t sent = env.terminal_output().size();
  env.set_foreground(true);
  terminal.finish();
  EXPECT_NE(env.terminal_output().find("\x1b[2J", sent), std::string::npos);
  TerminalModel tm2(25, 80);
  tm2.feed(env.terminal_output());
  expect_terminal_shows_model(tm2, screen, 25, 80);
}

TEST(TerminalDrawing, ASmallerTerminalShowsThePartThatFits) {
  struct Case {
    int rows;
    int cols;
  };
  const Case cases[] = {{24, 80}, {20, 60}, {25, 79}, {5, 10}};
  for (const auto& c : cases) {
    FaultEnv env;
    env.use_fake_clock(timespec{1000, 0});
    env.give_terminal(c.rows, c.cols);
    Screen screen(env);
    Terminal terminal(env, screen);
    screen.set_display(&terminal);
    ASSERT_TRUE(terminal.start());
    for (int r = 1; r <= 25; ++r) {
      screen.locate(r, 1);
      // Each row starts seven codes after the one above, so a row drawn in the wrong place is
      // noticed. Row 25 starts at code 175 and ends at 254, still within the 256 codes.
      screen.print(every_code().substr(static_cast<size_t>(r) * 7, 80));
    }
    // This position lies outside each of the smaller terminals. The end must bring the cursor to
    // the last row and column there are: 20,60 on the 20x60 one.
    screen.locate(25, 80);
    terminal.finish();
    TerminalModel tm(c.rows, c.cols);
    tm.feed(env.terminal_output());
    const std::string where = std::to_string(c.rows) + "x" + std::to_string(c.cols);
    EXPECT_EQ(tm.faults, std::vector<std::string>{}) << where;
    expect_terminal_shows_model(tm, screen, c.rows, c.cols);
    EXPECT_EQ(tm.row, c.rows) << where;
    EXPECT_EQ(tm.col, c.cols) << where;
  }
}

// A terminal whose writes fail from the nth on, as when it goes away.
class VanishingTerminalEnv : public FaultEnv {
 public:
  // Failed tries are counted as well, so a test can tell from writes_seen whether a write was
  // tried again. With good_writes at 1 the first write succeeds and the second returns the
  // negative error number.
  ssize_t terminal_write(int fd, const void* buf, size_t n) override {
    if (++writes_seen > good_writes) return -EIO;
    return FaultEnv::terminal_write(fd, buf, n);
  }
  int good_writes = 1;
  int writes_seen = 0;
};

TEST(TerminalDrawing, AFailedWriteStopsTheDrawingAndTheRunGoesOn) {
  VanishingTerminalEnv env;
  env.use_fake_clock(timespec{1000, 0});
  env.give_terminal();
  Screen screen(env);
  Terminal terminal(env, screen);
  screen.set_display(&terminal);
  // Uses up the one write that succeeds.
  ASSERT_TRUE(terminal.start());
  env.advance_ns(Terminal::kFrameNs);
  screen.print("lost");  // this frame's write fails
  EXPECT_FALSE(terminal.drawing());
  const int tries = env.writes_seen;
  env.advance_ns(Terminal::kFrameNs);
  screen.print("more");
  screen.beep();
  terminal.finish();
  EXPECT_EQ(env.writes_seen, tries) << "no write is tried once the terminal is gone";
  EXPECT_EQ(env.slept_ns(), 0) << "a beep on a terminal that has gone holds nothing";
  // The screen model does not depend on the terminal: both texts stand on row 1 although neither
  // was shown.
  EXPECT_EQ(row_text(screen, 1).substr(0, 8), "lostmore");
}

// A whole run over missing files, not quiet: each beep holds the run 0.44 s
// while the screen is drawn, and takes no time when nothing is drawn (no
// terminal, a run in the background, a terminal gone); the bell goes out
// only while drawn. The log is the same either way.
TEST(TerminalBeep, AWholeRunIsHeldOnlyWhileItsScreenIsDrawn) {
  struct Case {
    const char* name;
    bool terminal;
    bool foreground;
    int good_writes;  // terminal writes that succeed before it goes away
    bool quiet;
    long holds;
  };
  // The master list's opening beep and one for each of its 3 missing files.
  const Case cases[] = {
      {"drawn", true, true, 1000000, false, 4},
      {"drawn, quiet", true, true, 1000000, true, 0},
      {"no terminal", false, true, 0, false, 0},
      {"in the background", true, false, 1000000, false, 0},
      {"a terminal gone after its first frame", true, true, 1, false, 0},
  };
  std::string first_log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    dir.write("lists/M.DIR", testing::crlf({"A.ZIP here", "B.ZIP gone", "C.ZIP gone", "D.ZIP gone"}));
    dir.write("files/A.ZIP", "x");
    const std::string config =
        dir.write("V.CFG", testing::crlf({"MS=" + dir.path() + "/lists/M", "DI=" + dir.path() + "/files/", "OVE",
                                          c.quiet ? "QUIET" : "' loud", "LOG=" + dir.path() + "/run.log"}));
    VanishingTerminalEnv env;
    env.good_writes = c.good_writes;
    env.use_fake_clock(timespec{1000, 0});
    if (c.terminal) env.give_terminal();
    env.set_foreground(c.foreground);
    EXPECT_EQ(testing::run_in_process(env, {config}), 0);
    EXPECT_EQ(env.sleeps(), c.holds);
    // The number of sleeps and their sum are both checked, so neither a hold of the wrong length
    // nor an extra short sleep passes: the drawn run sleeps four times 0.44 s, 1.76 s in all.
    EXPECT_EQ(env.slept_ns(), c.holds * Screen::kBeepHoldNs);
    const std::string& out = env.terminal_output();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\x07'), c.holds) << "a bell for each hold, none elsewhere";
    std::string log = testing::normalise_log(dir.read("run.log"));
    // Each case has its own temporary directory, whose path stands in the log; with "@" in its
    // place the logs of two cases can be equal.
    for (size_t at; (at = log.find(dir.path())) != std::string::npos;) log.replace(at, dir.path().size(), "@");
    // The first case's log is the measure for those after it.
    if (first_log.empty()) first_log = log;
    EXPECT_EQ(log, first_log);
  }
}

// The bytes of the terminal's output from `from` on that position the
// cursor at the start of each row: which rows a frame sent whole.
std::vector<int> rows_sent_whole(const std::string& out, size_t from) {
  std::vector<int> rows;
  for (int r = 1; r <= Screen::kRows; ++r) {
    // The bracket right before the number keeps row 1 from being found in the positioning of row
    // 11 or 21.
    if (out.find("\x1b[" + std::to_string(r) + ";1H", from) != std::string::npos) rows.push_back(r);
  }
  return rows;
}

TEST(TerminalStall, AFrameTakenInPartIsFinishedBeforeAnythingElse) {
  // The frame is cut after every number of bytes in turn: in a glyph, in a
  // cursor positioning, between the two.
  for (size_t cut = 1; cut <= 160; ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    FaultEnv env;
    env.use_fake_clock(timespec{1000, 0});
    env.give_terminal();
    Screen screen(env);
    Terminal terminal(env, screen);
    screen.set_display(&terminal);
    ASSERT_TRUE(terminal.start());
    // Set after start(), so the first frame goes out whole and the cut falls in the frame that the
    // print below makes due.
    env.limit_terminal_room(cut);
    env.advance_ns(Terminal::kFrameNs);
    screen.locate(9, 3);
    screen.print("\xb0\xb1 NIGHT.ZIP  \x01\x02 described at length \xc9\xcd\xbb");
    screen.locate(12, 40);
    screen.print("\xe0\xe1\xe2 and on another row");
    screen.beep();  // must not ring inside the rest of the frame
    env.advance_ns(Terminal::kFrameNs);
    screen.locate(15, 1);
    screen.print("while the terminal takes nothing");
    // Too little for the rest of most frames: the remainder must survive being sent in several
    // pieces, and nothing newer may slip in between them.
    env.give_terminal_room(3);  // a little of the rest goes
    env.advance_ns(Terminal::kFrameNs);
    screen.print(" still");
    env.lift_terminal_room_limit();
    env.advance_ns(Terminal::kFrameNs);
    screen.locate(20, 1);
    screen.print("taken again");
    terminal.finish();

    TerminalModel tm(25, 80);
    tm.feed(env.terminal_output());
    // A byte put inside a cut glyph or positioning would show here as a fault or below as a wrong
    // cell.
    EXPECT_EQ(tm.faults, std::vector<std::string>{});
    EXPECT_TRUE(tm.cursor_visible);
    EXPECT_EQ(tm.row, screen.cursor_row());
    EXPECT_EQ(tm.col, screen.cursor_col());
    expect_terminal_shows_model(tm, screen, 25, 80);
    // A beep holds the run even while the terminal is stalled, but waiting for room must not add
    // to the slept time. By the time of finish() the limit is lifted, so the end need not wait
    // either.
    EXPECT_EQ(env.slept_ns(), Screen::kBeepHoldNs) << "the run was held for the beep only";
  }
}

TEST(TerminalStall, AfterDroppedFramesTheNextFrameRedrawsEveryRow) {
  struct Case {
    const char* what;
    int rows;
    int cols;
    size_t room;  // what the terminal takes before it stalls
  };
  const Case cases[] = {
      {"the first frame dropped whole", 25, 80, 0},
      {"a later frame dropped whole", 25, 80, SIZE_MAX},
      {"a later frame dropped whole, smaller terminal", 20, 60, SIZE_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultEnv env;
    env.use_fake_clock(timespec{1000, 0});
    env.give_terminal(c.rows, c.cols);
    // Room 0 applies before start(), so not even the clear is taken. In the other cases start()
    // and the first text go through and the terminal stalls afterwards.
    if (c.room == 0) env.limit_terminal_room(0);
    Screen screen(env);
    Terminal terminal(env, screen);
    screen.set_display(&terminal);
    ASSERT_TRUE(terminal.start());
    screen.locate(3, 1);
    screen.print("shown before the terminal stalled");
    env.advance_ns(Terminal::kFrameNs);
    screen.print(".");
    env.limit_terminal_room(0);
    // Each dropped frame changes another row, 4 to 8, so a frame that sent just the latest change
    // would leave old rows on the terminal.
    for (int i = 0; i < 5; ++i) {
      env.advance_ns(Terminal::kFrameNs);
      screen.locate(4 + i, 10);
      screen.print("dropped frame " + std::to_string(i));
    }
    EXPECT_TRUE(terminal.drawing()) << "a terminal that takes nothing is not a lost one";
    const size_t before = env.terminal_output().size();
    env.lift_terminal_room_limit();
    env.advance_ns(Terminal::kFrameNs);
    screen.locate(18, 1);
    screen.print("x");
    std::vector<int> every;
    for (int r = 1; r <= std::min(c.rows, Screen::kRows); ++r) every.push_back(r);
    // The case whose first frame was dropped is not held to this; its result is judged by the
    // final screen and the single clear.
    if (c.room != 0) {
      EXPECT_EQ(rows_sent_whole(env.terminal_output(), before), every);
    }
    terminal.finish();
    TerminalModel tm(c.rows, c.cols);
    tm.feed(env.terminal_output());
    EXPECT_EQ(tm.faults, std::vector<std::string>{});
    EXPECT_TRUE(tm.cursor_visible);
    // With the first frame dropped, the clear comes with the first frame that is taken; otherwise
    // it came with start(), and the redraw after the stall must do without a second one.
    EXPECT_EQ(tm.clears, 1);
    expect_terminal_shows_model(tm, screen, c.rows, c.cols);
  }
}

// A stalled terminal that takes output again after the end has slept for
// `thaw_after_sleeps` steps (0: never).
class ThawingTerminalEnv : public FaultEnv {
 public:
  void sleep_ns(std::int64_t ns) override {
    FaultEnv::sleep_ns(ns);
    // The end waits by sleeping through the environment, so counting the sleeps lets the terminal
    // take output again in the middle of that wait. The test for equality lifts the limit once.
    if (++sleeps_seen == thaw_after_sleeps) lift_terminal_room_limit();
  }
  int thaw_after_sleeps = 0;
  int sleeps_seen = 0;
};

TEST(TerminalStall, TheEndGivesATerminalThatTakesNothingAShortWhileOnly) {
  struct Case {
    int thaw_after_sleeps;
    size_t room;  // what the terminal still takes of the end
    bool cursor_shown;
  };
  // A room of 7 or 9 bytes takes part of the last frame. If the terminal then thaws, the rest must
  // follow without a fault; if it does not, the run gives up with the cursor still hidden.
  const Case cases[] = {{0, 0, false}, {0, 7, false}, {3, 0, true}, {3, 9, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("thaw after " + std::to_string(c.thaw_after_sleeps) + " sleeps, room " + std::to_string(c.room));
    ThawingTerminalEnv env;
    env.use_fake_clock(timespec{1000, 0});
    env.give_terminal();
    env.thaw_after_sleeps = c.thaw_after_sleeps;
    Screen screen(env);
    Terminal terminal(env, screen);
    screen.set_display(&terminal);
    ASSERT_TRUE(terminal.start());
    // Limited after start(), so the sequence that hides the cursor has arrived. That is why a
    // terminal that does not thaw ends with cursor_visible false.
    env.limit_terminal_room(c.room);
    screen.locate(22, 1);
    screen.print("Checked 12 Files in AREA1.DIR...");
    screen.locate(24, 1);
    terminal.finish();
    EXPECT_LE(env.slept_ns(), Terminal::kFinishWaitNs) << "the end waited too long";
    EXPECT_FALSE(terminal.drawing());
    TerminalModel tm(25, 80);
    tm.feed(env.terminal_output());
    if (c.cursor_shown) {
      EXPECT_EQ(tm.faults, std::vector<std::string>{});
      EXPECT_TRUE(tm.cursor_visible);
      EXPECT_EQ(tm.row, 24);
      expect_terminal_shows_model(tm, screen, 25, 80);
    } else {
      // Without a thaw the whole waiting time is used, to the nanosecond on the fake clock.
      EXPECT_EQ(env.slept_ns(), Terminal::kFinishWaitNs);
      EXPECT_FALSE(tm.cursor_visible);
    }
  }
}

TEST(TerminalSignals, AContinuedRunIsDrawnAfresh) {
  struct sigaction before {};
  // Read before the run and again after it, to see that the run puts back the handler it found.
  sigaction(SIGCONT, nullptr, &before);
  {
    FaultEnv env;
    // Without this the environment does not own the signals, no handler would be installed and the
    // SIGCONT below would go unnoticed.
    env.use_process_signals();
    env.use_fake_clock(timespec{1000, 0});
    env.give_terminal();
    Screen screen(env);
    Terminal terminal(env, screen);
    screen.set_display(&terminal);
    ASSERT_TRUE(terminal.start());
    screen.locate(5, 1);
    screen.print("before the stop");
    env.advance_ns(Terminal::kFrameNs);
    screen.print(".");
    const size_t sent = env.terminal_output().size();
    // raise() returns after the handler has run, so the next frame already knows of the signal.
    ASSERT_EQ(raise(SIGCONT), 0);  // as after a stop the program did not see
    env.advance_ns(Terminal::kFrameNs);
    screen.print(" after");
    const std::string after = env.terminal_output().substr(sent);
    EXPECT_EQ(after.rfind("\x1b[?25l", 0), 0u) << "the cursor is hidden again first";
    EXPECT_NE(after.find("\x1b[2J"), std::string::npos);
    // A new model, fed just the bytes sent after the signal: its untouched cells are still "?", so
    // a match proves that the whole screen was sent again.
    TerminalModel tm(25, 80);
    tm.feed(after);
    expect_terminal_shows_model(tm, screen, 25, 80);
    terminal.finish();
  }
  struct sigaction after {};
  sigaction(SIGCONT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler) << "the handler is put back at the end";
}

TEST(TerminalDrawing, WithoutAControllingTerminalNothingIsDrawn) {
  FaultEnv env;
  env.use_process_signals();
  env.use_fake_clock(timespec{1000, 0});
  Screen screen(env);
  Terminal terminal(env, screen);
  screen.set_display(&terminal);
  // give_terminal() was not called, so start() reports that there is nothing to draw on. The
  // screen, the beep and finish() must still work, without output and without holding the run.
  EXPECT_FALSE(terminal.start());
  EXPECT_FALSE(terminal.drawing());
  screen.print("unseen");
  screen.beep();
  terminal.finish();
  EXPECT_EQ(env.terminal_output(), "");
  EXPECT_EQ(env.slept_ns(), 0);
}

// Under nohup a hangup stays ignored: the run and its drawing go on.
TEST(TerminalSignals, AHangupIgnoredWhenTheRunStartsStaysIgnored) {
  struct sigaction before {}, ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Must come before start(), which is when the run finds the hangup ignored. The earlier action
  // is kept in before and set again at the end, so that later tests are not affected.
  sigaction(SIGHUP, &ignore, &before);
  {
    FaultEnv env;
    env.use_process_signals();
    env.use_fake_clock(timespec{1000, 0});
    env.give_terminal();
    Screen screen(env);
    Terminal terminal(env, screen);
    screen.set_display(&terminal);
    ASSERT_TRUE(terminal.start());
    // Either the default action or a handler that ends the run would take the test program down
    // here.
    ASSERT_EQ(raise(SIGHUP), 0);  // the process must survive this
    EXPECT_TRUE(terminal.drawing());
    terminal.finish();
  }
  struct sigaction after {};
  sigaction(SIGHUP, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN) << "the ignored disposition is put back at the end";
  sigaction(SIGHUP, &before, nullptr);
}

TEST(TerminalSignalsDeathTest, InterruptShowsTheCursorThenEndsByTheSignal) {
  // The threadsafe style starts the test program anew for each death test, so the statement runs
  // in a process of its own with fresh signal handlers.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // "Error 53" is eight characters from column 5, so the cursor is expected at 9;13 before it is
    // shown; the dots in the pattern stand for ESC. The _exit(0) is reached if the signal does not
    // end the process, and KilledBySignal then fails.
    EXPECT_EXIT(
        {
          // The fake terminal's descriptor is standard error here, where the
          // death test reads what the handler wrote.
          dup2(STDERR_FILENO, 1000);
          FaultEnv env;
          env.use_process_signals();
          env.give_terminal();
          Screen screen(env);
          Terminal terminal(env, screen);
          screen.set_display(&terminal);
          terminal.start();
          screen.locate(9, 5);
          screen.print("Error 53");
          terminal.finish();  // put back, then started again: the handlers are live
          Terminal again(env, screen);
          again.start();
          raise(sig);
          _exit(0);
        },
        ::testing::KilledBySignal(sig), "\\[9;13H.\\[\\?25h");
  }
}

TEST(TerminalSignalsDeathTest, AHeldEndingSignalActsOnlyWhenReleased) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int signal;
    bool terminal;  // the fake terminal writes to standard error
    const char* expected;
  };
  // The closing $ rules out any output after the release. With a terminal the "x" printed at 7;3
  // leaves the cursor in column 4, hence 7;4, and the order shows that the terminal is restored
  // after the held work is done.
  const Case cases[] = {
      {SIGTERM, false, "replaced the list\n$"},
      {SIGINT, false, "replaced the list\n$"},
      {SIGHUP, false, "replaced the list\n$"},  // without a terminal a hangup ends the run
      {SIGTERM, true, "replaced the list\n.\\[0m.\\[7;4H.\\[\\?25h$"},
      {SIGINT, true, "replaced the list\n.\\[0m.\\[7;4H.\\[\\?25h$"},
      {SIGHUP, true, "replaced the list\n.\\[0m.\\[7;4H.\\[\\?25h$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.terminal ? " with a terminal" : " without one"));
    // Two signals arrive while held, and the process must end by the first: in the SIGINT cases
    // the later SIGTERM must not take its place. The list comes to 17000 bytes, 1000 lines of 17,
    // so the message proves that the work ran to its end.
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, 1000);
          FaultEnv env;
          env.use_process_signals();
          env.use_fake_clock(timespec{1000, 0});
          if (c.terminal) env.give_terminal();
          Screen screen(env);
          Terminal terminal(env, screen);
          screen.set_display(&terminal);
          terminal.start();
          screen.locate(7, 3);
          env.advance_ns(Terminal::kFrameNs);
          screen.print("x");
          hold_ending_signals();
          kill(getpid(), c.signal);
          kill(getpid(), SIGTERM);  // a second one changes nothing
          // Still running: the work goes on to its end.
          std::string list;
          for (int i = 0; i < 1000; ++i) list += "ENTRY.ZIP  kept\r\n";
          if (list.size() == 17000) fputs("replaced the list\n", stderr);
          fflush(stderr);
          release_ending_signals();
          fputs("went on after the release\n", stderr);
          _exit(0);
        },
        ::testing::KilledBySignal(c.signal), c.expected);
  }
}

TEST(TerminalSignalsDeathTest, ReleasedWithNothingHeldTheSignalsActAtOnceAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // "released" is flushed before the signal is sent, so it shows that the process got past the
  // hold and the release alive. Both anchors together exclude "not ended", which would follow if
  // the signal were still held.
  EXPECT_EXIT(
      {
        FaultEnv env;
        env.use_process_signals();
        Screen screen(env);
        Terminal terminal(env, screen);
        terminal.start();
        hold_ending_signals();
        release_ending_signals();
        fputs("released\n", stderr);
        fflush(stderr);
        kill(getpid(), SIGTERM);
        fputs("not ended\n", stderr);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "^released\n$");
}

TEST(TerminalSignalsDeathTest, AHeldSignalIsNotLostWhenTheRunEndsFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The hold is not released here, so finish() itself has to act on the signal that came
  // meanwhile. If it were dropped, the process would leave through _exit(0) and KilledBySignal
  // would fail.
  EXPECT_EXIT(
      {
        FaultEnv env;
        env.use_process_signals();
        Screen screen(env);
        Terminal terminal(env, screen);
        terminal.start();
        hold_ending_signals();
        kill(getpid(), SIGTERM);
        terminal.finish();
        fputs("not ended\n", stderr);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace veskorn
