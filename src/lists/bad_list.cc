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

bool replaced(const RunContext& run, const FileInfo& list) {
  return std::any_of(run.replaced.begin(), run.replaced.end(), [&](const FileInfo& l) { return same_file(l, list); });
}

// A new bad list that will not be put in place: its hidden name, if it got
// one, goes; the file itself goes with its last descriptor.
void drop(RunContext& run, BadListOutput& out) {
  if (out.placed || out.dropped) return;
  out.dropped = true;
  ListStore(run.files).remove_new_name(out);
}

}  // namespace

void note_bad_list_opened(RunContext& run, ListRecord& record) {
  TextFiles& files = run.files;
  Env& env = run.env;
  // Kept before anything can fail, so that a stop from here on finds it.
  auto out = std::make_shared<BadListOutput>();
  out->list = record.opened;
  out->path = record.bad_path;
  out->dir = files.share_directory(kBadFile);
  out->entry = files.entry_name(kBadFile);
  out->file = files.share_descriptor(kBadFile);
  out->file_info = files.opened_info(kBadFile);
  out->created = files.created(kBadFile);
  out->fresh = run.config.bad_list_mode == BadListMode::kOverwrite;
  out->new_name = files.new_name(kBadFile);
  out->size_at_open = out->file_info.size;
  out->write_at = out->fresh ? 0 : files.write_offset(kBadFile);
  out->written_to = out->write_at;
  BadListOutput* told = out.get();
  files.when_closed(kBadFile, [told](off_t written_to) { told->written_to = written_to; });
  record.bad_output = out;
  run.bad_lists.push_back(out);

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

void put_new_bad_list_in_place(RunContext& run, BadListOutput& out) {
  ListStore store(run.files);
  store.name_new_bad_list(out);
  try {
    store.place_new_bad_list(out);
  } catch (...) {
    drop(run, out);
    throw;
  }
}

void keep_new_bad_list(RunContext& run, BadListOutput& out, bool sync) {
  out.placed = true;
  ListStore(run.files).remove_old_bad_list(out);
  if (sync) sync_directory(run.env, out.dir->get());
}

void take_back_new_bad_list(RunContext& run, BadListOutput& out) {
  if (out.in_place) ListStore(run.files).take_back_new_bad_list(out);
  drop(run, out);
}

void note_list_replaced(RunContext& run, const FileInfo& list) { run.replaced.push_back(list); }

void place_remaining_bad_lists(RunContext& run) {
  // All go in place first, each old one put aside; only then are the old
  // ones removed, so that a failure on the way leaves every one to be
  // taken back.
  std::vector<BadListOutput*> placing;
  std::vector<const BadListOutput*> done;
  for (auto it = run.bad_lists.rbegin(); it != run.bad_lists.rend(); ++it) {
    BadListOutput& out = **it;
    if (!out.fresh) continue;
    // An attempt that failed before it knew its bad list is never put in place.
    if (!out.complete) drop(run, out);
    const bool later = std::any_of(done.begin(), done.end(), [&](const BadListOutput* d) { return same_name(*d, out); });
    if (!out.placed && !out.dropped && !later) {
      check(run.env.fsync(out.file->get()), site(2204));
      put_new_bad_list_in_place(run, out);
      placing.push_back(&out);
    }
    if (out.placed || out.in_place) done.push_back(&out);
  }
  for (BadListOutput* out : placing) keep_new_bad_list(run, *out, true);
  for (const auto& out : run.bad_lists) {
    if (out->fresh) drop(run, *out);
  }
}

void take_back_bad_lists(RunContext& run) {
  Env& env = run.env;
  std::vector<BadListOutput*> outputs;
  for (const auto& out : run.bad_lists) outputs.push_back(out.get());
  for (size_t i = outputs.size(); i-- > 0;) {
    BadListOutput& out = *outputs[i];
    if (out.fresh) {
      if (out.in_place && !out.placed) take_back_new_bad_list(run, out);
      // In place with its list: an old one still aside goes.
      if (out.placed && !out.old_name.empty()) {
        env.unlink_at(out.dir->get(), out.old_name);
        out.old_name.clear();
      }
      drop(run, out);
      continue;
    }
    if (out.taken_back) continue;
    // The appends to one file, the latest first: each run's list of lines
    // comes off in turn while the file is as the run left it.
    std::vector<BadListOutput*> group;
    for (size_t j = i + 1; j-- > 0;) {
      BadListOutput& other = *outputs[j];
      if (!other.fresh && !other.taken_back && same_file(other.file_info, out.file_info)) group.push_back(&other);
    }
    for (BadListOutput* g : group) g->taken_back = true;
    // A bad list shared with a list that was replaced keeps its lines.
    if (std::any_of(group.begin(), group.end(), [&](const BadListOutput* g) { return replaced(run, g->list); })) {
      continue;
    }
    bool whole = true;
    for (BadListOutput* g : group) {
      const int fd = g->file->get();
      FileInfo now;
      const off_t expected = std::max(g->size_at_open, g->written_to);
      // Written by someone else since, or not known how far: nothing is cut.
      if (g->written_to < 0 || env.fstat(fd, &now) < 0 || now.size != expected) {
        whole = false;
        break;
      }
      if (expected != g->size_at_open || !g->written_over.empty()) {
        // Cut back to where the run began to write, then the bytes it wrote
        // over in one write: a kill on the way leaves every old line whole.
        if (env.truncate(fd, g->write_at) < 0) {
          whole = false;
          break;
        }
        if (!g->written_over.empty()) {
          ssize_t n = -1;
          if (env.seek(fd, g->write_at, SEEK_SET) == g->write_at) {
            n = env.write(fd, g->written_over.data(), g->written_over.size());
          }
          if (n != static_cast<ssize_t>(g->written_over.size())) {
            whole = false;
            break;
          }
        }
        env.fsync(fd);
      }
    }
    BadListOutput& first = *group.back();
    if (whole && first.created) {
      // Another run that joined the bad list may write to it yet: one that
      // someone else has open stays, empty. Where files take no leases, it goes.
      const int fd = first.file->get();
      const int lease = env.set_lease(fd, F_WRLCK);
      if (lease == -EAGAIN || lease == -EBUSY) continue;
      remove_own_name(env, first.dir->get(), first.entry, fd);
      if (lease == 0) env.set_lease(fd, F_UNLCK);
      run.paths.changed(directory_of(first.path));
      sync_directory(env, first.dir->get());
    }
  }
}

}  // namespace veskorn
