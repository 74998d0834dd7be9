#include "lists/progress_screen.h"

#include <algorithm>
#include <cstring>

#include "files/text_file.h"

namespace veskorn {

void ProgressScreen::files_opened() {
  if (quiet_) return;
  screen_.locate(6, 1);
  for (int i = 0; i < 18; ++i) screen_.print(Screen::spaces(80));
}

void ProgressScreen::list_begins(std::string_view list) {
  list_.assign(list);
  count_tail_.assign(" Files in ");
  count_tail_.append(list_);
  count_tail_.append("...   ");
  count_row_.clear();
}

std::string_view ProgressScreen::count_row(std::int64_t checked) {
  static constexpr std::string_view kHead = "Checked ";
  NumberItemBuffer buffer;
  const std::string_view number = number_item_text(checked, buffer);
  // The row is made again only when the count's length changes: otherwise
  // its number is written over the last one.
  if (count_row_.size() != kHead.size() + number.size() + count_tail_.size()) {
    count_row_.assign(kHead);
    count_row_.append(number);
    count_row_.append(count_tail_);
  } else {
    std::memcpy(count_row_.data() + kHead.size(), number.data(), number.size());
  }
  return count_row_;
}

void ProgressScreen::entry_checked(std::string_view name, std::int64_t checked) {
  // The row as one text when it fits: from column 1 no item of it can move
  // to a row of its own, so one text leaves what the items would.
  const std::string_view row = count_row(checked);
  if (row.size() < static_cast<size_t>(Screen::kCols)) {
    screen_.print_rows(22, &row, 1);
  } else {
    screen_.locate(22, 1);
    screen_.print("Checked ");
    screen_.print_number(checked);
    screen_.print(" Files in ");
    screen_.print(list_);
    screen_.print("...   ");
    screen_.new_line();
  }
  if (quiet_) return;
  screen_.locate(21, 1);
  screen_.print(name);
  screen_.print(Screen::spaces(26));
  screen_.new_line();
}

void ProgressScreen::entry_missing(std::string_view name) {
  if (quiet_) return;
  screen_.beep();
  screen_.locate(23, 1);
  screen_.print(name);
  screen_.print(" Not found!            ");
  screen_.new_line();
}

void ProgressScreen::show_opened(std::string_view list) {
  screen_.new_line();
  screen_.print("Successfully opened ");
  screen_.print(list);
  screen_.new_line();
}

void MasterScreen::list_begins(std::string_view list) {
  ProgressScreen::list_begins(list);
  if (quiet_) return;
  screen_.locate(8, 1);
  screen_.print("Opening ");
  screen_.print(list);
  screen_.new_line();
  screen_.beep();
}

void MasterScreen::files_opened() {
  ProgressScreen::files_opened();
  window_ = 15;  // whatever the rows hold now
  scrolls_ = screen_.scrolls();
}

// The group's lines, last first, then blank rows: rows 7 to 21. `window_`
// is how many of those rows, from row 7, may hold anything but blanks: the
// rows below it are blank already and stay so, which leaves the same screen.
void MasterScreen::group_kept(const std::string* lines, int size) {
  static const std::string blank_row = Screen::spaces(79);
  // Unless quiet, row 21 shows every entry name, and a scroll moves other
  // rows into the window: then it is written whole.
  const bool kept = quiet_ && screen_.scrolls() == scrolls_;
  const int written = kept ? window_ : 15;
  if (size <= 15) {
    std::array<std::string_view, 15> rows;
    for (int k = size; k >= 1; --k) rows[size - k] = std::string_view(lines[k - 1]).substr(0, 79);
    const int count = std::max(size, written);
    for (int k = size; k < count; ++k) rows[k] = blank_row;
    screen_.print_rows(7, rows.data(), count);
    if (count < 15) screen_.locate(22, 1);  // where the fifteen rows leave the cursor
    window_ = size;
  } else {
    screen_.locate(7, 1);
    for (int k = size; k >= 1; --k) {
      screen_.print(std::string_view(lines[k - 1]).substr(0, 79));
      screen_.new_line();
    }
    for (int k = size; k < 15; ++k) {
      screen_.print(blank_row);
      screen_.new_line();
    }
    window_ = 15;  // the screen scrolled
  }
  scrolls_ = screen_.scrolls();
}

FmsScreen::FmsScreen(Screen& screen, bool quiet) : ProgressScreen(screen, quiet) { blank_rows_.fill(blank_row_); }

void FmsScreen::list_begins(std::string_view list) {
  ProgressScreen::list_begins(list);
  written_ = 14;  // whatever the rows hold now
  if (quiet_) return;
  screen_.locate(7, 1);
  screen_.print("Opening ");
  screen_.print(list);
  screen_.new_line();
}

void FmsScreen::open_attempt() {
  if (!quiet_) screen_.beep();
}

void FmsScreen::list_opened(std::string_view list) {
  if (!quiet_) show_opened(list);
}

void FmsScreen::entry_begins() {
  display_row_ = 7;
  // Rows 8 to 21 blanked. Quiet, only the rows written since the last
  // blanking are written again (the others are blank and stay so), unless
  // the screen scrolled meanwhile and moved other rows in.
  const bool kept = quiet_ && screen_.scrolls() == scrolls_;
  const int count = kept ? written_ : 14;
  screen_.print_rows(8, blank_rows_.data(), count);
  if (count < 14) screen_.locate(22, 1);  // where the fourteen rows leave the cursor
  written_ = 0;
  scrolls_ = screen_.scrolls();
}

void FmsScreen::line_routing() { screen_.locate(display_row_, 1); }

void FmsScreen::line_routed(std::string_view line) {
  screen_.print(line.substr(0, 79));
  screen_.new_line();
  if (display_row_ >= 8) written_ = std::max(written_, display_row_ - 7);
  if (++display_row_ > 20) display_row_ = 7;
}

}  // namespace veskorn
