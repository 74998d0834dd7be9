/*
 * Resolves a path one name at a time over open directory descriptors, so that each symbolic link
 * on a walk is judged by ownership before its target is handed back. The locating functions open a
 * starting directory and pass the split path to the walker, which enters name after name and, at a
 * link, walks the link's text in a nested call. Those nested walks share one link count, so a
 * walker serves a single path. Expected stops travel back as values and become run errors at the
 * end; a failed stat or link read raises at once.
 */
#include "files/safe_path.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "files/run_error.h"

namespace veskorn {
namespace {

// As many links as the system itself follows in one path.
constexpr int kMostLinks = 40;

// The answers of a look that found nothing there (or a refused link on the way).
bool names_nothing(int number) {
  // 75 belongs here because EACCES maps to it: a look that was denied counts like one that found
  // nothing.
  return number == kFileNotFound || number == kPathNotFound || number == kPathFileAccess;
}

// Whether users other than root and the run's user may change the entries
// of the directory `d`.
bool others_may_change(const FileInfo& d, uid_t euid) {
  if (d.uid != 0 && d.uid != euid) return true;  // its owner may change its bits at will
  if ((d.mode & S_IWGRP) != 0 && d.gid != 0) return true;
  // The sticky bit makes no difference: a root-owned directory of mode 1777 still counts as one
  // that others may change.
  return (d.mode & S_IWOTH) != 0;
}

}  // namespace

bool same_file(const FileInfo& a, const FileInfo& b) { return a.dev == b.dev && a.ino == b.ino; }

bool unchanged(const FileInfo& then, const FileInfo& now) {
  // A file put in its place with the same size and time still shows by its inode.
  return same_file(then, now) && then.size == now.size && then.mtime.tv_sec == now.mtime.tv_sec &&
         then.mtime.tv_nsec == now.mtime.tv_nsec;
}

int entry_info(Env& env, int dir, const std::string& name, FileInfo* out) {
  // With both flags a link is opened itself, not its target, and a FIFO does not block the open.
  int fd = env.open_at(dir, name, O_PATH | O_NOFOLLOW, 0);
  if (fd < 0) return fd;
  int r = env.fstat(fd, out);
  env.close(fd);
  return r;
}

int followed_info(Env& env, int dir, const std::string& name, FileInfo* out) {
  // Without O_NOFOLLOW the info is that of a link's target, and a dangling link gives -ENOENT.
  int fd = env.open_at(dir, name, O_PATH, 0);
  if (fd < 0) return fd;
  int r = env.fstat(fd, out);
  env.close(fd);
  return r;
}

std::string directory_of(const std::string& path) {
  // "a/b" gives "a", "b" gives "." and "/b" gives "/".
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string entry_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A null `dir` or `target` grants nothing, so a caller can ask first with what it has and again
// once it knows more.
bool may_follow(const FileInfo& link, const FileInfo* dir, const FileInfo* target, uid_t euid, LinkTrust trust) {
  switch (trust) {
    case LinkTrust::kAny:
      return true;
    case LinkTrust::kWay:
      if ((dir != nullptr && !others_may_change(*dir, euid)) || link.uid == 0 || link.uid == euid) return true;
      break;
    case LinkTrust::kAmongFiles:
      if (link.uid == 0) return true;
      break;
  }
  // Under kWay, a link of uid 1000 in a world-writable directory, met by a root run, passes when
  // its target also belongs to uid 1000.
  return target != nullptr && target->uid == link.uid;
}

std::vector<std::string> parts_of(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    // Empty parts are dropped: "/a//b/" gives "a" and "b", while "/" gives none. The leading slash
    // is lost, so the caller must pick the start.
    if (i > start) parts.push_back(path.substr(start, i - start));
    ++i;
  }
  return parts;
}

PathWalk::PathWalk(Env& env, LinkTrust trust) : env_(env), euid_(env.effective_uid()), trust_(trust) {}

PathWalk::Stop PathWalk::open_dir(int dir, const std::string& name, Descriptor* out) {
  int fd = env_.open_at(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW, 0);
  // ENOENT, ENOTDIR and ELOOP mean a missing directory here; another errno is kept in the stop.
  if (refused(fd, Operation::kWalkDir)) return Stop{Stop::kMissing, site(1901)};
  if (fd < 0) return Stop{Stop::kSystem, site(1902), fd};
  *out = Descriptor(env_, fd);
  return Stop{};
}

Located PathWalk::itself(Descriptor dir) {
  Located here;
  // The stat must come before the move, which empties `dir`.
  check(env_.fstat(dir.get(), &here.info), site(1903));
  here.dir = std::move(dir);
  here.name.assign(1, '.');
  here.exists = true;
  return here;
}

PathWalk::Stop PathWalk::enter(int dir, const std::string& name, bool follow, Located* out) {
  out->name = name;
  out->exists = false;
  out->through_link = false;
  // Info and link text are both read through this one descriptor, so a name swapped in between
  // cannot mix two files.
  int fd = env_.open_at(dir, name, O_PATH | O_NOFOLLOW, 0);
  // Nothing there is no stop: the caller looks for the name in another
  // letter case, or makes it.
  if (fd == -ENOENT) return Stop{};
  if (fd < 0) return Stop{Stop::kSystem, site(1905), fd};
  Descriptor entry(env_, fd);
  FileInfo info;
  check(env_.fstat(fd, &info), site(1906));
  if (!S_ISLNK(info.mode) || !follow) {
    out->exists = true;
    out->info = info;
    out->entry = std::move(entry);
    return Stop{};
  }

  // Nested walks add to the same count, so a loop such as a -> b -> a ends at the 41st link.
  if (++links_ > kMostLinks) return Stop{Stop::kTooManyLinks, site(1907)};
  std::string text;
  check(env_.read_link_at(fd, "", &text), site(1908));
  const bool absolute = !text.empty() && text[0] == '/';
  Located target;
  auto lead = [&]() -> Stop {
    Descriptor from;
    // A relative link text starts from the directory that holds the link. It is reopened as "."
    // because the walk takes over its descriptor, while `dir` stays the caller's.
    if (Stop s = open_dir(absolute ? Env::kHere : dir, absolute ? "/" : ".", &from)) return s;
    return walk(std::move(from), parts_of(text), true, &target);
  };
  // The directory is looked at only when the link's owner alone does not
  // decide.
  FileInfo d;
  const FileInfo* above = nullptr;
  bool trusted = may_follow(info, nullptr, nullptr, euid_, trust_);
  if (!trusted && env_.fstat(dir, &d) == 0) {
    above = &d;
    trusted = may_follow(info, above, nullptr, euid_, trust_);
  }
  if (trusted) {
    if (Stop s = lead()) {
      if (s.kind == Stop::kRefused) s.behind_link = true;
      return s;
    }
  } else {
    // Only the owner of what it names can make it good. Whatever the look
    // for that finds on the way, a refusal is the one answer, so that
    // nothing of what lies behind the link shows.
    Stop s;
    try {
      s = lead();
    } catch (const RunError& e) {
      if (!names_nothing(e.number)) throw;
      s.kind = Stop::kMissing;
    }
    // A denied look (75) falls through to the refusal below, whereas a real fault such as EIO (72)
    // is passed on.
    if (s.kind == Stop::kSystem && !names_nothing(run_error_for_errno(-s.err))) return s;
    if (s || !may_follow(info, above, target.exists ? &target.info : nullptr, euid_, trust_)) {
      return Stop{Stop::kRefused, site(1909)};
    }
  }
  *out = std::move(target);
  // Set after the move, which would overwrite it with the target's own flag.
  out->through_link = true;
  return Stop{};
}

PathWalk::Stop PathWalk::walk(Descriptor dir, const std::vector<std::string>& parts, bool follow_last, Located* out) {
  if (parts.empty()) {
    *out = itself(std::move(dir));
    return Stop{};
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const bool last = i + 1 == parts.size();
    if (part == "." || part == "..") {
      if (part == "..") {
        Descriptor up;
        // The parent is taken from the directory held, not by cutting text: "link/.." is the
        // parent of the link's target.
        if (Stop s = open_dir(dir.get(), "..", &up)) return s;
        dir = std::move(up);
      }
      if (last) {
        *out = itself(std::move(dir));
        return Stop{};
      }
      continue;
    }
    Located found;
    // Links in the middle of a path are followed whatever `follow_last` says.
    if (Stop s = enter(dir.get(), part, !last || follow_last, &found)) return s;
    if (found.through_link) {
      if (last) {
        // `found.dir` is where the target lies; the directory holding the link's own name is kept
        // beside it.
        found.named_dir = std::move(dir);
        *out = std::move(found);
        return Stop{};
      }
      if (!found.exists || !S_ISDIR(found.info.mode)) {
        return Stop{found.exists ? Stop::kNotDirectory : Stop::kMissing, site(1910)};
      }
    } else {
      if (last) {
        found.dir = std::move(dir);
        *out = std::move(found);
        return Stop{};
      }
      // A missing last name was returned above with `exists` false; a missing middle one stops the
      // walk.
      if (!found.exists) return Stop{Stop::kMissing, site(1904)};
      if (!S_ISDIR(found.info.mode)) return Stop{Stop::kNotDirectory, site(1911)};
    }
    // A link that leads to a directory as a whole ("/", "..") found it as itself.
    dir = found.entry.valid() ? std::move(found.entry) : std::move(found.dir);
  }
  return Stop{};  // not reached: the last part returns above
}

void PathWalk::raise(const Stop& stop) {
  switch (stop.kind) {
    case Stop::kRefused:
      raise_run_error_in(kPathFileAccess, Operation::kFollowLink, stop.where);
    case Stop::kSystem:
      raise_failure(stop.err, Operation::kAny, stop.where);
    // Missing, not a directory and too many links all end as 76.
    default:
      raise_run_error(kPathNotFound, stop.where);
  }
}

Located locate(Env& env, const std::string& path, bool follow_last, LinkTrust trust) {
  PathWalk walk(env, trust);
  Descriptor start;
  Located out;
  // An empty path starts at "." with no parts, and so yields the current directory itself.
  PathWalk::Stop s = walk.open_dir(Env::kHere, !path.empty() && path[0] == '/' ? "/" : ".", &start);
  if (!s) s = walk.walk(std::move(start), parts_of(path), follow_last, &out);
  if (s) PathWalk::raise(s);
  return out;
}

Located locate_at(Env& env, int dir, const std::string& name, bool follow_last, LinkTrust trust) {
  PathWalk walk(env, trust);
  Descriptor start;
  Located out;
  PathWalk::Stop s = walk.open_dir(dir, ".", &start);
  // A leading slash in `name` has no effect: "/a" is looked up as "a" under `dir`.
  if (!s) s = walk.walk(std::move(start), parts_of(name), follow_last, &out);
  if (s) PathWalk::raise(s);
  return out;
}

}  // namespace veskorn
