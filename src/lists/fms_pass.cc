#include "lists/fms_pass.h"

#include <array>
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
      screen.print_rows(8, blank_rows_.data(), 14);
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
    if (++display_row_ > 20) display_row_ = 7;
  }

 private:
  const std::string blank_row_ = Screen::spaces(79);
  std::array<std::string_view, 14> blank_rows_;
  bool missing_ = false;
  int display_row_ = 7;
};

}  // namespace

void fms_list_pass(RunContext& run) {
  FmsRouting rule;
  list_pass(run, run.config.fms_paths, rule);
}

}  // namespace veskorn
