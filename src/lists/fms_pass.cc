#include "lists/fms_pass.h"

#include <array>
#include <string>

#include "lists/pass_steps.h"
#include "lists/restore.h"

namespace veskorn {

namespace {

// The list and its outputs are opened under the retry point: a run error here
// goes once, in the whole run, through the retry.
void open_fms_list(RunContext& run, const ListNames& names) {
  TextFiles& files = run.files;
  Screen& screen = run.screen;
  const bool quiet = run.config.quiet_mode;
  for (;;) {
    // The retry point: the files of a failed attempt are closed, so that the
    // next attempt meets the real cause again.
    files.close(kListFile);
    files.close(kGoodFile);
    files.close(kBadFile);
    if (!quiet) screen.beep();
    run.recovery.designate(RecoveryPoint::kRetry);
    try {
      ListRecord record = open_list(run, names.list);
      if (!quiet) {
        screen.new_line();
        screen.print("Successfully opened ");
        screen.print(names.list);
        screen.new_line();
      }
      open_good_list(run, record);
      open_bad_list(run, record, true);
      run.log.record(false, {" VESK processing ", names.list});
      if (!quiet) blank_list_rows(screen);
      record.fms = true;
      run.lists.push_back(record);
      break;
    } catch (const RunError& e) {
      if (!run.recovery.enter_retry(e)) throw;
    }
  }
  run.recovery.designate(RecoveryPoint::kStopper);
}

void clean_fms_list(RunContext& run, const std::string& base_path) {
  TextFiles& files = run.files;
  Screen& screen = run.screen;
  ListNames names = list_names(base_path);
  run.list_name = names.list;
  run.report->list_begins(names.list, false);
  // A list's opening continuation lines never follow the last file of the list before.
  run.missing = false;
  if (!run.config.quiet_mode) {
    screen.locate(7, 1);
    screen.print("Opening ");
    screen.print(names.list);
    screen.new_line();
  }
  open_fms_list(run, names);

  const std::string blank_row = Screen::spaces(79);
  std::array<std::string_view, 14> blank_rows;
  blank_rows.fill(blank_row);
  std::string line;  // its storage goes from line to line
  while (!files.at_end(kListFile)) {
    files.read_line(kListFile, &line);
    if (!is_continuation(line)) {
      run.display_row = 7;
      screen.print_rows(8, blank_rows.data(), 14);
      run.missing = check_file_line(run, line) == Route::kMissing;
      if (run.missing) run.report->bad_entry(entry_name(line));
    }
    if (run.missing) run.report->line(line);
    screen.locate(run.display_row, 1);
    write_line(files, run.missing ? kBadFile : kGoodFile, line);
    screen.print(std::string_view(line).substr(0, 79));
    screen.new_line();
    if (++run.display_row > 20) run.display_row = 7;
  }
  write_restored(run, run.lists.back());
  end_list(run, run.lists.back());
}

}  // namespace

void fms_list_pass(RunContext& run) {
  for (const std::string& base_path : run.config.fms_paths) clean_fms_list(run, base_path);
}

}  // namespace veskorn
