/*
 * Takes the configured base paths one at a time: files 1, 2 and 3 are opened, each line read is
 * handed to the routing rule, restored entries follow, and the files are closed before the next
 * list is named. The run's records grow by one per list opened, while the counters start again
 * from zero. A run error that leaves any step ends the loop, and later lists are not begun.
 */
#include "lists/list_pass.h"

#include "lists/restore.h"

namespace veskorn {

ListFiles::ListFiles(const ListOpening& opening, std::vector<ListRecord>& lists, const ListEnding& ending,
                     const std::string& base_path, ListRouting& rule, PassObserver& observer)
    : opening_(opening), lists_(lists), ending_(ending), names_(list_names(base_path)), rule_(rule),
      observer_(observer) {}

void ListFiles::close_numbers() {
  opening_.files.close(kListFile);
  opening_.files.close(kGoodFile);
  opening_.files.close(kBadFile);
}

void ListFiles::open() {
  ListRecord record = open_list(opening_, names_.list);
  observer_.list_opened(names_.list);
  open_good_list(ListStore(opening_.files), record);
  open_bad_list(opening_, record, rule_.bad_list_groups());
  rule_.log_processing(ending_.log, names_.list);
  observer_.files_opened();
  // Added last: while the files open, the run's records hold only earlier lists to compare with,
  // and a failed attempt leaves none behind. record() means this list only from here on.
  lists_.push_back(std::move(record));
}

void ListFiles::end() {
  ListRecord& record = lists_.back();
  close_list_files(ending_.files, record);
  Counters& counters = ending_.counters;
  const std::string list = record.base_path + ".DIR";
  const std::int64_t checked = counters.checked();
  const std::int64_t found = counters.found();
  ending_.log.record(true, {" VESK Completed ", list});
  rule_.log_counts(ending_.log, list, checked, found);
  ending_.report.count(list, checked, found);
  // Restored entries were counted as checked but are not the list's own lines: 10 checked with 2
  // restored gives 8.
  record.file_lines = checked - counters.restored();
  record.lost = counters.missing();
  // Must stay last, since it zeroes the counts read above.
  counters.close_list();
}

void list_pass(RunContext& run, const std::vector<std::string>& base_paths, ListRouting& rule,
               PassObserver& observer) {
  const ListOpening opening{run.files,
                            run.lists,
                            run.config.bad_list_mode,
                            run.config.restore,
                            {run.check_entry},
                            run.bad_lists};
  const ListEnding ending{run.files, run.counters, run.log, *run.report};
  for (const std::string& base_path : base_paths) {
    ListFiles list(opening, run.lists, ending, base_path, rule, observer);
    rule.before_naming(list);
    run.list_name = list.name();
    rule.tell_begins(*run.report, list.name());
    observer.list_begins(list.name());
    rule.open(list, run.recovery, observer);
    // Refers into the run's vector, so it holds only until the next list's record is added.
    ListRecord& record = list.record();
    ListRoutes to{LineSink(run.files, kGoodFile),
                  LineSink(run.files, kBadFile, run.report),
                  run.config.headings,
                  run.check_entry,
                  run.counters,
                  run.log,
                  *run.report,
                  observer,
                  record.restore.get()};
    rule.begin_lines();
    LineSource lines(run.files, &run.check_entry);
    std::string line;  // its storage goes from line to line
    while (lines.next(&line)) rule.route(to, line);
    // Needs files 2 and 3 still open, so it comes before end().
    if (record.restore) write_restored(run.env, *record.restore, to);
    rule.finish(to);
    list.end();
  }
}

}  // namespace veskorn
