// Entries of a list's bad list whose files are there again go back into the
// list. The bad list is read at the list's start, the entries are written to
// the good list at the list's end, and they leave the bad list only once the
// list has been replaced: at every instant each line is in the list, its bad
// list, or both.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "files/descriptor.h"
#include "files/env.h"
#include "lists/pass_steps.h"
#include "lists/run_context.h"

namespace veskorn {

// An entry of the bad list whose file is found again.
struct RestoreCandidate {
  std::string name;  // its file line's entry name
  // Its bytes, line ends included, in the file `BadListRestore::read`.
  off_t start = 0;
  off_t end = 0;
  // The list as the pass reads it, or an earlier candidate, has its name.
  bool listed = false;
  bool restored = false;
};

// What the restore step knows of one list's bad list.
struct BadListRestore {
  // Where the bad list's real file is (a link's target): directory and name.
  std::shared_ptr<Descriptor> dir;
  std::string entry;
  // The file the candidates' bytes are read from, and as it was then.
  std::shared_ptr<Descriptor> read;
  FileInfo read_info;
  std::vector<RestoreCandidate> candidates;
  // ASCII lower-case entry name to its first candidate.
  std::unordered_map<std::string, size_t> by_name;
  // Overwrite mode: the candidates stand at the start of a new bad list,
  // bytes 0 to `moved_end`.
  bool moved = false;
  off_t moved_end = 0;
  // Where the restored lines are read from: the bad list as first read, still
  // open (its bytes are the candidates' own), and each candidate's range there.
  std::shared_ptr<Descriptor> source;
  std::vector<std::pair<off_t, off_t>> source_ranges;
  // The bad list as the list's pass closed it.
  FileInfo closed_info;
};

// At the list's start, after the good list is opened and just before the bad
// list is: the bad list is read, when it is a regular file with one link,
// owned by root or by the list's owner and reached by the link rule, and its
// entries whose files are found become candidates. Anything else restores
// nothing and is no error; a failure to read is its run error. Its entries
// are formed by `groups`, as its list's pass forms them, and `found` says
// whether an entry's file is there. Returns whether there was a bad list.
bool read_bad_list(Env& env, const EntryFound& found, ListRecord& record, EntryGroups& groups);

// Overwrite mode, right after the new bad list is opened as file 3: the
// candidates are its first lines, line by line as read, so that they stay in
// the bad list that takes the old one's place until the list is replaced.
void keep_candidates(TextFiles& files, ListRecord& record);

// A file line of the list, as the pass reads it: a candidate of that name is
// listed already and is not restored.
void note_listed(BadListRestore& restore, std::string_view name);

// At the list's end, after its last routed line: each candidate not listed
// goes to the good list, in bad-list order, counted as checked and found and
// logged as restored.
void write_restored(Env& env, BadListRestore& restore, ListRoutes& to);

// The bad list as the pass closed it, for the comparison before the rewrite.
void note_bad_list_closed(Env& env, ListRecord& record);

// Right after the list has been replaced: the bad list is rewritten without
// the restored entries (overwrite mode: without every candidate at its start),
// every other byte as it stands, in a new file (new_file.h) renamed over it.
// A bad list that changed meanwhile keeps everything (run error 70).
void rewrite_bad_list(ListStore store, const ListRecord& record);

}  // namespace veskorn
