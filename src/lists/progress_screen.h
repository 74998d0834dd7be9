// The screen of the list passes: rows 6 to 23 show the list at hand, the
// entry checked, its count and the entries found missing. What both passes
// show alike is ProgressScreen; each pass's own rows are a class of their own.
// The run's screen model is drawn only here, never by the routing rules.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/screen.h"
#include "lists/pass_observer.h"

namespace veskorn {

class ProgressScreen : public PassObserver {
 public:
  ProgressScreen(Screen& screen, bool quiet) : screen_(screen), quiet_(quiet) {}

  // The list's name, for the count row.
  void list_begins(std::string_view list) override;
  // Unless quiet, rows 6 to 23 blanked.
  void files_opened() override;
  // Row 22: "Checked ", the count, " Files in ", the list name, "...   ";
  // unless quiet, row 21: the entry name and 26 spaces.
  void entry_checked(std::string_view name, std::int64_t checked) override;
  // Unless quiet, the beep, then row 23: the entry name and " Not found!"
  // with 12 spaces.
  void entry_missing(std::string_view name) override;

 protected:
  // "Successfully opened " and the list's name, on a row of its own.
  void show_opened(std::string_view list);

  Screen& screen_;
  const bool quiet_;

 private:
  std::string list_;
  // The count row after the count: " Files in ", the list name, "...   ".
  std::string count_tail_ = " Files in ...   ";
  std::string count_row_;  // the count row's text, its storage reused from line to line
  // "Checked ", the count and the tail: the count row's text.
  std::string_view count_row(std::int64_t checked);
};

// The master pass: "Opening" on row 8 and the beep; every entry group kept,
// its lines last first, on rows 7 to 21.
class MasterScreen final : public ProgressScreen {
 public:
  using ProgressScreen::ProgressScreen;

  void list_begins(std::string_view list) override;
  // Shown even when quiet.
  void list_opened(std::string_view list) override { show_opened(list); }
  void files_opened() override;
  void group_kept(const std::string* lines, int size) override;

 private:
  int window_ = 15;  // rows of the window, from row 7, that may hold anything but blanks
  std::uint64_t scrolls_ = 0;  // the screen's scrolls when the window was last written
};

// The FMS pass: "Opening" on row 7, the beep before each attempt to open;
// rows 8 to 21 blanked at every file line, and each line shown on the rows
// 7 to 20 in turn, from list to list.
class FmsScreen final : public ProgressScreen {
 public:
  FmsScreen(Screen& screen, bool quiet);

  void list_begins(std::string_view list) override;
  void open_attempt() override;
  // Only when not quiet.
  void list_opened(std::string_view list) override;
  void entry_begins() override;
  void line_routing() override;
  void line_routed(std::string_view line) override;

 private:
  const std::string blank_row_ = Screen::spaces(79);
  std::array<std::string_view, 14> blank_rows_;
  int display_row_ = 7;
  int written_ = 14;           // rows from row 8 that may hold anything but blanks
  std::uint64_t scrolls_ = 0;  // the screen's scrolls when rows 8 to 21 were last blanked
};

}  // namespace veskorn
