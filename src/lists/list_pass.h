// What both list passes do alike, in one place: each configured list is one
// ListFiles (its list, good list and bad list, opened together and closed
// together), and a pass is a routing rule run over the same skeleton.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lists/pass_steps.h"
#include "lists/run_context.h"

namespace veskorn {

// One configured list and its three files: the list read as file 1, the good
// list written as file 2 and the bad list as file 3, and its record for the
// replacement, added to RunContext::lists once all three are open.
class ListFiles {
 public:
  // Names the list from its configured base path; nothing is opened yet.
  ListFiles(RunContext& run, const std::string& base_path, bool fms);

  const std::string& name() const { return names_.list; }
  bool fms() const { return fms_; }
  RunContext& run() { return run_; }

  // Files 1, 2 and 3, whatever holds them: an earlier list's, a failed
  // attempt's, or before the first list the configuration.
  static void close_numbers(TextFiles& files);

  // Opens the list (and locks it), its good list and its bad list, as files
  // 1, 2 and 3, which must be closed; records the list's start in
  // the log, blanks the list rows and adds the record. "Successfully opened"
  // is shown between the list and its outputs: by the master pass even when
  // quiet, by the FMS pass only when not.
  void open();

  // The next line of the list, into `line` (its storage is reused); false
  // at the list's end or its end mark.
  bool read_line(std::string* line);

  // A line written as read, as a line of its own, to the good or the bad
  // list; a bad-list line is reported.
  void to_good(std::string_view line);
  void to_bad(std::string_view line);

  // The entries that RESTORE brings back, at the end of the good list.
  void write_restored();

  // The list's end: the bytes from the end mark on go to the good list; files
  // 3, 2 and 1 are closed in that order; the closing records and counts.
  void end();

 private:
  RunContext& run_;
  ListNames names_;
  bool fms_;
};

// How a pass routes the lines of its lists: what differs between the master
// and the FMS pass. The skeleton (list_pass) does the rest.
class ListRouting {
 public:
  virtual ~ListRouting() = default;
  virtual bool fms() const = 0;
  // Before the list is opened: the "Opening" rows.
  virtual void show_opening(ListFiles& list) = 0;
  // Opens the list's files (ListFiles::open) under the pass's recovery point.
  virtual void open(ListFiles& list) = 0;
  // Each line read, in order; `line`'s storage may be taken.
  virtual void route(ListFiles& list, std::string& line) = 0;
  // After the restored entries, before the list's end.
  virtual void finish(ListFiles& list) { (void)list; }
};

// The skeleton of a pass: for each configured base path, in order, the list
// named, its opening shown, its files opened, every line routed, the restored
// entries written, the rule's finish and the list's end.
void list_pass(RunContext& run, const std::vector<std::string>& base_paths, ListRouting& rule);

}  // namespace veskorn
