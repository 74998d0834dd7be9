#include "lists/master_pass.h"

#include <algorithm>
#include <array>
#include <string>

#include "files/run_error.h"
#include "lists/list_pass.h"

namespace veskorn {

namespace {

// The group's lines, last first, then blank rows: rows 7 to 21. `written`
// is how many of those rows, from row 7, may hold anything but blanks: the
// rows below it are blank already and stay so, which leaves the same screen.
// Returns how many may hold anything now.
int show_found_group(Screen& screen, const std::array<std::string, kEntryGroupSize>& group, int size, int written) {
  static const std::string blank_row = Screen::spaces(79);
  if (size <= 15) {
    std::array<std::string_view, 15> rows;
    for (int k = size; k >= 1; --k) rows[size - k] = std::string_view(group[k - 1]).substr(0, 79);
    const int count = std::max(size, written);
    for (int k = size; k < count; ++k) rows[k] = blank_row;
    screen.print_rows(7, rows.data(), count);
    if (count < 15) screen.locate(22, 1);  // where the fifteen rows leave the cursor
    return size;
  }
  screen.locate(7, 1);
  for (int k = size; k >= 1; --k) {
    screen.print(std::string_view(group[k - 1]).substr(0, 79));
    screen.new_line();
  }
  for (int k = size; k < 15; ++k) {
    screen.print(blank_row);
    screen.new_line();
  }
  return 15;  // the screen scrolled
}

// Continuation lines wait for the file line after them; the group goes whole
// where that file line's check sends it.
class MasterRouting : public ListRouting {
 public:
  bool fms() const override { return false; }

  void show_opening(ListFiles& list) override {
    RunContext& run = list.run();
    if (run.config.quiet_mode) return;
    run.screen.locate(8, 1);
    run.screen.print("Opening ");
    run.screen.print(list.name());
    run.screen.new_line();
    run.screen.beep();
  }

  void open(ListFiles& list) override {
    list.run().recovery.designate(RecoveryPoint::kStopper);
    list.open();
    fill_ = 1;
    window_ = 15;  // whatever the rows hold now
    scrolls_ = list.run().screen.scrolls();
  }

  void route(ListFiles& list, std::string& line) override {
    RunContext& run = list.run();
    if (!line.empty() && line[0] == '\\' && !run.config.headings) {
      run.report->bad_lines();
      list.to_bad(line);
    }
    if (fill_ > kEntryGroupSize) raise_run_error_in(kOutOfRange, Operation::kEntryGroup, site(1301));
    // The group's slots and the reader trade their buffers rather than each
    // line taking a new one.
    group_[fill_ - 1].swap(line);
    if (is_continuation(group_[fill_ - 1])) {
      ++fill_;
      return;
    }
    const int size = fill_;
    if (check_file_line(run, group_[size - 1]) != Route::kMissing) {
      for (int k = 0; k < size; ++k) list.to_good(group_[k]);
      // Unless quiet, row 21 shows every entry name, and a scroll moves other
      // rows into the window: then it is written whole.
      const bool kept = run.config.quiet_mode && run.screen.scrolls() == scrolls_;
      window_ = show_found_group(run.screen, group_, size, kept ? window_ : 15);
      scrolls_ = run.screen.scrolls();
    } else {
      run.report->bad_entry(entry_name(group_[size - 1]));
      for (int k = 0; k < size; ++k) list.to_bad(group_[k]);
    }
    fill_ = 1;
  }

  // Continuation lines that no file line followed have no entry to go with:
  // the bad list keeps them, so the list put in place does not lose them
  // silently; with HEADINGS they stay at the end of the list.
  void finish(ListFiles& list) override {
    RunContext& run = list.run();
    if (run.config.headings) {
      for (int k = 0; k < fill_ - 1; ++k) list.to_good(group_[k]);
      return;
    }
    if (fill_ > 1) run.report->bad_lines();
    for (int k = 0; k < fill_ - 1; ++k) list.to_bad(group_[k]);
  }

 private:
  std::array<std::string, kEntryGroupSize> group_;
  int fill_ = 1;
  int window_ = 15;  // rows of the window, from row 7, that may hold anything but blanks
  std::uint64_t scrolls_ = 0;  // the screen's scrolls when the window was last written
};

}  // namespace

void master_list_pass(RunContext& run) {
  MasterRouting rule;
  list_pass(run, run.config.master_paths, rule);
}

}  // namespace veskorn
