#include "files/paths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "files/mounts.h"
#include "files/safe_path.h"
#include "files/run_error.h"

namespace veskorn {
namespace {

// A directory whose modification time lies this close to the moment its
// index was made may change again within the same timestamp tick; such an
// index is made once more after the window has passed.
constexpr std::int64_t kRacyWindowNs = 50'000'000;

// More remembered resolutions than any configuration needs; past this the
// memory is simply started afresh.
constexpr size_t kMaxRememberedDirs = 4096;

std::int64_t to_ns(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

bool same_state(const FileInfo& a, const FileInfo& b) {
  return same_file(a, b) && to_ns(a.mtime) == to_ns(b.mtime) && to_ns(a.ctime) == to_ns(b.ctime);
}

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool has_drive(std::string_view name) { return name.size() >= 2 && is_drive_letter(name[0]) && name[1] == ':'; }

int drive_slot(char c) { return (c | 0x20) - 'a'; }

// How the failures of finding a name's directory part are taken: what is
// not there is a missing directory, and to the directory search (not
// `opening`) so is a part too long for the system to have.
Operation finding_dir(bool opening) { return opening ? Operation::kFindDir : Operation::kProbeDir; }

// The parts of a directory path, doubled separators skipped.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t start = i;
    while (i < path.size() && !is_separator(path[i])) ++i;
    if (i > start) out.push_back(path.substr(start, i - start));
    ++i;
  }
  return out;
}

std::string join_tail(const std::vector<std::string_view>& parts, size_t from) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) {
    if (!out.empty()) out += '/';
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string Resolved::path() const { return join_path(dir, exists ? stored : last); }

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Lookups by a view of the name, so that a probe builds no key string.
struct ViewHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Paths::State {
  // Counts every removal from the two maps below: a DirHandle holds an
  // element of `indexes`, reached through `dirs`, only while this is unchanged.
  std::uint64_t generation = 1;

  std::array<std::string, 26> drives;
  std::array<bool, 26> mapped{};
  // Directory part as written (drive included) -> Linux directory.
  std::unordered_map<std::string, std::string, ViewHash, std::equal_to<>> dirs;
  std::unordered_map<std::string, Paths::Cached> indexes;
  std::unique_ptr<Mounts> mounts;

  struct Split {
    std::string_view key;  // the name up to its last separator, drive included
    std::string_view base;  // where the walk starts
    bool check_base = false;
    std::string_view dir_part;
    std::string_view last;
  };
  // Where a walk of a directory part led: the Linux path as walked (links
  // by their names) and the directory itself.
  struct Walked {
    std::string path;
    std::shared_ptr<Descriptor> at;
  };

  // `walked`, when given: the directory as a walk found it at `dir` just now.
  const DirIndex* try_index(Env& env, const std::string& dir, int* err,
                            const std::shared_ptr<Descriptor>* walked = nullptr);
  bool walk(Env& env, const Split& s, Walked* out, MissingDir* missing, bool opening, bool judge_links);
  Split split_name(std::string_view name);
};

Paths::Paths(Env& env) : env_(env), state_(std::make_unique<State>()), generation_(&state_->generation) {}
Paths::~Paths() = default;

void Paths::map_drive(char letter, std::string dir) {
  if (!is_drive_letter(letter)) return;
  int slot = drive_slot(letter);
  state_->drives[slot] = std::move(dir);
  state_->mapped[slot] = true;
  state_->dirs.clear();
  ++state_->generation;
}

Mounts& Paths::mounts() {
  if (!state_->mounts) state_->mounts = std::make_unique<Mounts>(env_);
  return *state_->mounts;
}

// The index of an existing directory, or nullptr when the directory does not
// exist or is no directory (`*err` then holds the -errno, or -ENOTDIR), or,
// without `walked`, when no walk has found it yet. Raises the failure table's
// error when the directory exists but cannot be read.
const DirIndex* Paths::State::try_index(Env& env, const std::string& dir, int* err,
                                        const std::shared_ptr<Descriptor>* walked) {
  State& st = *this;
  // A directory confirmed a moment ago is taken as it was: a change by
  // another process shows within Paths::kFreshNs, as if it had come that
  // much later; the program's own changes drop the index at once.
  if (auto it = st.indexes.find(dir); walked == nullptr && it != st.indexes.end() && it->second.index &&
                                      !it->second.recheck &&
                                      env.monotonic_ns() - it->second.confirmed_ns < Paths::kFreshNs) {
    return it->second.index.get();
  }
  auto gone = [&](int r) -> const DirIndex* {
    if (st.indexes.erase(dir) > 0) ++st.generation;
    *err = r;
    return nullptr;
  };
  FileInfo info;
  auto known = st.indexes.find(dir);
  int r;
  if (walked == nullptr) {
    // The directory a walk found before, if it is still there.
    if (known == st.indexes.end() || !known->second.dir) return gone(-ENOENT);
    r = env.fstat(known->second.dir->get(), &info);
    // Removed meanwhile: what its path leads to now is looked up afresh.
    if (r == 0 && info.nlink == 0) r = -ENOENT;
    if (r < 0) return gone(r);
  } else {
    r = env.fstat((*walked)->get(), &info);
    if (r == 0 && !S_ISDIR(info.mode)) r = -ENOTDIR;
    if (r < 0) return gone(r);
    known = st.indexes.try_emplace(dir).first;
    Cached& c = known->second;
    // The walk's directory counts; an index of another one under this path
    // goes. An index of the same directory stays, with the descriptor it
    // was made through.
    if (!c.dir || !c.index || !same_file(c.seen, info)) {
      if (c.index) ++st.generation;
      c.index.reset();
      c.dir = *walked;
    }
  }
  Cached& c = known->second;
  bool fresh = c.index && same_state(c.seen, info);
  std::int64_t now = 0;
  if (fresh && c.recheck) {
    now = to_ns(env.now());
    std::int64_t stamp = std::max(to_ns(info.mtime), to_ns(info.ctime));
    if (now - stamp >= kRacyWindowNs) fresh = false;
  }
  if (fresh) {
    c.confirmed_ns = env.monotonic_ns();
    return c.index.get();
  }

  std::vector<DirEntry> listing;
  r = env.list_dir_at(c.dir->get(), &listing);
  if (r < 0) {
    st.indexes.erase(dir);
    ++st.generation;
    check(r, Operation::kFindDir, site(301));
    *err = r;
    return nullptr;
  }
  now = to_ns(env.now());
  c.index = std::make_unique<DirIndex>(env, dir, c.dir->get(), std::move(listing));
  c.seen = info;
  c.recheck = now - std::max(to_ns(info.mtime), to_ns(info.ctime)) < kRacyWindowNs;
  c.confirmed_ns = env.monotonic_ns();
  return c.index.get();
}

void Paths::changed(const std::string& linux_dir) {
  auto& indexes = state_->indexes;
  FileInfo info;
  bool known = false;
  if (auto it = indexes.find(linux_dir); it != indexes.end() && it->second.index) {
    info = it->second.seen;
    known = true;
  }
  if (!known) {
    try {
      Located at = locate(env_, linux_dir, true, LinkTrust::kAny);
      info = at.info;
      known = at.exists;
    } catch (const RunError&) {
      // Nothing there: no index of it to drop.
    }
  }
  if (!known) return;
  // The same directory may be indexed under another spelling of its path.
  // Its index is made again, through the directory it was made from.
  for (auto& [dir, c] : indexes) {
    if (c.index && same_file(c.seen, info)) {
      c.index.reset();
      ++state_->generation;
    }
  }
}

// Walks the directory part of a name from its base through directory
// descriptors, each part found in the directory the walk holds, exactly or
// else by its first match ignoring case in that directory's index. Returns
// false, with `missing` filled in, when a part does not exist or is no
// directory, or unless `opening`, is too long for the system to have.
bool Paths::State::walk(Env& env, const Split& s, Walked* out, MissingDir* missing, bool opening,
                        bool judge_links) {
  // On the way to a search directory, a symbolic link in a directory that
  // others can write leads on only when root, the run's user or the owner of
  // the directory it names owns it, as a link among the files there counts
  // only then: a directory planted as a link to somebody's private one tells
  // its planter nothing of what is in it. A name opened with care refuses
  // such a link (75) before anything is looked up through it, so that the
  // answer is the same whether what it points to exists or not; other opens
  // follow their links as before.
  PathWalk walker(env, opening && !judge_links ? LinkTrust::kAny : LinkTrust::kWay);
  std::vector<std::string_view> parts = components(s.dir_part);
  std::string dir(s.base);
  std::shared_ptr<Descriptor> at;
  auto fail = [&](size_t i) {
    missing->existing = dir;
    missing->existing_at = at;
    missing->tail = join_tail(parts, i);
    return false;
  };
  // What the walk could not get past at part `i`. A refused link that is a
  // part of the name itself is refused here; one on the way to a mapped
  // drive's directory, or behind a link that was followed, where the walk
  // met it.
  auto stopped = [&](const PathWalk::Stop& stop, size_t i, const RaiseSite& where, bool own_part = true) {
    if (stop.kind == PathWalk::Stop::kRefused && opening) {
      raise_run_error_in(kPathFileAccess, Operation::kFollowLink,
                         own_part && !stop.behind_link ? site(312) : stop.where);
    }
    if (stop.kind == PathWalk::Stop::kTooManyLinks) raise_run_error(kPathNotFound, where);
    if (stop.kind == PathWalk::Stop::kSystem) check(stop.err, finding_dir(opening), where);
    return fail(i);
  };

  Descriptor start;
  const bool absolute = !s.base.empty() && s.base[0] == '/';
  PathWalk::Stop stop = walker.open_dir(Env::kHere, absolute ? "/" : ".", &start);
  if (!stop && s.check_base) {
    // A mapped drive's directory, a Linux path of the configuration's own:
    // its links are judged only for a name opened with care.
    Located base;
    PathWalk to_drive(env, judge_links ? LinkTrust::kWay : LinkTrust::kAny);
    stop = to_drive.walk(std::move(start), parts_of(dir), true, &base);
    if (!stop && (!base.exists || !S_ISDIR(base.info.mode))) return fail(0);
    if (!stop) start = base.entry.valid() ? std::move(base.entry) : std::move(base.dir);
  }
  // A link refused here lies on the way to the mapped drive's directory.
  if (stop) return stopped(stop, 0, site(304), false);
  at = std::make_shared<Descriptor>(std::move(start));

  for (size_t i = 0; i < parts.size(); ++i) {
    std::string part(parts[i]);
    if (part.find('\0') != std::string::npos) raise_run_error(kBadFileName, site(305));
    if (part == "." || part == "..") {
      if (part == "..") {
        Descriptor up;
        if (PathWalk::Stop s_up = walker.open_dir(at->get(), "..", &up)) return stopped(s_up, i, site(313));
        at = std::make_shared<Descriptor>(std::move(up));
      }
      dir = join_path(dir, part);
      continue;
    }
    Located found;
    PathWalk::Stop s_exact;
    if (join_path(dir, part).size() >= PATH_MAX) {
      // Too long for the system as a path: refused as when names were looked
      // up by their paths.
      s_exact = PathWalk::Stop{PathWalk::Stop::kSystem, {}, -ENAMETOOLONG};
    } else {
      s_exact = walker.enter(at->get(), part, true, &found);
    }
    if (s_exact) return stopped(s_exact, i, site(306));
    std::string name = std::move(part);
    if (!found.exists && !found.through_link) {
      // Not there exactly: the first entry in directory order that equals it
      // ignoring case, in the directory the walk holds.
      int err = 0;
      const DirIndex* idx = try_index(env, dir, &err, &at);
      if (idx == nullptr) raise_failure(err, Operation::kIndexDir, site(303), Refusal{site(302)});
      if (idx->exact(name) != nullptr) return fail(i);
      const DirIndex::Entry* e = idx->first_ignoring_case(name);
      if (e == nullptr) return fail(i);
      name = e->name;
      if (PathWalk::Stop s_case = walker.enter(at->get(), name, true, &found)) return stopped(s_case, i, site(307));
    }
    // A dangling link, no directory, or gone since the index was made.
    if (!found.exists || !S_ISDIR(found.info.mode)) return fail(i);
    at = std::make_shared<Descriptor>(found.entry.valid() ? std::move(found.entry) : std::move(found.dir));
    dir = join_path(dir, name);
  }
  out->path = std::move(dir);
  out->at = std::move(at);
  return true;
}

Paths::State::Split Paths::State::split_name(std::string_view name) {
  State& st = *this;
  Split s;
  std::string_view rest = name;
  if (has_drive(name)) {
    int slot = drive_slot(name[0]);
    if (!st.mapped[slot]) raise_run_error(kDeviceUnavailable, site(308));
    s.base = st.drives[slot];
    s.check_base = true;
    rest = name.substr(2);
  } else if (!name.empty() && is_separator(name[0])) {
    s.base = "/";
  } else {
    s.base = ".";
  }
  // A loop rather than find_last_of, which tests every byte against the set
  // with a call of its own: this runs on every probe.
  size_t sep = rest.size();
  while (sep > 0 && !is_separator(rest[sep - 1])) --sep;
  sep = sep == 0 ? std::string_view::npos : sep - 1;
  if (sep == std::string_view::npos) {
    s.last = rest;
  } else {
    s.dir_part = rest.substr(0, sep + 1);
    s.last = rest.substr(sep + 1);
  }
  s.key = name.substr(0, name.size() - s.last.size());
  return s;
}

const DirIndex* Paths::search_dir(std::string_view name, std::string* last, MissingDir* missing) {
  return find_dir(name, last, missing, false);
}

const DirIndex* Paths::find_dir(std::string_view name, std::string* last, MissingDir* missing, bool opening,
                                bool judge_links, std::shared_ptr<Descriptor>* at) {
  State::Split s = state_->split_name(name);
  last->assign(s.last);
  int err = 0;
  // A walk that judges its links is made afresh: the way remembered may
  // have been walked without that.
  auto known = judge_links ? state_->dirs.end() : state_->dirs.find(s.key);
  if (known != state_->dirs.end()) {
    if (const DirIndex* idx = state_->try_index(env_, known->second, &err)) {
      if (at != nullptr) *at = state_->indexes.find(known->second)->second.dir;
      return idx;
    }
    state_->dirs.erase(known);  // gone or replaced: walk again
    ++state_->generation;
  }
  State::Walked walked;
  if (!state_->walk(env_, s, &walked, missing, opening, judge_links)) return nullptr;
  const DirIndex* idx = state_->try_index(env_, walked.path, &err, &walked.at);
  if (idx == nullptr) {
    check(err, finding_dir(opening), site(309));
    missing->existing = walked.path;
    missing->existing_at = walked.at;
    missing->tail.clear();
    return nullptr;
  }
  if (at != nullptr) *at = state_->indexes.find(walked.path)->second.dir;
  if (state_->dirs.size() >= kMaxRememberedDirs) {
    state_->dirs.clear();
    ++state_->generation;
  }
  state_->dirs.insert_or_assign(std::string(s.key), std::move(walked.path));
  return idx;
}

const DirIndex* Paths::probe_dir(std::string_view dir_name, DirHandle* handle, MissingDir* missing,
                                 std::int64_t* now_ns) {
  // What search_dir() would find at once: the directory the name led to,
  // its index confirmed a moment ago (try_index's first test).
  if (const DirIndex* idx = fresh_index(*handle, now_ns)) return idx;
  *now_ns = -1;
  std::string last;
  const DirIndex* idx = search_dir(dir_name, &last, missing);
  if (idx == nullptr) {
    handle->generation = 0;
    return nullptr;
  }
  handle->cached = &state_->indexes.find(idx->dir())->second;
  handle->generation = state_->generation;
  return idx;
}

Resolved Paths::resolve(std::string_view name, bool judge_links) {
  // No Linux name holds a 0x00 byte, and the system would see the name cut
  // short at it.
  if (name.find('\0') != std::string_view::npos) raise_run_error(kBadFileName, site(310));
  Resolved r;
  MissingDir missing;
  const DirIndex* idx = find_dir(name, &r.last, &missing, true, judge_links, &r.at);
  if (idx == nullptr) raise_run_error(kPathNotFound, site(311));
  r.dir = idx->dir();
  if (r.last.empty()) return r;
  const DirIndex::Entry* e = idx->exact(r.last);
  if (e == nullptr) e = idx->first_ignoring_case(r.last);
  if (e != nullptr) {
    r.exists = true;
    r.stored = e->name;
  }
  return r;
}

}  // namespace veskorn
