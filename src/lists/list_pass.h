// What both list passes do alike, in one place: each configured list is one
// ListFiles (its list, good list and bad list, opened together and closed
// together), its lines come from the list and go to its good or bad list as
// the pass's routing rule sends them, and an observer is told each step.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lists/pass_observer.h"
#include "lists/pass_steps.h"
#include "lists/run_context.h"

namespace veskorn {

class ListRouting;

// One configured list and its three files: the list read as file 1, the good
// list written as file 2 and the bad list as file 3, and its record for the
// replacement, added to `lists` (the run's) once all three are open.
class ListFiles {
 public:
  // Names the list from its configured base path; nothing is opened yet.
  ListFiles(const ListOpening& opening, std::vector<ListRecord>& lists, const ListEnding& ending,
            const std::string& base_path, ListRouting& rule, PassObserver& observer);

  const std::string& name() const { return names_.list; }
  // Its record, once its files are open.
  ListRecord& record() { return lists_.back(); }

  // Files 1, 2 and 3, whatever holds them: an earlier list's, a failed
  // attempt's, or before the first list the configuration.
  void close_numbers();

  // Opens the list (and locks it), its good list and its bad list, as files
  // 1, 2 and 3, which must be closed; records the list's start in the log and
  // adds the record. The observer is told once the list is open, and once
  // all three are.
  void open();

  // The list's end: the bytes from the end mark on go to the good list; files
  // 3, 2 and 1 are closed in that order; the closing records and counts.
  void end();

 private:
  ListOpening opening_;
  std::vector<ListRecord>& lists_;
  ListEnding ending_;
  ListNames names_;
  ListRouting& rule_;
  PassObserver& observer_;
};

// How a pass routes the lines of its lists: everything that differs between
// the master and the FMS pass, one method each. The skeleton (list_pass)
// does the rest.
class ListRouting {
 public:
  virtual ~ListRouting() = default;
  // Before the list is named.
  virtual void before_naming(ListFiles& list) { (void)list; }
  // The dry run's report is told that the list begins.
  virtual void tell_begins(Report& report, std::string_view list) = 0;
  // Opens the list's files (ListFiles::open) under the pass's recovery point.
  virtual void open(ListFiles& list, Recovery& recovery, PassObserver& observer) = 0;
  // The log's record of the list's start, once its files are open.
  virtual void log_processing(ActivityLog& log, const std::string& list) = 0;
  // How the list's entries are formed, for reading its bad list (restore.h).
  virtual EntryGroups& bad_list_groups() = 0;
  // The list's first line comes next.
  virtual void begin_lines() = 0;
  // Each line read, in order; `line`'s storage may be taken.
  virtual void route(ListRoutes& to, std::string& line) = 0;
  // After the restored entries, before the list's end.
  virtual void finish(ListRoutes& to) { (void)to; }
  // The log's records of the list's counts, after "Completed".
  virtual void log_counts(ActivityLog& log, const std::string& list, std::int64_t checked, std::int64_t found) = 0;
};

// The skeleton of a pass: for each configured base path, in order, the list
// named, its files opened, every line routed, the restored entries written,
// the rule's finish and the list's end, the observer told along the way.
void list_pass(RunContext& run, const std::vector<std::string>& base_paths, ListRouting& rule,
               PassObserver& observer);

}  // namespace veskorn
