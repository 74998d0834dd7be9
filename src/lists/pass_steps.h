// The steps that both list passes take alike.
#pragma once

#include <string>
#include <string_view>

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

// Opens the list as file 1 and locks it for the rest of the run; returns its
// record: the good list and the bad list named from the list's name as
// stored (less its last four characters, then ".NEW" or ".BAD", beside it),
// and the list as opened. Raises 70 when another run holds the list, or when
// its good list (or, in overwrite mode, its bad list) is the good or bad list
// of another list file of this run.
ListRecord open_list(RunContext& run, const std::string& list_name);

// Opens the good list for output as file 2, created anew, and the bad list
// in the bad-list mode as file 3, by exactly the names of the record; both
// get the list's permission bits plus its owner's write bit, its owner and
// group when created, and the list's line ends. With RESTORE the bad list is
// read just before it is opened (restore.h).
void open_good_list(RunContext& run, ListRecord& record);
void open_bad_list(RunContext& run, ListRecord& record, bool fms);

// The list end: the bytes from the list's end mark on go to the end of the
// good list, so that the list put in place keeps them; then files 3, 2 and 1
// are closed, in that order.
void close_list_files(RunContext& run, ListRecord& record);

// The end of a list in either pass, once its last line is routed: its files
// closed as above, then the closing records of its kind, its counts reported
// and the list's counts added to the run's.
void end_list(RunContext& run, ListRecord& record);

// A line written as read, as a line of its own.
void write_line(TextFiles& files, int number, std::string_view line);

// Rows 6 to 23 blanked: 18 texts of 80 spaces from row 6.
void blank_list_rows(Screen& screen);
// Row 22: "Checked ", the count, " Files in ", the list name, "...   ".
void show_count(RunContext& run);
// Row 21: the entry name and 26 spaces.
void show_entry_name(Screen& screen, std::string_view name);
// The beep, then row 23: the entry name and " Not found!" with 12 spaces.
void show_not_found(Screen& screen, std::string_view name);

// Where a file line's check sends its entry.
enum class Route {
  kFound,    // to the good list, counted as found
  kMissing,  // to the bad list
  kHeading,  // with HEADINGS, a line that cannot name a file: stays in the good list, not counted as found
};

// With HEADINGS: whether a file line cannot name a file (its entry name is
// empty or holds a directory separator) and so stays where it stands.
bool stays_as_heading(const RunContext& run, std::string_view line);

// Checks a file line's entry: counts it, takes its entry name, shows the
// count and, unless quiet, the name; when it is missing, the note and the
// missing-file record.
Route check_file_line(RunContext& run, std::string_view line);

}  // namespace veskorn
