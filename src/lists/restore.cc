#include "lists/restore.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "files/list_store.h"
#include "files/run_error.h"
#include "files/safe_path.h"
#include "files/text_file.h"
#include "files/text_lines.h"
#include "lists/bad_list.h"
#include "lists/entry.h"
#include "lists/pass_steps.h"

namespace veskorn {

namespace {

constexpr size_t kChunk = 64 * 1024;

// Where a failure of RESTORE's system calls is raised.
constexpr RaiseSite kRestoring = site(2101);

std::string lower(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// Lines of a byte range of a file, by the text-file line rules
// (read_text_line), each with where it stands.
// Read in blocks through pread, so that a long bad list is never held whole;
// a line longer than the longest text is kept only to its first characters
// beyond that length and marked.
class RangeLines {
 public:
  struct Line {
    off_t start = 0;
    off_t end = 0;  // after its line end
    std::string text;
    bool too_long = false;
  };

  // `to` < 0: up to the first end mark or the end.
  RangeLines(Env& env, int fd, off_t from, off_t to) : env_(env), fd_(fd), to_(to), buf_offset_(from) {
    w_.buf.resize(kChunk);
  }

  bool next(Line& line) {
    if (!fill() || w_.buf[w_.pos] == kEndMark) return false;
    line.start = offset();
    line.text.clear();
    // A line longer than the longest text is kept to one character beyond it.
    read_text_line(w_, [&] { return fill(); }, [&](const char* begin, const char* stop) {
      const size_t room = kLongestText + 1 - std::min(line.text.size(), kLongestText + 1);
      line.text.append(begin, std::min(static_cast<size_t>(stop - begin), room));
    });
    line.end = offset();
    line.too_long = line.text.size() > kLongestText;
    return true;
  }

 private:
  off_t offset() const { return buf_offset_ + static_cast<off_t>(w_.pos); }

  bool fill() {
    if (w_.pos < w_.len) return true;
    if (eof_) return false;
    buf_offset_ += static_cast<off_t>(w_.len);
    w_.pos = w_.len = 0;
    size_t want = w_.buf.size();
    if (to_ >= 0) want = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(want), to_ - buf_offset_));
    ssize_t n = want == 0 ? 0 : env_.pread(fd_, w_.buf.data(), want, buf_offset_);
    check(n, kRestoring);
    if (n == 0) {
      eof_ = true;
      return false;
    }
    w_.len = static_cast<size_t>(n);
    return true;
  }

  Env& env_;
  int fd_;
  off_t to_;
  // The bytes read ahead, those from `pos` to `len` not yet taken.
  struct Window {
    std::vector<char> buf;
    size_t pos = 0;
    size_t len = 0;
  } w_;
  off_t buf_offset_;
  bool eof_ = false;
};

void write_all(Env& env, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = env.write(fd, bytes.data(), bytes.size());
    check(n, kRestoring);
    if (n == 0 || static_cast<size_t>(n) < bytes.size()) raise_run_error(kDiskFull, site(2102));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// The candidates of a bad list, read entry by entry as `groups` forms them
// in the list's kind.
class CandidateFinder {
 public:
  CandidateFinder(const EntryFound& found, BadListRestore& state) : found_(found), state_(state) {}

  void read(RangeLines& lines, EntryGroups& groups) {
    groups.restart();
    RangeLines::Line line;
    Entry entry;
    while (lines.next(line)) {
      const EntryGroups::Step step = groups.next(line.text);
      if (step.outside) continue;
      if (step.opens) {
        finish(entry);
        entry = Entry{true, false, {}, line.start, 0, false};
      }
      entry.end = line.end;
      entry.too_long = entry.too_long || line.too_long;
      if (!is_continuation(line.text)) {
        entry.named = true;
        entry.name = entry_name(line.text);
      }
      if (step.closes) {
        // A group over the limit would stop the next run with run error 9.
        if (groups.fits()) finish(entry);
        entry.open = false;
      }
    }
    finish(entry);
  }

 private:
  // An entry's lines as read: it has its file line once `named`.
  struct Entry {
    bool open = false;
    bool named = false;
    std::string name;
    off_t start = 0;
    off_t end = 0;
    bool too_long = false;
  };

  void finish(Entry& entry) {
    if (entry.open && entry.named && !entry.too_long) consider(entry.name, entry.start, entry.end);
    entry.open = false;
  }

  void consider(const std::string& name, off_t start, off_t end) {
    if (!found_(name)) return;
    RestoreCandidate c;
    c.name = name;
    c.start = start;
    c.end = end;
    // A second entry of one name: the first one restored is enough.
    c.listed = !state_.by_name.emplace(lower(name), state_.candidates.size()).second;
    state_.candidates.push_back(std::move(c));
  }

  const EntryFound& found_;
  BadListRestore& state_;
};

}  // namespace

bool read_bad_list(Env& env, const EntryFound& entry_found, ListRecord& record, EntryGroups& groups) {
  // A link the rule refuses is 75 here, as the open of the bad list right
  // after would raise it; a failed lookup is its run error likewise.
  Located at = locate_at(env, record.name_dir->get(), entry_of(record.bad_path()), true);
  if (!at.exists) return false;
  const FileInfo& found = at.info;
  // Read only what the run may write.
  if (!S_ISREG(found.mode) || found.nlink != 1 || (found.uid != 0 && found.uid != record.opened.uid) ||
      (found.mode & S_IWUSR) == 0) {
    return true;
  }
  int fd = env.open_at(at.dir.get(), at.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
  if (refused(fd, Operation::kOpenFound)) return true;  // swapped for a link or a FIFO since
  check(fd, kRestoring);
  auto state = std::make_shared<BadListRestore>();
  state->read = std::make_shared<Descriptor>(env, fd);
  check(env.fstat(fd, &state->read_info), kRestoring);
  if (!same_file(state->read_info, found)) return true;
  state->dir = std::make_shared<Descriptor>(std::move(at.dir));
  state->entry = at.name;

  RangeLines lines(env, fd, 0, -1);
  CandidateFinder(entry_found, *state).read(lines, groups);
  if (!state->candidates.empty()) record.restore = std::move(state);
  return true;
}

void keep_candidates(TextFiles& files, ListRecord& record) {
  BadListRestore& state = *record.restore;
  Env& env = files.env();
  std::vector<std::pair<off_t, off_t>> kept;
  for (const RestoreCandidate& c : state.candidates) {
    const off_t start = files.write_offset(kBadFile);
    RangeLines lines(env, state.read->get(), c.start, c.end);
    RangeLines::Line line;
    while (lines.next(line)) write_line(files, kBadFile, line.text);
    kept.emplace_back(start, files.write_offset(kBadFile));
  }
  // The restored lines are read from the old bad list, which stays as it is
  // until the list is replaced; the candidates' ranges are now those of the
  // new one.
  state.source = state.read;
  for (const RestoreCandidate& c : state.candidates) state.source_ranges.emplace_back(c.start, c.end);
  state.read = record.bad_output->file;
  for (size_t i = 0; i < state.candidates.size(); ++i) {
    state.candidates[i].start = kept[i].first;
    state.candidates[i].end = kept[i].second;
  }
  state.moved = true;
  state.moved_end = kept.empty() ? 0 : kept.back().second;
}

void note_listed(BadListRestore& restore, std::string_view name) {
  auto it = restore.by_name.find(lower(name));
  if (it != restore.by_name.end()) restore.candidates[it->second].listed = true;
}

void write_restored(Env& env, BadListRestore& state, ListRoutes& to) {
  for (size_t i = 0; i < state.candidates.size(); ++i) {
    RestoreCandidate& c = state.candidates[i];
    if (c.listed) continue;
    RangeLines lines = state.source ? RangeLines(env, state.source->get(), state.source_ranges[i].first,
                                                 state.source_ranges[i].second)
                                    : RangeLines(env, state.read->get(), c.start, c.end);
    RangeLines::Line line;
    to.report.restored_entry(c.name);
    while (lines.next(line)) {
      to.good.put(line.text);
      to.report.line(line.text);
    }
    c.restored = true;
    to.counters.count_checked();
    to.counters.count_found();
    to.counters.count_restored();
    to.log.record(false, {" VESK Restored descr for ", c.name});
  }
}

void note_bad_list_closed(Env& env, ListRecord& record) {
  if (record.restore) check(env.fstat(record.bad_output->file->get(), &record.restore->closed_info), kRestoring);
}

namespace {

using Ranges = std::vector<std::pair<off_t, off_t>>;

// The bytes of the bad list that leave it with the list's replacement: in
// overwrite mode every candidate at its start, else each entry restored.
Ranges dropped_ranges(const BadListRestore& state) {
  Ranges dropped;
  if (state.moved) {
    dropped.emplace_back(0, state.moved_end);
  } else {
    for (const RestoreCandidate& c : state.candidates) {
      if (c.restored) dropped.emplace_back(c.start, c.end);
    }
  }
  return dropped;
}

// Copies the bytes `from` to `until` of the bad list `bad` to the end of
// `to`, a block at a time through `buf`.
void copy_range(Env& env, int bad, std::vector<char>& buf, int to, off_t from, off_t until) {
  for (off_t at = from; at < until;) {
    const size_t want = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(buf.size()), until - at));
    ssize_t n = env.pread(bad, buf.data(), want, at);
    check(n, kRestoring);
    if (n == 0) break;
    write_all(env, to, std::string_view(buf.data(), static_cast<size_t>(n)));
    at += n;
  }
}

}  // namespace

void rewrite_bad_list(ListStore store, const ListRecord& record) {
  if (!record.restore) return;
  const BadListRestore& state = *record.restore;
  Env& env = store.env();
  const Ranges dropped = dropped_ranges(state);
  if (dropped.empty()) return;
  const int bad = record.bad_output->file->get();
  const FileInfo& closed = state.closed_info;
  FileInfo now;
  check(env.fstat(bad, &now), kRestoring);
  // Written by someone else since: its bytes are no longer where they were read.
  if (!unchanged(closed, now)) raise_run_error(kPermissionDenied, site(2108));

  std::vector<char> buf(kChunk);
  auto fill = [&](int fd) {
    off_t at = 0;
    for (const auto& [start, end] : dropped) {
      copy_range(env, bad, buf, fd, at, start);
      at = end;
    }
    copy_range(env, bad, buf, fd, at, closed.size);
  };
  auto still = [&] {
    FileInfo last;
    check(env.fstat(bad, &last), kRestoring);
    return unchanged(closed, last);
  };
  Descriptor made = store.rewrite_bad_list(state.dir->get(), state.entry, closed, fill, still, kRestoring);
  store.paths().changed(directory_of(record.bad_path()));
  // Lines appended in the last moment before the rename went to the old
  // file: they are copied after the rest, and the run stops.
  FileInfo after;
  check(env.fstat(bad, &after), kRestoring);
  if (!unchanged(closed, after)) {
    check(env.seek(made.get(), 0, SEEK_END), kRestoring);
    copy_range(env, bad, buf, made.get(), closed.size, after.size);
    check(env.fsync(made.get()), kRestoring);
    raise_run_error(kPermissionDenied, site(2109));
  }
}

}  // namespace veskorn
