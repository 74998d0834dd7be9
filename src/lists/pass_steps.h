// The steps that both list passes take alike: the open rules of a list's
// three files and their close, and what routing a line takes (its source,
// its two sinks, the narrow view of the list a rule routes with, and the
// check of a file line).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lists/pass_observer.h"
#include "lists/run_context.h"

namespace veskorn {

struct ListNames {
  std::string list;  // base path + ".DIR"
  std::string good;  // base path + ".NEW"
  std::string bad;   // base path + ".BAD"
};
ListNames list_names(const std::string& base_path);

// The line end of the lines the run writes to a list's good and bad list:
// LF for an LF list, else CR LF.
std::string_view line_end(const ListRecord& record);

// Whether the file an entry name names is found in the search paths.
struct EntryFound {
  EntryCheck& check_entry;
  bool operator()(std::string_view name) const { return check_entry(name); }
};

// What opening one list's three files uses, and nothing more: the text
// files, the lists this run opened before (master and FMS), how the
// configuration has bad lists written, whether RESTORE reads them and how it
// finds their entries' files, and the run's bad lists.
struct ListOpening {
  TextFiles& files;
  const std::vector<ListRecord>& earlier;
  BadListMode bad_list_mode;
  bool restore;
  EntryFound found;
  BadLists& bad_lists;
};

// What a list's end uses: its files, the counts, the log and the report.
struct ListEnding {
  TextFiles& files;
  Counters& counters;
  ActivityLog& log;
  Report& report;
};

// Opens the list as file 1 and locks it for the rest of the run; returns its
// record: the good list and the bad list named from the list's name as
// stored (less its last four characters, then ".NEW" or ".BAD", beside it),
// and the list as opened. Raises 70 when another run holds the list, or when
// its good list (or, in overwrite mode, its bad list) is the good or bad list
// of another list file of this run.
ListRecord open_list(const ListOpening& with, const std::string& list_name);

// Opens the good list for output as file 2, created anew, and the bad list
// in the bad-list mode as file 3, by exactly the names of the record; both
// get the list's permission bits plus its owner's write bit, its owner and
// group when created, and the list's line ends. With RESTORE the bad list is
// read just before it is opened (restore.h), its entries formed by `groups`.
void open_good_list(ListStore store, ListRecord& record);
void open_bad_list(const ListOpening& with, ListRecord& record, EntryGroups& groups);

// The list end: the bytes from the list's end mark on go to the end of the
// good list, so that the list put in place keeps them; then files 3, 2 and 1
// are closed, in that order.
void close_list_files(TextFiles& files, ListRecord& record);

// A line written as read, as a line of its own.
void write_line(TextFiles& files, int number, std::string_view line);

// Where a file line's check sends its entry.
enum class Route {
  kFound,    // to the good list, counted as found
  kMissing,  // to the bad list
  kHeading,  // with HEADINGS, a line that cannot name a file: stays in the good list, not counted as found
};

// Where a pass's lines come from: the list, file 1, read a line at a time
// into one buffer.
class LineSource {
 public:
  // With `ahead`, the entry name of each file line read ahead is given to it
  // as a hint (EntryCheck::expect) once the line before has been read, and
  // the next read fetches what it expects.
  explicit LineSource(TextFiles& files, EntryCheck* ahead = nullptr) : files_(files), ahead_(ahead) {}
  // The next line, into `line` (its storage is reused); false at the list's
  // end or its end mark.
  bool next(std::string* line);

 private:
  TextFiles& files_;
  EntryCheck* ahead_;
};

// Where a pass's lines go: the good list (file 2) or the bad list (file 3),
// each line written as read, as a line of its own; a line that `told` is
// given is reported there too.
class LineSink {
 public:
  LineSink(TextFiles& files, int number, Report* told = nullptr) : files_(files), number_(number), told_(told) {}
  void put(std::string_view line) {
    write_line(files_, number_, line);
    if (told_ != nullptr) told_->line(line);
  }

 private:
  TextFiles& files_;
  int number_;
  Report* told_;
};

// What the routing of one list's lines uses, and nothing more: its two
// sinks, the entry check with HEADINGS, the counts, the
// log, the report and the pass's observer.
struct ListRoutes {
  LineSink good;
  LineSink bad;  // its lines are reported
  bool headings;
  EntryCheck& check_entry;
  Counters& counters;
  ActivityLog& log;
  Report& report;
  PassObserver& observer;
  // RESTORE's candidates of the list, when it has any.
  BadListRestore* restore = nullptr;
};

// Checks a file line's entry: counts it, takes its entry name and tells the
// observer; when it is missing, the missing-file record. With HEADINGS a line
// whose entry name names no file is a heading.
Route check_file_line(ListRoutes& to, std::string_view line);

}  // namespace veskorn
