#include "lists/list_pass.h"

#include "lists/restore.h"

namespace veskorn {

ListFiles::ListFiles(RunContext& run, const std::string& base_path, ListRouting& rule, PassObserver& observer)
    : run_(run), names_(list_names(base_path)), rule_(rule), observer_(observer) {}

void ListFiles::close_numbers() {
  run_.files.close(kListFile);
  run_.files.close(kGoodFile);
  run_.files.close(kBadFile);
}

void ListFiles::open() {
  ListRecord record = open_list(run_, names_.list);
  observer_.list_opened(names_.list);
  open_good_list(run_, record);
  open_bad_list(run_, record, rule_.bad_list_groups());
  rule_.log_processing(run_.log, names_.list);
  observer_.files_opened();
  run_.lists.push_back(std::move(record));
}

void ListFiles::end() {
  ListRecord& record = run_.lists.back();
  close_list_files(run_, record);
  Counters& counters = run_.counters;
  const std::string list = record.base_path + ".DIR";
  const std::int64_t checked = counters.checked();
  const std::int64_t found = counters.found();
  run_.log.record(true, {" VESK Completed ", list});
  rule_.log_counts(run_.log, list, checked, found);
  run_.report->count(list, checked, found);
  record.file_lines = checked - counters.restored();
  record.lost = counters.missing();
  counters.close_list();
}

void list_pass(RunContext& run, const std::vector<std::string>& base_paths, ListRouting& rule,
               PassObserver& observer) {
  for (const std::string& base_path : base_paths) {
    ListFiles list(run, base_path, rule, observer);
    rule.before_naming(list);
    run.list_name = list.name();
    rule.tell_begins(*run.report, list.name());
    observer.list_begins(list.name());
    rule.open(list, run.recovery, observer);
    ListRecord& record = run.lists.back();
    ListRoutes to{LineSink(run.files, kGoodFile),
                  LineSink(run.files, kBadFile, run.report),
                  run.config.headings,
                  run.config.search_paths,
                  run.check_entry,
                  run.counters,
                  run.log,
                  *run.report,
                  observer,
                  record.restore.get()};
    rule.begin_lines();
    LineSource lines(run.files);
    std::string line;  // its storage goes from line to line
    while (lines.next(&line)) rule.route(to, line);
    if (record.restore) write_restored(run.env, *record.restore, to);
    rule.finish(to);
    list.end();
  }
}

}  // namespace veskorn
