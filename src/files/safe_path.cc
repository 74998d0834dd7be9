#include "files/safe_path.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "files/run_error.h"

namespace veskorn {
namespace {

// As many links as the system itself follows in one path.
constexpr int kMostLinks = 40;

std::vector<std::string> parts_of(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    if (i > start) parts.push_back(path.substr(start, i - start));
    ++i;
  }
  return parts;
}

class Walk {
 public:
  explicit Walk(Env& env) : env_(env), euid_(env.effective_uid()) {}

  Located from_start(const std::string& path, bool follow_last) {
    return walk(start(!path.empty() && path[0] == '/'), parts_of(path), follow_last);
  }

  Located from_dir(int dir, const std::string& name, bool follow_last) {
    return walk(open_dir(dir, "."), parts_of(name), follow_last);
  }

 private:
  Descriptor start(bool absolute) { return open_dir(Env::kHere, absolute ? "/" : "."); }

  Descriptor open_dir(int dir, const std::string& name) {
    int fd = env_.open_at(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW, 0);
    if (fd == -ENOENT || fd == -ENOTDIR || fd == -ELOOP) raise_run_error(kPathNotFound, site(1901));
    if (fd < 0) raise_errno(fd, site(1902));
    return Descriptor(env_, fd);
  }

  Located itself(Descriptor dir) {
    Located here;
    int r = env_.fstat(dir.get(), &here.info);
    if (r < 0) raise_errno(r, site(1903));
    here.dir = std::move(dir);
    here.name = ".";
    here.exists = true;
    return here;
  }

  Located walk(Descriptor dir, const std::vector<std::string>& parts, bool follow_last) {
    if (parts.empty()) return itself(std::move(dir));
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::string& part = parts[i];
      const bool last = i + 1 == parts.size();
      if (part == "." || part == "..") {
        if (part == "..") dir = open_dir(dir.get(), "..");
        if (last) return itself(std::move(dir));
        continue;
      }
      int fd = env_.open_at(dir.get(), part, O_PATH | O_NOFOLLOW, 0);
      if (fd == -ENOENT) {
        if (!last) raise_run_error(kPathNotFound, site(1904));
        Located missing;
        missing.dir = std::move(dir);
        missing.name = part;
        return missing;
      }
      if (fd < 0) raise_errno(fd, site(1905));
      Descriptor entry(env_, fd);
      FileInfo info;
      int r = env_.fstat(fd, &info);
      if (r < 0) raise_errno(r, site(1906));

      if (S_ISLNK(info.mode) && (!last || follow_last)) {
        if (++links_ > kMostLinks) raise_run_error(kPathNotFound, site(1907));
        std::string text;
        r = env_.read_link_at(fd, "", &text);
        if (r < 0) raise_errno(r, site(1908));
        const bool absolute = !text.empty() && text[0] == '/';
        auto follow = [&] { return walk(absolute ? start(true) : open_dir(dir.get(), "."), parts_of(text), true); };
        Located target;
        if (needs_owners_test(dir.get(), info)) {
          // Only the owner of what it names can make it good. Whatever the
          // look for that finds on the way, a refusal is the one answer, so
          // that nothing of what lies behind the link shows.
          try {
            target = follow();
          } catch (const RunError& e) {
            if (!names_nothing(e.number)) throw;
          }
          if (!link_may_lead(info, target.exists ? &target.info : nullptr, euid_, true)) {
            raise_run_error_in(kPathFileAccess, Operation::kFollowLink, site(1909));
          }
        } else {
          target = follow();
        }
        if (last) {
          target.named_dir = std::move(dir);
          return target;
        }
        if (!target.exists || !S_ISDIR(target.info.mode)) raise_run_error(kPathNotFound, site(1910));
        dir = open_dir(target.dir.get(), target.name);
        continue;
      }
      if (last) {
        Located found;
        found.dir = std::move(dir);
        found.name = part;
        found.exists = true;
        found.info = info;
        return found;
      }
      if (!S_ISDIR(info.mode)) raise_run_error(kPathNotFound, site(1911));
      dir = std::move(entry);
    }
    return itself(std::move(dir));  // not reached: the last part returns above
  }

  // A link in a directory others may change, owned by neither root nor the
  // run's user.
  bool needs_owners_test(int dir, const FileInfo& link) {
    return link.uid != 0 && link.uid != euid_ && others_may_write(env_, dir);
  }

  // The answers of a look that found nothing there (or a refused link on the way).
  static bool names_nothing(int number) {
    return number == kFileNotFound || number == kPathNotFound || number == kPathFileAccess;
  }

  Env& env_;
  uid_t euid_;
  int links_ = 0;
};

}  // namespace

bool same_file(const FileInfo& a, const FileInfo& b) { return a.dev == b.dev && a.ino == b.ino; }

bool unchanged(const FileInfo& then, const FileInfo& now) {
  return same_file(then, now) && then.size == now.size && then.mtime.tv_sec == now.mtime.tv_sec &&
         then.mtime.tv_nsec == now.mtime.tv_nsec;
}

int entry_info(Env& env, int dir, const std::string& name, FileInfo* out) {
  int fd = env.open_at(dir, name, O_PATH | O_NOFOLLOW, 0);
  if (fd < 0) return fd;
  int r = env.fstat(fd, out);
  env.close(fd);
  return r;
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string entry_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool link_may_lead(const FileInfo& link, const FileInfo* target, uid_t euid, bool others_may_change_dir) {
  if (!others_may_change_dir || link.uid == 0 || link.uid == euid) return true;
  return target != nullptr && target->uid == link.uid;
}

bool others_may_write(Env& env, int dir) {
  FileInfo d;
  if (env.fstat(dir, &d) < 0) return true;
  return others_may_change(d, env.effective_uid());
}

bool others_may_change(const FileInfo& d, uid_t euid) {
  if (d.uid != 0 && d.uid != euid) return true;  // its owner may change its bits at will
  if ((d.mode & S_IWGRP) != 0 && d.gid != 0) return true;
  return (d.mode & S_IWOTH) != 0;
}

Located locate(Env& env, const std::string& path, bool follow_last) {
  return Walk(env).from_start(path, follow_last);
}

Located locate_at(Env& env, int dir, const std::string& name, bool follow_last) {
  return Walk(env).from_dir(dir, name, follow_last);
}

}  // namespace veskorn
