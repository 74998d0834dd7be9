#include "lists/bad_list.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "files/new_file.h"
#include "files/run_error.h"
#include "files/safe_path.h"

namespace veskorn {

namespace {

std::shared_ptr<Descriptor> keep(Env& env, int fd) {
  return std::make_shared<Descriptor>(env, check(env.duplicate(fd), site(2201)));
}

bool same_name(const BadListOutput& a, const BadListOutput& b) {
  return a.entry == b.entry && same_file(a.dir_info, b.dir_info);
}

bool replaced(const BadLists& bad_lists, const FileInfo& list) {
  return std::any_of(bad_lists.replaced.begin(), bad_lists.replaced.end(),
                     [&](const FileInfo& l) { return same_file(l, list); });
}

// A new bad list that will not be put in place: its hidden name, if it got
// one, goes; the file itself goes with its last descriptor.
void drop(ListStore store, BadListOutput& out) {
  if (out.placed || out.dropped) return;
  out.dropped = true;
  store.remove_new_name(out);
}

// A stop, for a new bad list (overwrite mode): the old one comes back unless
// its list was replaced; one still aside of a list replaced goes.
void take_back_fresh(ListStore store, BadListOutput& out) {
  if (out.in_place && !out.placed) take_back_new_bad_list(store, out);
  // In place with its list: an old one still aside goes.
  if (out.placed && !out.old_name.empty()) {
    store.env().unlink_at(out.dir->get(), out.old_name);
    out.old_name.clear();
  }
  drop(store, out);
}

// The appends to the file of `outputs[last]` not taken back yet, the latest
// first (it among them), each marked as taken back.
std::vector<BadListOutput*> appends_to_one_file(const std::vector<BadListOutput*>& outputs, size_t last) {
  std::vector<BadListOutput*> group;
  for (size_t j = last + 1; j-- > 0;) {
    BadListOutput& other = *outputs[j];
    if (!other.fresh && !other.taken_back && same_file(other.file_info, outputs[last]->file_info)) {
      group.push_back(&other);
    }
  }
  for (BadListOutput* g : group) g->taken_back = true;
  return group;
}

// Each run's lines come off the file in turn, the latest first, while the
// file is as that run left it. Returns whether all came off, leaving the
// file as the first run found it.
bool cut_back_appends(Env& env, const std::vector<BadListOutput*>& group) {
  for (BadListOutput* g : group) {
    const int fd = g->file->get();
    FileInfo now;
    const off_t expected = std::max(g->size_at_open, g->written_to);
    // Written by someone else since, or not known how far: nothing is cut.
    if (g->written_to < 0 || env.fstat(fd, &now) < 0 || now.size != expected) return false;
    if (expected == g->size_at_open && g->written_over.empty()) continue;
    // Cut back to where the run began to write, then the bytes it wrote
    // over in one write: a kill on the way leaves every old line whole.
    if (env.truncate(fd, g->write_at) < 0) return false;
    if (!g->written_over.empty()) {
      ssize_t n = -1;
      if (env.seek(fd, g->write_at, SEEK_SET) == g->write_at) {
        n = env.write(fd, g->written_over.data(), g->written_over.size());
      }
      if (n != static_cast<ssize_t>(g->written_over.size())) return false;
    }
    env.fsync(fd);
  }
  return true;
}

// A bad list the run created, and emptied again: it goes. Another run that
// joined it may write to it yet: one that someone else has open stays,
// empty. Where files take no leases, it goes.
void remove_created(ListStore store, const BadListOutput& first) {
  Env& env = store.env();
  const int fd = first.file->get();
  const int lease = env.set_lease(fd, F_WRLCK);
  if (lease == -EAGAIN || lease == -EBUSY) return;
  remove_own_name(env, first.dir->get(), first.entry, fd);
  if (lease == 0) env.set_lease(fd, F_UNLCK);
  store.paths().changed(directory_of(first.path));
  sync_directory(env, first.dir->get());
}

}  // namespace

void note_bad_list_opened(TextFiles& files, BadListMode mode, BadLists& bad_lists, ListRecord& record) {
  Env& env = files.env();
  // Kept before anything can fail, so that a stop from here on finds it.
  auto out = std::make_shared<BadListOutput>();
  out->list = record.opened;
  out->path = record.bad_path();
  out->dir = files.share_directory(kBadFile);
  out->entry = files.entry_name(kBadFile);
  out->file = files.share_descriptor(kBadFile);
  out->file_info = files.opened_info(kBadFile);
  out->created = files.created(kBadFile);
  out->fresh = mode == BadListMode::kOverwrite;
  out->new_name = files.new_name(kBadFile);
  out->size_at_open = out->file_info.size;
  out->write_at = out->fresh ? 0 : files.write_offset(kBadFile);
  out->written_to = out->write_at;
  BadListOutput* told = out.get();
  files.when_closed(kBadFile, [told](off_t written_to) { told->written_to = written_to; });
  record.bad_output = out;
  bad_lists.opened.push_back(out);

  check(env.fstat(out->dir->get(), &out->dir_info), site(2202));
  const int old = files.replaced_descriptor(kBadFile);
  if (out->fresh && old >= 0) {
    out->old = keep(env, old);
    out->old_info = files.replaced_info(kBadFile);
  } else if (!out->fresh && out->write_at < out->size_at_open) {
    // At most the 256 bytes from an end mark on, which the lines go over.
    std::string bytes(static_cast<size_t>(out->size_at_open - out->write_at), '\0');
    const ssize_t n = check(env.pread(out->file->get(), bytes.data(), bytes.size(), out->write_at), site(2203));
    bytes.resize(static_cast<size_t>(n));
    out->written_over = std::move(bytes);
  }
  out->complete = true;
}

void put_new_bad_list_in_place(ListStore store, BadListOutput& out) {
  store.name_new_bad_list(out);
  try {
    store.place_new_bad_list(out);
  } catch (...) {
    drop(store, out);
    throw;
  }
}

void keep_new_bad_list(ListStore store, BadListOutput& out, bool sync) {
  out.placed = true;
  store.remove_old_bad_list(out);
  if (sync) sync_directory(store.env(), out.dir->get());
}

void take_back_new_bad_list(ListStore store, BadListOutput& out) {
  if (out.in_place) store.take_back_new_bad_list(out);
  drop(store, out);
}

void note_list_replaced(BadLists& bad_lists, const FileInfo& list) { bad_lists.replaced.push_back(list); }

void place_remaining_bad_lists(ListStore store, BadLists& bad_lists) {
  // All go in place first, each old one put aside; only then are the old
  // ones removed, so that a failure on the way leaves every one to be
  // taken back.
  std::vector<BadListOutput*> placing;
  std::vector<const BadListOutput*> done;
  for (auto it = bad_lists.opened.rbegin(); it != bad_lists.opened.rend(); ++it) {
    BadListOutput& out = **it;
    if (!out.fresh) continue;
    // An attempt that failed before it knew its bad list is never put in place.
    if (!out.complete) drop(store, out);
    const bool later = std::any_of(done.begin(), done.end(), [&](const BadListOutput* d) { return same_name(*d, out); });
    if (!out.placed && !out.dropped && !later) {
      check(store.env().fsync(out.file->get()), site(2204));
      put_new_bad_list_in_place(store, out);
      placing.push_back(&out);
    }
    if (out.placed || out.in_place) done.push_back(&out);
  }
  for (BadListOutput* out : placing) keep_new_bad_list(store, *out, true);
  for (const auto& out : bad_lists.opened) {
    if (out->fresh) drop(store, *out);
  }
}

void take_back_bad_lists(ListStore store, BadLists& bad_lists) {
  std::vector<BadListOutput*> outputs;
  for (const auto& out : bad_lists.opened) outputs.push_back(out.get());
  for (size_t i = outputs.size(); i-- > 0;) {
    BadListOutput& out = *outputs[i];
    if (out.fresh) {
      take_back_fresh(store, out);
      continue;
    }
    if (out.taken_back) continue;
    // The appends to one file, the latest first: each run's lines come off
    // in turn while the file is as the run left it.
    const std::vector<BadListOutput*> group = appends_to_one_file(outputs, i);
    // A bad list shared with a list that was replaced keeps its lines.
    if (std::any_of(group.begin(), group.end(), [&](const BadListOutput* g) { return replaced(bad_lists, g->list); })) {
      continue;
    }
    const bool whole = cut_back_appends(store.env(), group);
    if (whole && group.back()->created) remove_created(store, *group.back());
  }
}

}  // namespace veskorn
