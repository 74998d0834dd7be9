#include "lists/pass_steps.h"

namespace veskorn {

ListNames list_names(const std::string& base_path) {
  return {base_path + ".DIR", base_path + ".NEW", base_path + ".BAD"};
}

ListRecord list_record(const TextFiles& files) {
  ListRecord record;
  record.list_path = files.path(kListFile);
  record.opened = files.opened_info(kListFile);
  // The stored name matches base + ".DIR" ignoring case, so it has four
  // characters to drop.
  std::string stem = record.list_path.substr(0, record.list_path.size() - 4);
  record.good_path = stem + ".NEW";
  record.bad_path = stem + ".BAD";
  return record;
}

void open_good_list(RunContext& run, const ListRecord& record) {
  run.files.open_exact("O", kGoodFile, record.good_path);
}

void open_bad_list(RunContext& run, const ListRecord& record) {
  run.files.open_exact(run.config.bad_list_mode, kBadFile, record.bad_path);
}

void close_list_files(TextFiles& files) {
  files.copy_rest_after_end_mark(kListFile, kGoodFile);
  files.close(kBadFile);
  files.close(kGoodFile);
  files.close(kListFile);
}

void write_line(TextFiles& files, int number, std::string_view line) {
  files.write(number, line);
  files.end_line(number);
}

void blank_list_rows(Screen& screen) {
  screen.locate(6, 1);
  for (int i = 0; i < 18; ++i) screen.print(Screen::spaces(80));
}

void show_count(RunContext& run) {
  Screen& screen = run.screen;
  screen.locate(22, 1);
  screen.print("Checked ");
  screen.print_number(run.counters.checked());
  screen.print(" Files in ");
  screen.print(run.list_name);
  screen.print("...   ");
  screen.new_line();
}

void show_entry_name(Screen& screen, std::string_view name) {
  screen.locate(21, 1);
  screen.print(name);
  screen.print(Screen::spaces(26));
  screen.new_line();
}

void show_not_found(Screen& screen, std::string_view name) {
  screen.beep();
  screen.locate(23, 1);
  screen.print(name);
  screen.print(" Not found!            ");
  screen.new_line();
}

bool check_file_line(RunContext& run, std::string_view line) {
  run.counters.count_checked();
  std::string name = entry_name(line);
  bool found = entry_check(run.paths, run.config.search_paths, name);
  show_count(run);
  bool quiet = run.config.quiet_mode;
  if (!quiet) show_entry_name(run.screen, name);
  if (found) {
    run.counters.count_found();
  } else {
    if (!quiet) show_not_found(run.screen, name);
    run.log.record(false, {" VESK Killed descr for ", name});
  }
  return found;
}

}  // namespace veskorn
