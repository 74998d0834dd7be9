#include "lists/fms_pass.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "lists/list_pass.h"

namespace veskorn {

namespace {

// A file line's check sends it and the continuation lines after it, up to the
// next file line, to the good or the bad list. The display row goes on from
// list to list; the missing state starts at 0 in every list, so that a list's
// opening continuation lines never follow the last file of the list before.
class FmsRouting : public ListRouting {
 public:
  FmsRouting() { blank_rows_.fill(blank_row_); }

  bool fms() const override { return true; }

  void show_opening(ListFiles& list) override {
    RunContext& run = list.run();
    missing_ = false;
    written_ = 14;  // whatever the rows hold now
    if (run.config.quiet_mode) return;
    run.screen.locate(7, 1);
    run.screen.print("Opening ");
    run.screen.print(list.name());
    run.screen.new_line();
  }

  // The list and its outputs are opened under the retry point: a run error
  // here goes once, in the whole run, through the retry.
  void open(ListFiles& list) override {
    RunContext& run = list.run();
    for (;;) {
      // The files of a failed attempt are closed, so that the next attempt
      // meets the real cause again.
      ListFiles::close_numbers(run.files);
      if (!run.config.quiet_mode) run.screen.beep();
      run.recovery.designate(RecoveryPoint::kRetry);
      try {
        list.open();
        break;
      } catch (const RunError& e) {
        if (!run.recovery.enter_retry(e)) throw;
      }
    }
    run.recovery.designate(RecoveryPoint::kStopper);
  }

  void route(ListFiles& list, std::string& line) override {
    RunContext& run = list.run();
    Screen& screen = run.screen;
    if (!is_continuation(line)) {
      display_row_ = 7;
      // Rows 8 to 21 blanked. Quiet, only the rows written since the last
      // blanking are written again (the others are blank and stay so), unless
      // the screen scrolled meanwhile and moved other rows in.
      const bool kept = run.config.quiet_mode && screen.scrolls() == scrolls_;
      const int count = kept ? written_ : 14;
      screen.print_rows(8, blank_rows_.data(), count);
      if (count < 14) screen.locate(22, 1);  // where the fourteen rows leave the cursor
      written_ = 0;
      scrolls_ = screen.scrolls();
      missing_ = check_file_line(run, line) == Route::kMissing;
      if (missing_) run.report->bad_entry(entry_name(line));
    }
    screen.locate(display_row_, 1);
    if (missing_) {
      list.to_bad(line);
    } else {
      list.to_good(line);
    }
    screen.print(std::string_view(line).substr(0, 79));
    screen.new_line();
    if (display_row_ >= 8) written_ = std::max(written_, display_row_ - 7);
    if (++display_row_ > 20) display_row_ = 7;
  }

 private:
  const std::string blank_row_ = Screen::spaces(79);
  std::array<std::string_view, 14> blank_rows_;
  bool missing_ = false;
  int display_row_ = 7;
  int written_ = 14;           // rows from row 8 that may hold anything but blanks
  std::uint64_t scrolls_ = 0;  // the screen's scrolls when rows 8 to 21 were last blanked
};

}  // namespace

void fms_list_pass(RunContext& run) {
  FmsRouting rule;
  list_pass(run, run.config.fms_paths, rule);
}

}  // namespace veskorn
