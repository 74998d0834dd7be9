#include "console/screen.h"

#include <algorithm>
#include <cstring>

#include "files/run_error.h"
#include "files/text_file.h"

namespace veskorn {

// The deferred scroll: after the last character of an item lands in column 80
// of row 24 or 25, the cursor is at column 1 and stays on that row; the scroll
// of the text window waits for the next character or end of the screen line
// and is dropped by a positioning or a clear. Keeping column 1 makes the next
// item behave as after any other item ending in column 80: it fits the fresh
// row and scrolls the window once, not twice.

void Screen::clear() {
  for (auto& row : cells_) row.fill(' ');
  row_ = 1;
  col_ = 1;
  deferred_ = false;
  notify();
}

void Screen::refuse_place() { raise_run_error(kIllegalCall, site(601)); }

void Screen::scroll_up() {
  ++scrolls_;
  // The text window is rows 1 to 24; row 25 never moves.
  for (int r = 0; r < kRows - 2; ++r) cells_[r] = cells_[r + 1];
  cells_[kRows - 2].fill(' ');
}

void Screen::carry_out_deferred_scroll() {
  if (!deferred_) return;
  deferred_ = false;
  scroll_up();
  row_ = kRows - 1;
  col_ = 1;
}

void Screen::put(unsigned char c, bool last_of_item) {
  carry_out_deferred_scroll();
  cells_[row_ - 1][col_ - 1] = c;
  if (col_ < kCols) {
    ++col_;
    return;
  }
  wrap(last_of_item);
}

void Screen::wrap(bool last_of_item) {
  col_ = 1;
  if (row_ <= kRows - 2) {
    ++row_;
  } else if (last_of_item) {
    deferred_ = true;  // the row stays; see above
  } else {
    scroll_up();
    row_ = kRows - 1;
  }
}

void Screen::print(std::string_view text) {
  if (text.empty()) return;
  if (text.size() <= static_cast<size_t>(kCols) && col_ + static_cast<int>(text.size()) - 1 > kCols) new_line();
  // Row by row: as many characters as the row has room for, then the wrap.
  size_t done = 0;
  while (done < text.size()) {
    carry_out_deferred_scroll();
    const size_t room = static_cast<size_t>(kCols - col_ + 1);
    const size_t n = std::min(room, text.size() - done);
    std::memcpy(&cells_[row_ - 1][col_ - 1], text.data() + done, n);
    done += n;
    col_ += static_cast<int>(n);
    if (col_ <= kCols) break;
    wrap(done == text.size());
  }
  notify();
}

void Screen::print_rows(int row, const std::string_view* texts, int count) {
  bool direct = row >= 1 && row + count - 1 <= kRows - 2;
  for (int i = 0; direct && i < count; ++i) direct = texts[i].size() < static_cast<size_t>(kCols);
  if (!direct) {
    locate(row, 1);
    for (int i = 0; i < count; ++i) {
      print(texts[i]);
      new_line();
    }
    return;
  }
  // No text wraps and no new line scrolls: each text lands in its row from
  // column 1, and each new line moves the cursor a row down.
  for (int i = 0; i < count; ++i) {
    if (!texts[i].empty()) std::memcpy(cells_[row - 1 + i].data(), texts[i].data(), texts[i].size());
  }
  row_ = row + count;
  col_ = 1;
  deferred_ = false;
  notify();
}

void Screen::print_number(std::int64_t value) {
  NumberItemBuffer buffer;
  print(number_item_text(value, buffer));
}

void Screen::new_line() {
  carry_out_deferred_scroll();
  if (row_ <= kRows - 2) {
    ++row_;
  } else {
    scroll_up();
    row_ = kRows - 1;
  }
  col_ = 1;
  notify();
}

void Screen::tab(int n) {
  const int target = (n >= 1 && n <= 256) ? ((n - 1) % kCols) + 1 : 1;
  if (target < col_) new_line();
  if (target == col_) return;
  while (col_ < target) put(' ', false);
  notify();
}

void Screen::beep() {
  if (display_ != nullptr && display_->bell()) env_.sleep_ns(kBeepHoldNs);
}

}  // namespace veskorn
