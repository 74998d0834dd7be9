#include "lists/master_pass.h"

#include <array>
#include <string>

#include "files/run_error.h"
#include "lists/pass_steps.h"
#include "lists/restore.h"

namespace veskorn {

namespace {

void show_found_group(Screen& screen, const std::array<std::string, kEntryGroupSize>& group, int size) {
  static const std::string blank_row = Screen::spaces(79);
  if (size <= 15) {
    // The group's lines, last first, then blank rows: rows 7 to 21.
    std::array<std::string_view, 15> rows;
    for (int k = size; k >= 1; --k) rows[size - k] = std::string_view(group[k - 1]).substr(0, 79);
    for (int k = size; k < 15; ++k) rows[k] = blank_row;
    screen.print_rows(7, rows.data(), 15);
    return;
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
}

void clean_master_list(RunContext& run, const std::string& base_path) {
  TextFiles& files = run.files;
  Screen& screen = run.screen;
  const bool quiet = run.config.quiet_mode;

  files.close(kListFile);
  files.close(kGoodFile);
  files.close(kBadFile);
  ListNames names = list_names(base_path);
  run.list_name = names.list;
  run.report->list_begins(names.list, true);
  if (!quiet) {
    screen.locate(8, 1);
    screen.print("Opening ");
    screen.print(names.list);
    screen.new_line();
    screen.beep();
  }
  run.recovery.designate(RecoveryPoint::kStopper);
  ListRecord record = open_list(run, names.list);
  screen.new_line();
  screen.print("Successfully opened ");
  screen.print(names.list);
  screen.new_line();
  open_good_list(run, record);
  open_bad_list(run, record, false);
  run.lists.push_back(record);
  run.log.record(true, {" VESK processing ", names.list});
  int fill = 1;
  if (!quiet) blank_list_rows(screen);

  std::array<std::string, kEntryGroupSize> group;
  // Read into storage that goes from line to line: the group's slots and
  // this one trade their buffers rather than each line taking a new one.
  std::string line;
  while (!files.at_end(kListFile)) {
    files.read_line(kListFile, &line);
    if (!line.empty() && line[0] == '\\' && !run.config.headings) {
      write_line(files, kBadFile, line);
      run.report->bad_lines();
      run.report->line(line);
    }
    if (fill > kEntryGroupSize) raise_run_error_in(kOutOfRange, Operation::kEntryGroup, site(1301));
    group[fill - 1].swap(line);
    if (is_continuation(group[fill - 1])) {
      ++fill;
      continue;
    }
    const int size = fill;
    if (check_file_line(run, group[size - 1]) != Route::kMissing) {
      for (int k = 0; k < size; ++k) write_line(files, kGoodFile, group[k]);
      show_found_group(screen, group, size);
    } else {
      run.report->bad_entry(entry_name(group[size - 1]));
      for (int k = 0; k < size; ++k) {
        write_line(files, kBadFile, group[k]);
        run.report->line(group[k]);
      }
    }
    fill = 1;
  }
  write_restored(run, run.lists.back());
  // Continuation lines that no file line followed have no entry to go with:
  // the bad list keeps them, so the list put in place does not lose them
  // silently; with HEADINGS they stay at the end of the list.
  const int trailing_to = run.config.headings ? kGoodFile : kBadFile;
  if (fill > 1 && trailing_to == kBadFile) run.report->bad_lines();
  for (int k = 0; k < fill - 1; ++k) {
    write_line(files, trailing_to, group[k]);
    if (trailing_to == kBadFile) run.report->line(group[k]);
  }
  end_list(run, run.lists.back());
}

}  // namespace

void master_list_pass(RunContext& run) {
  for (const std::string& base_path : run.config.master_paths) clean_master_list(run, base_path);
}

}  // namespace veskorn
