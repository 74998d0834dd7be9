#include "lists/pass_steps.h"

#include <algorithm>
#include <cerrno>

#include "files/byte_words.h"
#include "files/run_error.h"
#include "files/safe_path.h"
#include "lists/bad_list.h"
#include "lists/restore.h"

namespace veskorn {

ListNames list_names(const std::string& base_path) {
  return {base_path + ".DIR", base_path + ".NEW", base_path + ".BAD"};
}

std::string_view line_end(const ListRecord& record) { return output_line_end(record.lf_lines); }

namespace {

// The lists of this run opened before, master and FMS.
template <typename Visit>
void each_earlier_list(const ListOpening& with, Visit visit) {
  for (const ListRecord& r : with.earlier) visit(r);
}

// An output's name as its open will find it: through no link that others
// could have planted, so that what lies behind such a link changes nothing
// here (its open refuses it).
struct Output {
  const std::string& path;
  bool found = false;
  FileInfo now;
  Output(Env& env, const std::string& name) : path(name) {
    try {
      Located at = locate(env, name, true);
      found = at.exists;
      now = at.info;
    } catch (const RunError&) {
      // Not there, or refused: its open says why.
    }
  }
};

// Whether `output` names the file `earlier` of another list: the same name,
// or the same file.
bool names_output(const Output& output, const std::string& earlier_path, const FileInfo& earlier) {
  if (output.path == earlier_path) return true;
  return earlier.ino != 0 && output.found && same_file(output.now, earlier);
}

// Whether the entry `name` of the directory `dir` is the entry `other_name`
// of `other_dir`: one name in one directory, whether the file is there yet
// or not.
bool same_entry(Env& env, int dir, const std::string& name, int other_dir, const std::string& other_name) {
  if (name != other_name) return false;
  FileInfo a, b;
  return env.fstat(dir, &a) == 0 && env.fstat(other_dir, &b) == 0 && same_file(a, b);
}

// Whether the list `list` is the good or bad list of `other`, by file or by
// the name a pass writes, a link included.
bool is_output_of(Env& env, const ListRecord& list, const ListRecord& other) {
  for (const auto& [info, path] : {std::pair{&other.good_info, other.good_path()}, {&other.bad_info, other.bad_path()}}) {
    if (info->ino != 0 && same_file(*info, list.opened)) return true;
    if (other.name_dir && same_entry(env, list.list_dir->get(), list.list_entry, other.name_dir->get(), entry_of(path))) {
      return true;
    }
  }
  return false;
}

// Whether the bad list of `record` would take the place where the new bad
// list of `earlier` goes, a place with no file yet (overwrite mode): the
// same name in the same directory, reached through a link too.
bool takes_new_bad_list_place(Env& env, const ListRecord& record, const ListRecord& earlier) {
  const BadListOutput* out = earlier.bad_output.get();
  if (out == nullptr || !out->fresh || out->old || !out->complete) return false;
  try {
    Located at = locate_at(env, record.name_dir->get(), entry_of(record.bad_path()), true);
    FileInfo dir;
    return at.name == out->entry && env.fstat(at.dir.get(), &dir) == 0 && same_file(dir, out->dir_info);
  } catch (const RunError&) {
    return false;  // the bad list's own open says why it cannot be reached
  }
}

}  // namespace

ListRecord open_list(const ListOpening& with, const std::string& list_name) {
  ListStore store(with.files);
  Env& env = with.files.env();
  // A list configured again keeps the lock its first entry took.
  auto held = [&](const FileInfo& opened) {
    std::shared_ptr<Descriptor> lock;
    each_earlier_list(with, [&](const ListRecord& r) {
      if (!lock && same_file(r.opened, opened)) lock = r.list;
    });
    return lock;
  };
  ListStore::List list = store.open_list(list_name, held);
  ListRecord record;
  record.list_path = list.path;
  record.opened = list.info;
  record.list_entry = list.entry;
  record.base_path = list_name.substr(0, list_name.size() - 4);
  record.list = std::move(list.lock);
  record.output_rights = list.output_rights;
  record.list_dir = std::move(list.dir);
  record.name_dir = std::move(list.name_dir);

  // Two list files that differ only in the letter case of their extension
  // would share one good list, and the second pass would overwrite the first's.
  // With RESTORE each bad list's entries go back to their own list only.
  const bool shared_bad_refused = with.bad_list_mode == BadListMode::kOverwrite || with.restore;
  const std::string good_path = record.good_path(), bad_path = record.bad_path();
  const Output good(env, good_path), bad(env, bad_path);
  each_earlier_list(with, [&](const ListRecord& r) {
    if (same_file(r.opened, record.opened)) return;
    // A bad list read as a list would be cleaned of the entries it keeps;
    // a good list, cleaned again and put in place twice. Either way round.
    if (is_output_of(env, record, r) || is_output_of(env, r, record) ||
        names_output(good, r.list_path, r.opened) || names_output(bad, r.list_path, r.opened)) {
      raise_run_error_about(kPermissionDenied, list_name, Operation::kListIsOutput, site(2020));
    }
    if (names_output(good, r.good_path(), r.good_info)) {
      raise_run_error_about(kPermissionDenied, record.base_path + ".NEW", Operation::kShareOutput, site(2004));
    }
    if (shared_bad_refused && (names_output(bad, r.bad_path(), r.bad_info) || takes_new_bad_list_place(env, record, r))) {
      raise_run_error_about(kPermissionDenied, record.base_path + ".BAD", Operation::kShareOutput, site(2005));
    }
  });
  record.lf_lines = store.lf_list();
  return record;
}

void open_good_list(ListStore store, ListRecord& record) {
  ListStore::Output good = store.create_good_list(
      record.name_dir->get(), record.good_path(), record.base_path + ".NEW", record.output_rights, line_end(record));
  record.good = std::move(good.file);
  record.good_dir = std::move(good.dir);
  record.good_entry = std::move(good.entry);
  record.good_info = good.info;
}

void open_bad_list(const ListOpening& with, ListRecord& record, EntryGroups& groups) {
  record.restore.reset();
  const bool unread = with.restore && !read_bad_list(with.files.env(), with.found, record, groups);
  const bool beside = with.bad_list_mode == BadListMode::kOverwrite;
  record.bad_info =
      ListStore(with.files).open_bad_list(record.name_dir->get(), record.bad_path(), record.base_path + ".BAD",
                                          record.output_rights, record.opened.uid, with.bad_list_mode,
                                          line_end(record));
  note_bad_list_opened(with.files, with.bad_list_mode, with.bad_lists, record);
  // A bad list that the read did not find but the open did led elsewhere
  // between the two: its entries were not read.
  if (unread && record.bad_info.size != 0) raise_run_error(kPathFileAccess, site(2006));
  if (record.restore) {
    // The bad list opened is the one read, as it was read; otherwise its
    // entries are not where the read found them, and nothing is restored.
    if (!unchanged(record.restore->read_info, record.bad_info)) {
      record.restore.reset();
    } else if (beside) {
      // The candidates stay in a file until the list is replaced: they open
      // the new bad list, before any line of this run.
      keep_candidates(with.files, record);
    }
  }
}

void close_list_files(TextFiles& files, ListRecord& record) {
  const ListStore::Tail tail = ListStore(files).copy_list_tail();
  record.read_end = tail.read_end;
  record.tail_start = tail.start;
  files.close(kBadFile);
  note_bad_list_closed(files.env(), record);
  files.close(kGoodFile);
  files.close(kListFile);
}

void write_line(TextFiles& files, int number, std::string_view line) { files.write_line(number, line); }

namespace {

// The entry name at the start of `text` when it ends within its first 32
// bytes, at a space or at a byte that ends a line (all of them at or below
// the end mark); else empty.
std::string_view leading_entry_name(std::string_view text) {
  for (size_t at = 0; at + 8 <= text.size() && at < 32; at += 8) {
    const uint64_t word = load8(text.data() + at);
    if (const uint64_t stops = bytes_equal(word, ' ') | bytes_at_most(word, kEndMark)) {
      return text.substr(0, at + static_cast<size_t>(__builtin_ctzll(stops)) / 8);
    }
  }
  return {};
}

}  // namespace

bool LineSource::next(std::string* line) {
  if (ahead_ == nullptr) return files_.read_line_unless_at_end(kListFile, line);
  std::string_view next;
  if (!files_.read_line_unless_at_end(kListFile, line, &next)) return false;
  // The next line, as far as it is read ahead: when it is a file line, its
  // directory slots are fetched while this one is routed.
  if (!next.empty() && next[0] != ' ') {
    const std::string_view name = leading_entry_name(next);
    if (!name.empty()) ahead_->expect(name);
  }
  return true;
}

Route check_file_line(ListRoutes& to, std::string_view line) {
  to.counters.count_checked();
  const std::string_view name = entry_name(line);
  if (to.restore != nullptr) note_listed(*to.restore, name);
  // With HEADINGS a line that names no file stays where it stands.
  const bool heading = to.headings && names_no_file(name);
  bool found = !heading && to.check_entry(name);
  to.observer.entry_checked(name, to.counters.checked());
  if (heading) return Route::kHeading;
  if (found) {
    to.counters.count_found();
    return Route::kFound;
  }
  to.counters.count_missing();
  to.observer.entry_missing(name);
  if (names_no_file(name)) to.report.heading_to_bad();
  to.log.record(false, {" VESK Killed descr for ", name});
  return Route::kMissing;
}

}  // namespace veskorn
