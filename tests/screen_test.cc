// The 80x25 screen model: placement rule, wrap, deferred scroll, the scroll
// of rows 1 to 24, tab, positioning, number items and the beep.
#include "console/screen.h"
#include "files/text_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "files/run_error.h"
#include "support/fault_env.h"
#include "support/screen_rows.h"

namespace veskorn {
namespace {

using testing::row_text;

// Text expected at a row from a column; cells after it are not checked.
struct Text {
  int row;
  int col;
  std::string text;
};

// Only as many cells as the expected text has are compared, so trailing spaces in a table entry
// are checks themselves: "AB  " at row 24 column 1 also demands that columns 3 and 4 are blank.
void expect_texts(const Screen& screen, const std::vector<Text>& texts, const std::string& where) {
  for (const auto& t : texts) {
    const std::string got = row_text(screen, t.row).substr(static_cast<size_t>(t.col - 1), t.text.size());
    EXPECT_EQ(got, t.text) << where << ": row " << t.row << " column " << t.col;
  }
}

// Marks rows 1 to 25 with "R1" ... "R25" in columns 1 and 2.
void mark_rows(Screen& s) {
  // Each mark is placed by locate, never by a line end, because a line end on row 24 would scroll
  // R1 away. Afterwards a row tells how far it moved: R2 on row 1 means one scroll, R3 means two.
  // The cursor is left on row 25, behind the last mark.
  for (int r = 1; r <= Screen::kRows; ++r) {
    s.locate(r, 1);
    s.print("R" + std::to_string(r));
  }
}

TEST(ScreenModel, PlacementWrapAndDeferredScroll) {
  // Each case gets a fresh screen, runs `act` on it, and states the cursor, the scroll flag and
  // the few cells that matter.
  struct Case {
    const char* name;
    std::function<void(Screen&)> act;
    int cursor_row;
    int cursor_col;
    // True when an item has filled column 80 of row 24 or 25 and the scroll is still owed. The
    // cursor then reads column 1 of that same row, so its position alone can't show the
    // difference.
    bool deferred;
    std::vector<Text> texts;
  };
  const std::string x80(80, 'x');
  const std::string a81 = std::string(80, 'a') + "Z";
  const Case cases[] = {
      {"item ending exactly in column 80 stays on its row",
       [](Screen& s) {
         s.locate(3, 71);
         s.print("0123456789");
       },
       4, 1, false, {{3, 71, "0123456789"}, {4, 1, "    "}}},
      {"10 characters at column 75 start on the next row, the old cells stay",
       [&](Screen& s) {
         s.locate(5, 1);
         s.print(x80);
         // Columns 75 to 80 are six cells, too few for ten characters. The whole item therefore
         // moves to row 6 and ends in column 10, while the x cells it skipped on row 5 stay as
         // they were.
         s.locate(5, 75);
         s.print("ABCDEFGHIJ");
       },
       6, 11, false, {{5, 75, "xxxxxx"}, {6, 1, "ABCDEFGHIJ"}}},
      {"81 characters from column 1 fill the row, the last lands in column 1 below",
       [&](Screen& s) {
         s.locate(2, 1);
         s.print(a81);
       },
       3, 2, false, {{2, 1, std::string(80, 'a')}, {3, 1, "Z"}}},
      {"an item longer than 80 starts where the cursor is",
       [&](Screen& s) {
         // An item of 81 characters fits on no row, so moving it down first would gain nothing.
         // From column 5 it puts 76 characters on row 2 and the other five on row 3, which leaves
         // the cursor in column 6.
         s.locate(2, 5);
         s.print(a81);
       },
       3, 6, false, {{2, 1, "    "}, {2, 5, std::string(76, 'a')}, {3, 1, "aaaaZ"}}},
      {"a line of 79 and the end of the line move down one row",
       [](Screen& s) {
         s.locate(9, 1);
         // 79 characters leave the cursor in column 80 of the same row, so the line end moves down
         // just once. With 80 characters, as in the next case, the cursor is already on the row
         // below when the line end comes, and one row is skipped.
         s.print(std::string(79, 'q'));
         s.new_line();
       },
       10, 1, false, {{9, 1, std::string(79, 'q') + " "}}},
      {"an item ending in column 80 and the end of the line move down two rows",
       [&](Screen& s) {
         s.locate(9, 1);
         s.print(x80);
         s.new_line();
       },
       11, 1, false, {{9, 1, x80}}},
      {"no character is a control: each code takes one cell",
       [](Screen& s) {
         s.locate(4, 10);
         // The length is passed explicitly because the text holds a zero byte, at which a plain C
         // string would end. Seven codes from column 10 fill columns 10 to 16, so the "!" lands in
         // column 17.
         s.print(std::string("\t\r\n\a\x1b\0\xff", 7));
         s.print("!");
       },
       4, 18, false, {{4, 10, std::string("\t\r\n\a\x1b\0\xff!", 8)}}},
      {"an empty item does nothing, not even a deferred scroll",
       [&](Screen& s) {
         mark_rows(s);
         s.locate(24, 71);
         s.print("0123456789");
         s.print("");
       },
       24, 1, true, {{1, 1, "R1"}, {24, 71, "0123456789"}}},
      {"the last character in column 80 of row 24 defers the scroll",
       [&](Screen& s) {
         mark_rows(s);
         s.locate(24, 71);
         s.print("0123456789");
       },
       24, 1, true, {{1, 1, "R1"}, {24, 1, "R24"}, {24, 71, "0123456789"}}},
      {"deferred scroll then end of the line: two scrolls, rows 1 and 2 lost",
       [&](Screen& s) {
         mark_rows(s);
         s.locate(24, 71);
         s.print("0123456789");
         // The owed scroll is carried out first, which puts the cursor on a blank row 24, and the
         // line end then scrolls again. R24 thus ends on row 22 and R3 on row 1.
         s.new_line();
       },
       24, 1, false,
       {{1, 1, "R3"}, {22, 1, "R24"}, {22, 71, "0123456789"}, {23, 1, std::string(80, ' ')},
        {24, 1, std::string(80, ' ')}, {25, 1, "R25"}}},
      {"deferred scroll then positioning: the scroll is dropped",
       [&](Screen& s) {
         mark_rows(s);
         s.locate(24, 71);
         s.print("0123456789");
         s.locate(10, 10);
         s.print("here");
       },
       10, 14, false, {{1, 1, "R1"}, {10, 10, "here"}, {24, 71, "0123456789"}}},
      {"deferred scroll then an item: one scroll, the item on row 24",
       [&](Screen& s) {
         mark_rows(s);
         s.locate(24, 71);
         s.print("0123456789");
         s.print("AB");
       },
       24, 3, false, {{1, 1, "R2"}, {23, 71, "0123456789"}, {24, 1, "AB  "}, {25, 1, "R25"}}},
      {"deferred scroll then a tab: one scroll, the spaces on row 24",
       [&](Screen& s) {
         mark_rows(s);
         s.locate(24, 71);
         s.print("0123456789");
         // The owed scroll comes before the tab measures or writes anything. The tab then starts
         // from column 1 of the new row 24 and writes 17 spaces there, not over the digits that
         // moved to row 23.
         s.tab(18);
       },
       24, 18, false, {{1, 1, "R2"}, {23, 71, "0123456789"}, {24, 1, std::string(80, ' ')}}},
      {"end of the line on row 24 scrolls and loses row 1, row 25 untouched",
       [&](Screen& s) {
         mark_rows(s);
         s.locate(24, 5);
         s.new_line();
       },
       24, 1, false, {{1, 1, "R2"}, {23, 1, "R24"}, {24, 1, std::string(80, ' ')}, {25, 1, "R25"}}},
      {"end of the line on row 25 scrolls the text window only",
       [&](Screen& s) {
         mark_rows(s);
         s.locate(25, 5);
         s.new_line();
       },
       24, 1, false, {{1, 1, "R2"}, {24, 1, std::string(80, ' ')}, {25, 1, "R25"}}},
      {"an item running past column 80 of row 25 goes on at row 24",
       [&](Screen& s) {
         mark_rows(s);
         s.locate(25, 1);
         // At 84 characters the item is longer than a row, so it starts where it is and fills row
         // 25. The rest can't go below, so rows 1 to 24 scroll and "tail" takes columns 1 to 4 of
         // row 24.
         s.print(std::string(80, 'y') + "tail");
       },
       24, 5, false, {{1, 1, "R2"}, {23, 1, "R24"}, {24, 1, "tail "}, {25, 1, std::string(80, 'y')}}},
      {"an item ending in column 80 of row 25 defers the scroll on row 25",
       [&](Screen& s) {
         mark_rows(s);
         s.locate(25, 71);
         s.print("0123456789");
       },
       25, 1, true, {{1, 1, "R1"}, {25, 71, "0123456789"}}},
      {"... and the next item scrolls rows 1 to 24 and lands on row 24",
       [&](Screen& s) {
         mark_rows(s);
         s.locate(25, 71);
         s.print("0123456789");
         s.print("N");
       },
       24, 2, false, {{1, 1, "R2"}, {24, 1, "N "}, {25, 1, "R25"}, {25, 71, "0123456789"}}},
      {"an item that does not fit row 25 moves to row 24 by a scroll",
       [&](Screen& s) {
         mark_rows(s);
         s.locate(25, 75);
         s.print("ABCDEFGHIJ");
       },
       24, 11, false, {{1, 1, "R2"}, {24, 1, "ABCDEFGHIJ "}, {25, 1, "R25"}}},
      {"the running count with a long list name: the last item starts row 23",
       [](Screen& s) {
         s.locate(22, 1);
         s.print("Checked ");
         s.print_number(1234);
         s.print(" Files in ");
         // The pieces before the name take 8, 6 and 10 cells, so 55 more end in column 79. One
         // cell is left for the six of "...   ", which moves to row 23 whole, and the line end
         // then goes to row 24.
         s.print(std::string(55, 'N'));
         s.print("...   ");
         s.new_line();
       },
       24, 1, false, {{22, 1, "Checked  1234  Files in NNN"}, {23, 1, "...   "}}},
      {"tab to 18 from column 1 writes 17 spaces over what the row held",
       [&](Screen& s) {
         s.locate(3, 1);
         s.print(x80);
         s.locate(3, 1);
         s.tab(18);
       },
       3, 18, false, {{3, 1, std::string(17, ' ') + "x"}}},
      {"tab to 18 from column 30 ends the line first",
       [&](Screen& s) {
         s.locate(3, 1);
         s.print(x80);
         s.print(x80);
         s.locate(3, 30);
         // Column 18 lies behind the cursor, so the tab moves to row 4 and writes its 17 spaces
         // from column 1 there. Both rows are filled with x beforehand to show that row 3 keeps
         // all its cells.
         s.tab(18);
       },
       4, 18, false, {{3, 1, x80}, {4, 1, std::string(17, ' ') + "x"}}},
      {"tab to the cursor's own column writes nothing",
       [&](Screen& s) {
         s.locate(3, 1);
         s.print(x80);
         s.locate(3, 18);
         s.tab(18);
       },
       3, 18, false, {{3, 1, x80}}},
      {"clear blanks every row, row 25 too, and drops a deferred scroll",
       [&](Screen& s) {
         mark_rows(s);
         s.locate(24, 71);
         s.print("0123456789");
         s.clear();
       },
       1, 1, false, {{1, 1, std::string(80, ' ')}, {24, 1, std::string(80, ' ')}, {25, 1, std::string(80, ' ')}}},
  };
  for (const auto& c : cases) {
    FaultEnv env;
    Screen screen(env);
    c.act(screen);
    EXPECT_EQ(screen.cursor_row(), c.cursor_row) << c.name;
    EXPECT_EQ(screen.cursor_col(), c.cursor_col) << c.name;
    EXPECT_EQ(screen.scroll_deferred(), c.deferred) << c.name;
    expect_texts(screen, c.texts, c.name);
  }
}

TEST(ScreenModel, FoundGroupOfEighteenToTwentyLinesScrollsTheBannerUp) {
  // Lines from row 7, each followed by the end of the line: the 18th is
  // written on row 24 and its line end scrolls; each further one scrolls again.
  for (int lines : {17, 18, 19, 20}) {
    FaultEnv env;
    Screen screen(env);
    // Five banner rows are written from the home position of a new screen, with the text in column
    // 18, which is offset 17 in the checks below.
    for (int r = 1; r <= 5; ++r) {
      screen.tab(18);
      screen.print("Banner " + std::to_string(r));
      screen.new_line();
    }
    screen.locate(7, 1);
    for (int i = 1; i <= lines; ++i) {
      screen.print("Line " + std::to_string(i));
      screen.new_line();
    }
    const int scrolled = lines > 17 ? lines - 17 : 0;
    const std::string where = std::to_string(lines) + " lines";
    for (int r = 1; r <= 5 - scrolled; ++r)
      EXPECT_EQ(row_text(screen, r).substr(17, 8), "Banner " + std::to_string(r + scrolled)) << where;
    EXPECT_EQ(row_text(screen, 7 - scrolled).substr(0, 7), "Line 1 ") << where;
    // The last line is on row 23 for every count, because a line written on row 24 is moved up by
    // its own line end. The space after the number keeps a longer number from passing for it.
    EXPECT_EQ(row_text(screen, 23).substr(0, 8), "Line " + std::to_string(lines) + " ") << where;
    EXPECT_EQ(row_text(screen, 24), std::string(80, ' ')) << where;
    EXPECT_EQ(row_text(screen, 25), std::string(80, ' ')) << where;
    EXPECT_EQ(screen.cursor_row(), 24) << where;
    EXPECT_EQ(screen.cursor_col(), 1) << where;
  }
}

TEST(ScreenModel, TabTargets) {
  struct Case {
    int n;
    int target;
  };
  // Up to 256 the target wraps by rows of 80: 98 gives 18, and 256 gives 16 after three rows are
  // taken off. Outside 1 to 256 the target is column 1, so 257 doesn't give 17. Starting from
  // column 1 keeps every target ahead of the cursor, so the row never changes.
  const Case cases[] = {{1, 1}, {18, 18}, {80, 80}, {81, 1}, {98, 18}, {256, 16}, {0, 1}, {-5, 1}, {257, 1}, {1000, 1}};
  for (const auto& c : cases) {
    FaultEnv env;
    Screen screen(env);
    screen.locate(10, 1);
    screen.tab(c.n);
    EXPECT_EQ(screen.cursor_row(), 10) << "tab " << c.n;
    EXPECT_EQ(screen.cursor_col(), c.target) << "tab " << c.n;
  }
}

TEST(ScreenModel, PositioningOutsideTheScreenRaisesFiveAndKeepsTheCursor) {
  struct Case {
    int row;
    int col;
  };
  // Most pairs break one limit only, so that the row and the column check are each tested alone.
  const Case bad[] = {{0, 1}, {26, 1}, {1, 0}, {1, 81}, {-1, 5}, {0, 0}, {32767, 80}};
  for (const auto& c : bad) {
    FaultEnv env;
    Screen screen(env);
    screen.locate(24, 71);
    screen.print("0123456789");  // leaves a deferred scroll
    // Zero stands for no error raised, so a position that is wrongly accepted fails the comparison
    // with 5.
    int number = 0;
    try {
      screen.locate(c.row, c.col);
    } catch (const RunError& e) {
      number = e.number;
    }
    EXPECT_EQ(number, 5) << c.row << "," << c.col;
    // The refused call must change nothing: the arguments have to be checked before the cursor
    // moves or the owed scroll is dropped.
    EXPECT_EQ(screen.cursor_row(), 24) << c.row << "," << c.col;
    EXPECT_EQ(screen.cursor_col(), 1) << c.row << "," << c.col;
    EXPECT_TRUE(screen.scroll_deferred()) << c.row << "," << c.col;
  }
  FaultEnv env;
  Screen screen(env);
  screen.locate(25, 80);
  // The last cell of the screen is a valid position and one character fits there. It ends in
  // column 80 of row 25, so the scroll is only owed and row 24 stays blank.
  screen.print("*");
  EXPECT_EQ(screen.cell(25, 80), '*');
  EXPECT_EQ(row_text(screen, 24), std::string(80, ' '));
  screen.locate(1, 1);
  EXPECT_EQ(screen.cursor_row(), 1);
}

TEST(ScreenModel, NumberItems) {
  struct Case {
    std::int64_t value;
    const char* text;
  };
  // A number has a space or a minus sign in front and a space behind. INT64_MIN is the hard case,
  // since its positive value doesn't fit in 64 bits and negating it before formatting would
  // overflow.
  const Case cases[] = {{1, " 1 "},
                        {30, " 30 "},
                        {0, " 0 "},
                        {120, " 120 "},
                        {-7, "-7 "},
                        {INT32_MAX, " 2147483647 "},
                        {INT32_MIN, "-2147483648 "},
                        {INT64_MIN, "-9223372036854775808 "}};
  for (const auto& c : cases) EXPECT_EQ(number_item_text(c.value), c.text) << c.value;

  // A number item follows the placement rule like any string item.
  FaultEnv env;
  Screen screen(env);
  // Columns 77 to 80 are four cells and " 120 " needs five, so the item moves to row 9 as a whole,
  // its leading space included.
  screen.locate(8, 77);
  screen.print_number(120);
  EXPECT_EQ(row_text(screen, 8).substr(76), "    ");
  EXPECT_EQ(row_text(screen, 9).substr(0, 6), " 120  ");
  EXPECT_EQ(screen.cursor_col(), 6);
}

// Counts what the screen reports and notes the time already slept when the bell rings. `env` must
// be set before any beep, because bell() reads through it; tests that only count changes leave it
// null.
class CountingDisplay : public Display {
 public:
  void changed() override { ++changes; }
  bool bell() override {
    ++bells;
    slept_at_bell = env->slept_ns();
    return drawn;
  }
  FaultEnv* env = nullptr;
  bool drawn = true;  // what bell() answers: whether the screen is drawn
  int changes = 0;
  int bells = 0;
  // The start value of -1 tells a bell that never rang from one that rang before any sleep, which
  // records 0.
  std::int64_t slept_at_bell = -1;
};

TEST(ScreenBeep, RingsTheDisplayThenHoldsTheRunOnTheClock) {
  FaultEnv env;
  // With the fake clock the hold shows up as slept time and as clock time, so it can be compared
  // exactly without the test waiting.
  env.use_fake_clock(timespec{1000, 0});
  Screen screen(env);
  CountingDisplay display;
  display.env = &env;
  screen.set_display(&display);
  const std::int64_t before = env.monotonic_ns();
  screen.beep();
  EXPECT_EQ(display.bells, 1);
  EXPECT_EQ(display.slept_at_bell, 0);  // the bell sounds before the hold
  EXPECT_EQ(env.slept_ns(), 440'000'000);
  EXPECT_EQ(env.monotonic_ns() - before, 440'000'000);
}

// Nobody hears a beep on a screen that is not drawn: it takes no time.
TEST(ScreenBeep, NothingDrawnNoHold) {
  struct Case {
    const char* what;
    bool display;
    bool drawn;
    // The hold for one beep; three beeps are sounded, so the totals must be three times this.
    std::int64_t held_ns;
  };
  const Case cases[] = {
      {"drawn", true, true, Screen::kBeepHoldNs},
      {"a display that draws nothing now", true, false, 0},
      {"no display", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultEnv env;
    env.use_fake_clock(timespec{1000, 0});
    Screen screen(env);
    CountingDisplay display;
    display.env = &env;
    display.drawn = c.drawn;
    if (c.display) screen.set_display(&display);
    const std::int64_t before = env.monotonic_ns();
    for (int i = 0; i < 3; ++i) screen.beep();
    EXPECT_EQ(env.slept_ns(), 3 * c.held_ns);
    EXPECT_EQ(env.monotonic_ns() - before, 3 * c.held_ns);
    // Slept time alone would not reveal a sleep of zero length, so the calls are counted too: with
    // nothing drawn there must be none.
    EXPECT_EQ(env.sleeps(), c.held_ns == 0 ? 0 : 3);
  }
}

TEST(ScreenModel, TellsTheDisplayOfEveryChange) {
  FaultEnv env;
  Screen screen(env);
  CountingDisplay display;
  screen.set_display(&display);
  screen.print("a");
  // The checks are lower bounds, which leaves the screen free to notify the display more than once
  // in a call.
  const int after_print = display.changes;
  EXPECT_GE(after_print, 1);
  screen.new_line();
  screen.clear();
  EXPECT_GT(display.changes, after_print);
}

// Rows printed at once leave the model and the cursor exactly as locate,
// print and new_line for each text would, whether or not a display is
// attached, where the texts fit their rows and where one wraps or the last
// new line scrolls; a display hears of the change.
TEST(ScreenModel, RowsPrintedAtOnceMatchTheCallsTheyStandFor) {
  const std::string wide(85, 'w');
  struct Case {
    const char* what;
    int row;
    std::vector<std::string> texts;
  };
  // Four texts from row 20 end with the cursor on row 24 and no scroll, while three from row 22
  // write row 24 and scroll at its line end. The 80-character text on row 8 leaves row 9
  // untouched, with "next" on row 10.
  const Case cases[] = {
      {"the found group's window", 7, {"FILE.ZIP  a file", " more text", "", std::string(79, 'x')}},
      {"the last rows that cannot scroll", 20, {"a", "b", "c", "d"}},
      {"a new line that scrolls", 22, {"a", "b", "c"}},
      {"a text that wraps", 8, {wide, "after"}},
      {"an 80-character text", 8, {std::string(80, 'e'), "next"}},
  };
  for (const Case& c : cases) {
    for (bool with_display : {false, true}) {
      FaultEnv env;
      Screen by_calls(env), at_once(env);
      CountingDisplay display;
      if (with_display) at_once.set_display(&display);
      mark_rows(by_calls);
      mark_rows(at_once);
      // Puts both cursors on row 25 behind its mark, so the result is right only if print_rows
      // does its own positioning.
      by_calls.print("held");  // a cursor elsewhere, mid-row
      at_once.print("held");
      // The views point into the strings of the case, which outlive both screens.
      std::vector<std::string_view> views(c.texts.begin(), c.texts.end());
      by_calls.locate(c.row, 1);
      for (std::string_view t : views) {
        by_calls.print(t);
        by_calls.new_line();
      }
      // Taken after the marks and "held" have been printed, so that only a change reported by
      // print_rows itself can satisfy the check.
      const int before = display.changes;
      at_once.print_rows(c.row, views.data(), static_cast<int>(views.size()));
      const std::string where = std::string(c.what) + (with_display ? ", with a display" : ", no display");
      for (int r = 1; r <= Screen::kRows; ++r) EXPECT_EQ(row_text(at_once, r), row_text(by_calls, r)) << where << ": row " << r;
      EXPECT_EQ(at_once.cursor_row(), by_calls.cursor_row()) << where;
      EXPECT_EQ(at_once.cursor_col(), by_calls.cursor_col()) << where;
      EXPECT_EQ(at_once.scroll_deferred(), by_calls.scroll_deferred()) << where;
      if (with_display) {
        EXPECT_GT(display.changes, before) << where;
      }
    }
  }
}

}  // namespace
}  // namespace veskorn
