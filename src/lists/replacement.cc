#include "lists/replacement.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <utility>

#include "files/run_error.h"
#include "lists/pass_steps.h"

namespace veskorn {

namespace {

// A descriptor that is closed however the step ends.
class Descriptor {
 public:
  Descriptor(Env& env, int fd) : env_(env), fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) env_.close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, raising what the system reports.
  void close() {
    int fd = std::exchange(fd_, -1);
    int r = env_.close(fd);
    if (r < 0) raise_errno(r);
  }

 private:
  Env& env_;
  int fd_;
};

bool same_file(const FileInfo& a, const FileInfo& b) { return a.dev == b.dev && a.ino == b.ino; }

bool unchanged(const FileInfo& then, const FileInfo& now) {
  return same_file(then, now) && then.size == now.size && then.mtime.tv_sec == now.mtime.tv_sec &&
         then.mtime.tv_nsec == now.mtime.tv_nsec;
}

std::string directory_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Opens a file that must exist for its data to be synced.
int open_existing(Env& env, const std::string& path) {
  int fd = env.open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) raise_run_error(fd == -ENOENT ? kFileNotFound : run_error_for_errno(-fd));
  return fd;
}

void replace_list(RunContext& run, const ListRecord& record) {
  Env& env = run.env;
  // The list is there as a regular file and may be written.
  FileInfo list;
  int r = env.stat(record.list_path, &list);
  if (r == -ENOENT || (r == 0 && !S_ISREG(list.mode))) raise_run_error(kFileNotFound);
  if (r < 0) raise_errno(r);
  if ((list.mode & S_IWUSR) == 0) raise_run_error(kPathFileAccess);
  // Lines the board added since the pass read the list would be lost.
  if (!unchanged(record.opened, list)) raise_run_error(kPermissionDenied);

  // The good list takes the list's permissions, owner and group, and both
  // outputs go to disk before the list is given up.
  Descriptor good(env, open_existing(env, record.good_path));
  r = env.fchmod(good.get(), list.mode & 07777);
  if (r < 0) raise_errno(r);
  r = env.fchown(good.get(), list.uid, list.gid);
  if (r < 0 && r != -EPERM) raise_errno(r);
  r = env.fsync(good.get());
  if (r < 0) raise_errno(r);
  {
    Descriptor bad(env, open_existing(env, record.bad_path));
    r = env.fsync(bad.get());
    if (r < 0) raise_errno(r);
    bad.close();
  }
  good.close();

  // A list that is a symbolic link is replaced at the file it leads to.
  std::string target = record.list_path;
  FileInfo link;
  if (env.lstat(record.list_path, &link) == 0 && S_ISLNK(link.mode)) {
    r = env.real_path(record.list_path, &target);
    if (r < 0) raise_errno(r);
  }
  r = env.rename(record.good_path, target);
  if (r < 0) {
    switch (-r) {
      case EACCES:
      case EPERM:
      case EEXIST:
      case ENOTEMPTY:
      case EISDIR: raise_run_error(kFileExists);
      case EXDEV: raise_run_error(kRenameAcrossDisks);
      case ENOENT:
      case ENOTDIR: raise_run_error(kPathNotFound);
      default: raise_errno(r);
    }
  }
  run.paths.changed(directory_of(record.good_path));
  run.paths.changed(directory_of(target));

  // The list is in place already; a directory that cannot be synced changes nothing.
  int dir = env.open(directory_of(target), O_RDONLY | O_DIRECTORY, 0);
  if (dir >= 0) {
    env.fsync(dir);
    env.close(dir);
  }
}

}  // namespace

void replace_lists(RunContext& run) {
  if (run.config.safe_mode) return;
  std::set<std::pair<dev_t, ino_t>> replaced;
  auto replace_all = [&](const std::vector<std::string>& base_paths, const std::vector<ListRecord>& records) {
    for (size_t i = 0; i < base_paths.size(); ++i) {
      ListNames names = list_names(base_paths[i]);
      run.list_name = names.list;
      const ListRecord& record = records.at(i);
      // A list configured more than once is replaced by its first entry only.
      if (!replaced.insert({record.opened.dev, record.opened.ino}).second) continue;
      replace_list(run, record);
      run.log.record(false, {" VESK Replaced ", names.list, " with ", names.good});
    }
  };
  replace_all(run.config.master_paths, run.master_lists);
  replace_all(run.config.fms_paths, run.fms_lists);
}

void write_run_summary(RunContext& run) {
  run.log.record(true, {" VESK Found ", std::int64_t{run.counters.overall()}, " valid files overall."});
  run.log.record(true, {" VESK Finished run."});
  run.log.separator(false);
}

}  // namespace veskorn
