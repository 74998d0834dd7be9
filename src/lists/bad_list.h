// What a run does to each bad list, so that a run that stops changes no bad
// list of a list it did not replace. In overwrite mode the bad list is
// written to a new file beside the old one, which takes the old one's place
// with its list (or at the normal end of a safe run); in append mode the
// lines appended are taken back when the run stops, and a bad list the run
// created is removed.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "files/descriptor.h"
#include "files/env.h"
#include "files/list_store.h"
#include "lists/run_context.h"

namespace veskorn {

// One bad list of the run: where it is and how far a new one got (the
// door's part), and what a stop needs to take it back.
struct BadListOutput : ListStore::NewBadList {
  FileInfo list;  // the list it belongs to, as its pass opened it
  FileInfo dir_info;
  FileInfo file_info;  // the file this run writes, as opened

  // Overwrite mode.
  bool fresh = false;
  bool placed = false;         // in place for good
  bool dropped = false;

  // Append mode: the file as the run found it, and the bytes from the end
  // mark on that the run's lines write over.
  off_t size_at_open = 0;
  off_t write_at = 0;
  std::string written_over;
  bool created = false;
  // Where the run's writes reached when the file was closed; -1 until then.
  off_t written_to = -1;
  bool taken_back = false;
  // Everything above is known (its open went through).
  bool complete = false;
};

// Right after the bad list is opened as file 3: what the run needs to put it
// in place or take it back, kept in the record and in the run's list.
// `mode` is the configuration's bad-list mode.
void note_bad_list_opened(TextFiles& files, BadListMode mode, BadLists& bad_lists, ListRecord& record);

// With the list's replacement, before the list is given up: the new bad list
// (overwrite mode), on disk already, goes under the bad list's name, the old
// one under its hidden name. Raises the run error of a failure, with nothing
// moved and the new file given up.
void put_new_bad_list_in_place(ListStore store, BadListOutput& out);
// Once the list is replaced (`placed` is set as soon as it is): the old bad
// list is removed; with `sync` the directory is synced.
void keep_new_bad_list(ListStore store, BadListOutput& out, bool sync);
// When the list's replacement fails: the old bad list comes back and the new
// file goes. Never raises.
void take_back_new_bad_list(ListStore store, BadListOutput& out);

// The list `list` was replaced: its bad lists stay as they are.
void note_list_replaced(BadLists& bad_lists, const FileInfo& list);

// At the normal end of a run: each new bad list not yet in place (a safe
// run's, a repeat's under a name of its own) is put in place the same way,
// the last one written under each name; the others are given up.
void place_remaining_bad_lists(ListStore store, BadLists& bad_lists);

// When the run stops: every bad list of a list that was not replaced is as
// it was before the run, as far as nobody else wrote to it meanwhile. Never
// raises.
void take_back_bad_lists(ListStore store, BadLists& bad_lists);

}  // namespace veskorn
