// What the stages of a run share: the environment and its layers, the run
// configuration, the counts, the current list name and the record of every
// list the passes opened. The run owns it and the stages take it; the steps
// on one list never see it whole, only the narrow views made from it: what
// opening a list's files uses (ListOpening), what its end uses (ListEnding,
// both pass_steps.h), what a rule routes with (ListRoutes), and for the
// replacement and a stop the door, the record and the run's bad lists
// (BadLists). The screen of the passes is drawn by their observer
// (progress_screen.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "console/screen.h"
#include "files/descriptor.h"
#include "files/env.h"
#include "files/file_rights.h"
#include "files/list_store.h"
#include "files/paths.h"
#include "files/text_file.h"
#include "lists/entry.h"
#include "lists/report.h"
#include "run/services/activity_log.h"
#include "run/services/config.h"
#include "run/services/recovery.h"

namespace veskorn {

struct BadListRestore;
struct BadListOutput;

// What a list pass learned of one configured list, for the replacement.
// The descriptors stay open until the run ends: the replacement works on the
// very files the pass read and wrote, never on names looked up again.
struct ListRecord {
  std::string list_path;  // the list as stored on disk
  std::string base_path;  // as configured: the names that run errors give
  // Its good and bad list, named from the stored name: less its last four
  // characters (it matches base + ".DIR" ignoring case), then ".NEW" or
  // ".BAD", beside it.
  std::string good_path() const { return list_path.substr(0, list_path.size() - 4) + ".NEW"; }
  std::string bad_path() const { return list_path.substr(0, list_path.size() - 4) + ".BAD"; }
  // An LF list (its first line end is a line feed alone): the lines its
  // good list gets and its bad list is given end in LF alone, as its own do.
  bool lf_lines = false;
  FileInfo opened;        // the list as its pass opened it
  // What its new good and bad lists may give: its bits, narrowed to what its
  // access ACL lets the owning group do.
  NewFileRights output_rights;
  // The list, locked for the run: the file that is replaced, still open.
  std::shared_ptr<Descriptor> list;
  // Where the list's real file is (a link's target): its directory and name.
  std::shared_ptr<Descriptor> list_dir;
  std::string list_entry;
  // The directory that holds the list's name as stored, where its good and
  // bad lists are: held from the list's open on, so that a directory
  // renamed or swapped meanwhile cannot send them to another one.
  std::shared_ptr<Descriptor> name_dir;
  // The good list the pass wrote, its directory and name, and as created.
  std::shared_ptr<Descriptor> good;
  std::shared_ptr<Descriptor> good_dir;
  std::string good_entry;
  FileInfo good_info;
  // The bad list as judged when it was opened (in overwrite mode the old
  // one); the file the run writes is bad_output->file.
  FileInfo bad_info;
  // Where the list's reading stopped (its end mark, or its end), and where
  // the good list's copy of the bytes from there begins.
  off_t read_end = 0;
  off_t tail_start = 0;
  // When the pass ended: the list's own file lines (restored entries are not
  // its own) and how many of them went to the bad list.
  std::int64_t file_lines = 0;
  std::int64_t lost = 0;
  // With RESTORE: the entries of the bad list whose files are there again.
  std::shared_ptr<BadListRestore> restore;
  // What the run did to the bad list (bad_list.h).
  std::shared_ptr<BadListOutput> bad_output;
};

// What the run did to its bad lists: every bad list opened, in that order,
// failed attempts included; and the lists replaced so far, whose bad lists
// stay as they are whatever comes.
struct BadLists {
  std::vector<std::shared_ptr<BadListOutput>> opened;
  std::vector<FileInfo> replaced;
};

struct RunContext {
  RunContext(Env& e, Paths& p, TextFiles& f, Screen& s, Recovery& r, ActivityLog& l, const RunConfig& c)
      : env(e), paths(p), files(f), screen(s), recovery(r), log(l), config(c), check_entry(p, c.search_paths) {}

  Env& env;
  Paths& paths;
  TextFiles& files;
  Screen& screen;
  Recovery& recovery;
  ActivityLog& log;
  const RunConfig& config;

  // Told every step that moves lines; a real run's tells nobody.
  Report* report = &Report::none();

  Counters counters;
  // The entry check of every file line, against config.search_paths.
  EntryCheck check_entry;
  std::string list_name;  // the list a pass or the replacement set last; the Stopper shows it

  // Every list the passes opened, in the order they opened them: the master
  // lists, then the FMS lists.
  std::vector<ListRecord> lists;
  BadLists bad_lists;
};

}  // namespace veskorn
