#include "lists/replacement.h"

#include <vector>
#include <string>
#include <utility>

#include "console/terminal_signals.h"
#include "files/list_store.h"
#include "files/new_file.h"
#include "files/run_error.h"
#include "files/safe_path.h"
#include "lists/bad_list.h"
#include "lists/pass_steps.h"
#include "lists/restore.h"

namespace veskorn {

namespace {

// A signal that ends the run waits until the list being replaced, and its
// bad list rewritten, are done, whichever way they end.
class SignalsHeld {
 public:
  SignalsHeld() { hold_ending_signals(); }
  ~SignalsHeld() { release_ending_signals(); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
};

// The list of `record` and the good list that is to take its place, for the
// door; `shown` is the list's name in run errors, and `report` is told why a
// list is not replaced.
ListStore::Replacement replacement_of(const ListRecord& record, const std::string& shown, Report& report) {
  ListStore::Replacement place;
  place.list = record.list->get();
  place.list_dir = record.list_dir->get();
  place.list_entry = record.list_entry;
  place.opened = record.opened;
  place.good = record.good->get();
  place.good_dir = record.good_dir->get();
  place.good_entry = record.good_entry;
  place.good_info = record.good_info;
  place.list_path = record.list_path;
  place.good_path = record.good_path();
  place.list_shown = shown;
  place.good_shown = record.base_path + ".NEW";
  place.read_end = record.read_end;
  place.tail_start = record.tail_start;
  place.refused = [&report, &shown](std::string_view why) { report.replace(shown, false, why); };
  return place;
}

// Replaces the list of `record` through `store`, its bad list kept in
// `bad_lists`; returns false when the list grew while it was being replaced
// (its new lines are then in the list put in place).
bool replace_list(ListStore store, BadLists& bad_lists, const std::string& shown, Report& report,
                  const ListRecord& record) {
  Env& env = store.env();
  const ListStore::Replacement place = replacement_of(record, shown, report);
  store.prepare_replacement(place, record.bad_output->file->get());

  // Overwrite mode: the new bad list takes the old one's place first, so
  // that each line the list loses is in a bad list at every instant; the old
  // one goes once the list is replaced, and comes back when it is not.
  BadListOutput* fresh = record.bad_output && record.bad_output->fresh ? record.bad_output.get() : nullptr;
  if (fresh != nullptr) put_new_bad_list_in_place(store, *fresh);
  FileInfo last;
  try {
    last = store.put_good_list_in_place(place);
  } catch (...) {
    if (fresh != nullptr) take_back_new_bad_list(store, *fresh);
    throw;
  }
  // The list is replaced: whatever comes now, its bad lists stay.
  note_list_replaced(bad_lists, record.opened);
  if (fresh != nullptr) fresh->placed = true;

  const bool whole = store.keep_lines_added(place, last);

  // The list is in place already; a directory that cannot be synced changes nothing.
  sync_directory(env, place.list_dir);
  // The old bad list goes last, once the list's new lines are safe; then
  // the bad list's directory is synced, when it is another.
  if (fresh != nullptr) keep_new_bad_list(store, *fresh, false);
  FileInfo here;
  if (fresh != nullptr && (env.fstat(place.list_dir, &here) < 0 || !same_file(here, fresh->dir_info))) {
    sync_directory(env, fresh->dir->get());
  }
  return whole;
}

// Whether `file` is seen for the first time; it is seen from now on.
bool first_seen(std::vector<FileInfo>& seen, const FileInfo& file) {
  for (const FileInfo& s : seen) {
    if (same_file(s, file)) return false;
  }
  seen.push_back(file);
  return true;
}

// Whether two entries of a list wrote their good lists under one name: the
// same name in the same directory (a list named twice by one name, also in
// another letter case), not under a link's name beside it.
bool same_good_name(Env& env, const ListRecord& a, const ListRecord& b) {
  if (a.good_entry != b.good_entry || !a.good_dir || !b.good_dir) return false;
  FileInfo da, db;
  return env.fstat(a.good_dir->get(), &da) == 0 && env.fstat(b.good_dir->get(), &db) == 0 && same_file(da, db);
}

// The fewest file lines a list must lose before its loss can stop the run:
// a small list that loses a few files is cleaned as ever.
constexpr std::int64_t kLeastGuardedLoss = 10;

// Whether the good list the pass wrote would lose the list more of its own
// file lines than the configuration allows: almost always a mistake in the
// search paths (a DI= line without its separator, a disk not mounted, a
// wrong drive mapping) that makes every file count as missing.
bool loses_too_much(const ListRecord& record, int limit) {
  return record.lost >= kLeastGuardedLoss && record.lost * 100 > record.file_lines * limit;
}

std::string loss_words(const ListRecord& record, int limit) {
  return "would lose " + std::to_string(record.lost) + " of its " + std::to_string(record.file_lines) +
         " file lines, more than LOSS=" + std::to_string(limit) +
         " %; nothing replaced: check the DI= and DRV= lines, or allow it with LOSS=100";
}

}  // namespace

namespace {

// Safe mode: no list is replaced. The trial's bad lists stay beside the
// lists; an ending signal waits until they are all in place.
void keep_lists_in_safe_mode(RunContext& run) {
  for (const auto* table : {&run.config.master_paths, &run.config.fms_paths}) {
    for (const std::string& base_path : *table) run.report->replace(list_names(base_path).list, false, "safe mode");
  }
  SignalsHeld held;
  place_remaining_bad_lists(ListStore(run.files), run.bad_lists);
}

// A list configured more than once is replaced by its first entry, with the
// good list its name holds: the last one written under that name. A repeat
// through a link wrote its good list under the link's name, which stays as
// it is, as a repeat's replacement is skipped.
const ListRecord& last_written(Env& env, const std::vector<ListRecord>& lists, const ListRecord& record) {
  const ListRecord* last = &record;
  for (const ListRecord& r : lists) {
    if (&r != &record && same_file(r.opened, record.opened) && same_good_name(env, r, record)) last = &r;
  }
  return *last;
}

// Before any list is given up: every list that would be replaced, by the
// good list that would take its place, may not lose too much. One that does
// stops the run with nothing replaced; the first such list is named.
void guard_losses(RunContext& run) {
  std::vector<FileInfo> guarded;
  std::string first_loss;
  std::string first_words;
  for (const ListRecord& record : run.lists) {
    if (!first_seen(guarded, record.opened)) continue;
    const ListRecord& written = last_written(run.env, run.lists, record);
    if (!loses_too_much(written, run.config.loss)) continue;
    const std::string list = list_names(record.base_path).list;
    run.report->replace(list, false,
                        "would lose " + std::to_string(written.lost) + " of " + std::to_string(written.file_lines) +
                            " file lines (LOSS=" + std::to_string(run.config.loss) + ")");
    if (first_loss.empty()) {
      first_loss = list;
      first_words = loss_words(written, run.config.loss);
    }
  }
  if (!first_loss.empty()) {
    run.list_name = first_loss;
    raise_run_error_about(kWouldLose, first_loss, first_words, site(1516));
  }
}

// One list replaced by the good list `written` left, an ending signal held
// meanwhile; then, only then, the restored entries leave its bad list.
void replace_and_rewrite(RunContext& run, const ListNames& names, const ListRecord& written) {
  SignalsHeld held;
  ListStore store(run.files);
  bool whole;
  try {
    whole = replace_list(store, run.bad_lists, run.list_name, *run.report, written);
  } catch (RunError& e) {
    note_about(e, names.list, Operation::kReplace);
    throw;
  }
  run.log.record(false, {" VESK Replaced ", names.list, " with ", names.good});
  run.report->replace(names.list, true, "");
  if (!whole) {
    raise_run_error_about(kPermissionDenied, names.list, Operation::kCompare, site(1515));
  }
  try {
    rewrite_bad_list(store, written);
  } catch (RunError& e) {
    note_about(e, written.base_path + ".BAD", Operation::kReplace);
    throw;
  }
}

}  // namespace

void replace_lists(RunContext& run) {
  if (run.config.safe_mode) return keep_lists_in_safe_mode(run);
  guard_losses(run);
  std::vector<FileInfo> replaced;
  // The master lists, then the FMS lists, each in configuration order: the
  // order the passes opened them in.
  for (const ListRecord& record : run.lists) {
    ListNames names = list_names(record.base_path);
    run.list_name = names.list;
    if (!first_seen(replaced, record.opened)) {
      run.report->replace(names.list, false, "a repeat");
      continue;
    }
    replace_and_rewrite(run, names, last_written(run.env, run.lists, record));
  }
  SignalsHeld held;
  place_remaining_bad_lists(ListStore(run.files), run.bad_lists);
}

void write_run_summary(RunContext& run) {
  run.report->total(run.counters.overall());
  run.log.record(true, {" VESK Found ", std::int64_t{run.counters.overall()}, " valid files overall."});
  run.log.record(true, {" VESK Finished run."});
  run.log.separator(false);
}

}  // namespace veskorn
