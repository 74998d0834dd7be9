#include "lists/list_pass.h"

#include "lists/restore.h"

namespace veskorn {

ListFiles::ListFiles(RunContext& run, const std::string& base_path, bool fms)
    : run_(run), names_(list_names(base_path)), fms_(fms) {}

void ListFiles::close_numbers(TextFiles& files) {
  files.close(kListFile);
  files.close(kGoodFile);
  files.close(kBadFile);
}

void ListFiles::open() {
  Screen& screen = run_.screen;
  const bool quiet = run_.config.quiet_mode;
  ListRecord record = open_list(run_, names_.list);
  if (!fms_ || !quiet) {
    screen.new_line();
    screen.print("Successfully opened ");
    screen.print(names_.list);
    screen.new_line();
  }
  open_good_list(run_, record);
  open_bad_list(run_, record, fms_);
  run_.log.record(!fms_, {" VESK processing ", names_.list});
  if (!quiet) blank_list_rows(screen);
  record.fms = fms_;
  run_.lists.push_back(std::move(record));
}

bool ListFiles::read_line(std::string* line) {
  if (run_.files.at_end(kListFile)) return false;
  run_.files.read_line(kListFile, line);
  return true;
}

void ListFiles::to_good(std::string_view line) { write_line(run_.files, kGoodFile, line); }

void ListFiles::to_bad(std::string_view line) {
  write_line(run_.files, kBadFile, line);
  run_.report->line(line);
}

void ListFiles::write_restored() { veskorn::write_restored(run_, run_.lists.back()); }

void ListFiles::end() { end_list(run_, run_.lists.back()); }

void list_pass(RunContext& run, const std::vector<std::string>& base_paths, ListRouting& rule) {
  for (const std::string& base_path : base_paths) {
    // The master pass closes the file numbers before it names its list; the
    // FMS pass before each attempt to open it.
    if (!rule.fms()) ListFiles::close_numbers(run.files);
    ListFiles list(run, base_path, rule.fms());
    run.list_name = list.name();
    run.report->list_begins(list.name(), !rule.fms());
    rule.show_opening(list);
    rule.open(list);
    std::string line;  // its storage goes from line to line
    while (list.read_line(&line)) rule.route(list, line);
    list.write_restored();
    rule.finish(list);
    list.end();
  }
}

}  // namespace veskorn
