// The 80x25 text screen the program writes to: a cell model with its cursor,
// placement rule, wrap, deferred scroll and the scroll of rows 1 to 24. What
// the model holds is shown by a Display (console/terminal.h) when there is one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/env.h"

namespace veskorn {

class Display {
 public:
  virtual ~Display() = default;
  // The model changed; the display may draw now or later (batched).
  virtual void changed() = 0;
  // Draws what is pending and sounds the bell; true when the screen is
  // drawn, and the caller is then held.
  virtual bool bell() = 0;
};

class Screen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;
  static constexpr std::int64_t kBeepHoldNs = 440'000'000;

  explicit Screen(Env& env) : env_(env) { clear(); }

  void set_display(Display* display) { display_ = display; }

  // Every cell a space, the cursor at row 1, column 1, no deferred scroll.
  void clear();
  // Rows 1-25 and columns 1-80; anything else raises run error 5 and the
  // cursor stays. Drops a deferred scroll.
  void locate(int row, int col) {
    if (row < 1 || row > kRows || col < 1 || col > kCols) refuse_place();
    row_ = row;
    col_ = col;
    deferred_ = false;
  }
  // A string item, by the placement rule, wrap and deferred scroll.
  void print(std::string_view text);
  // A number item: sign (space or "-"), digits, one space; placed as print().
  void print_number(std::int64_t value);
  // Rows from `row` on, one text each: exactly what locate(row, 1), then
  // print(text) and new_line() for each text, leave in the model and the
  // cursor. When every text fits its row (79 characters at most) and the
  // last row is 23 at most, the texts are copied into their rows at once and
  // a display is told of the change once, at the end.
  void print_rows(int row, const std::string_view* texts, int count);
  // End of the screen line: nothing is written.
  void new_line();
  // Tab to column n (the program uses 18).
  void tab(int n);
  // Sounds the bell on the display, then holds the run 0.44 s; with nothing
  // drawn (no display, or one that draws nothing now) nobody hears it, and
  // it takes no time.
  void beep();

  static std::string spaces(int n) { return std::string(n > 0 ? static_cast<size_t>(n) : 0, ' '); }

  // The model, for displays and tests. Rows and columns from 1.
  unsigned char cell(int row, int col) const { return cells_[row - 1][col - 1]; }
  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }
  // While a scroll is deferred the cursor is in column 1 of the row that
  // received the item's last character (24 or 25).
  bool scroll_deferred() const { return deferred_; }
  // How often rows 1 to 24 have scrolled up so far.
  std::uint64_t scrolls() const { return scrolls_; }

 private:
  // Writes one character at the cursor and moves on, wrapping after column
  // 80; the last character of an item defers the scroll at the bottom.
  void put(unsigned char c, bool last_of_item);
  // Past column 80: to the start of the next row, scrolling at the bottom,
  // or, after the last character of an item there, the scroll deferred.
  void wrap(bool last_of_item);
  void scroll_up();
  // Run error 5 for a place off the screen.
  [[noreturn]] static void refuse_place();
  void carry_out_deferred_scroll();
  void notify() {
    if (display_ != nullptr) display_->changed();
  }

  Env& env_;
  Display* display_ = nullptr;
  std::array<std::array<unsigned char, kCols>, kRows> cells_{};
  std::uint64_t scrolls_ = 0;
  int row_ = 1;
  int col_ = 1;
  bool deferred_ = false;
};


}  // namespace veskorn
