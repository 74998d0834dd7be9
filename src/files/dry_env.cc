/*
 * Carries out a run's file changes in memory only: questions about real files go to the wrapped
 * environment, while creations, renames and removals are recorded in overlay_. An entry there,
 * keyed by directory and name, is a node (a made file of metadata without contents, or a real file
 * held by descriptor) or null for a name that was removed. Lookups by name ask the overlay before
 * the real directory. Opening a made node hands out a number kept in handles_, through which
 * reads, writes and seeks find the node; other numbers go to target() or have their change
 * dropped.
 */
#include "files/dry_env.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

namespace veskorn {

namespace {

// The device of the files a dry run makes: no real file has it.
constexpr dev_t kMadeDev = static_cast<dev_t>(-2);

// A key pairs one directory's identity with one entry of it, so the name must be a single
// component: "a/b" or ".." would belong to another directory than the one keyed.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

// Device and inode identify the directory, so two descriptors of the same directory lead to the
// same entries.
bool DryEnv::Key::operator<(const Key& o) const {
  if (dev != o.dev) return dev < o.dev;
  if (ino != o.ino) return ino < o.ino;
  return name < o.name;
}

DryEnv::DryEnv(Env& base) : EnvWrapper(base) {}

// Nodes carry the number of a held descriptor without owning it, and several handovers of a node
// may use it, so these stay open until the whole environment ends.
DryEnv::~DryEnv() {
  for (int fd : held_) target().close(fd);
}

// kHere is no descriptor that fstat could take, so the current directory is opened for the
// question and closed again. O_PATH needs no read permission on it.
int DryEnv::dir_info(int dir, FileInfo* out) {
  if (dir != kHere) return target().fstat(dir, out);
  const int here = target().open_at(kHere, ".", O_PATH | O_DIRECTORY, 0);
  if (here < 0) return here;
  const int r = target().fstat(here, out);
  target().close(here);
  return r;
}

bool DryEnv::key_at(int dir, const std::string& name, Key* out) {
  if (!plain_name(name)) return false;
  FileInfo d;
  int r = dir_info(dir, &d);
  if (r < 0 || !S_ISDIR(d.mode)) return false;
  *out = Key{d.dev, d.ino, name};
  return true;
}

// Three answers: a node the run put there; nullptr with *gone set, when the run removed the name
// and a real file still on disk must be ignored; nullptr with *gone clear, when the overlay knows
// nothing and the real directory decides.
const std::shared_ptr<DryEnv::Node>* DryEnv::entry(const Key& key, bool* gone) {
  *gone = false;
  auto it = overlay_.find(key);
  if (it == overlay_.end()) return nullptr;
  if (!it->second) {
    *gone = true;
    return nullptr;
  }
  return &it->second;
}

// A null node marks the name as removed. names_ must learn every key's name, because open_at and
// read_link_at skip the overlay for names not in it; it ignores directories, so a hit only means
// that the full key has to be looked up.
void DryEnv::put(const Key& key, std::shared_ptr<Node> node) {
  names_.insert(key.name);
  overlay_[key] = std::move(node);
}

int DryEnv::node_info(const Node& node, FileInfo* out) {
  if (node.made) {
    *out = node.info;
    return 0;
  }
  return target().fstat(node.real_fd, out);
}

int DryEnv::open_node(const std::shared_ptr<Node>& node, int flags) {
  // O_NOFOLLOW has to go because the /proc path is itself a link, and the creating and truncating
  // flags because the real file must stay as it is.
  if (!node->made) {
    // The real file the run moved under this name; its descriptor leads to it.
    return target().open_at(kHere, "/proc/self/fd/" + std::to_string(node->real_fd),
                            flags & ~(O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW), 0);
  }
  // The size lives in the node, not the handle, so every open handle of the file sees the
  // truncation.
  if ((flags & O_TRUNC) != 0) node->info.size = 0;
  int fd = next_fd_++;
  handles_[fd] = Handle{node, 0, (flags & O_APPEND) != 0};
  return fd;
}

int DryEnv::may_change(int dir) { return target().access_at(dir, "", W_OK | X_OK); }

// Applies the sticky-directory rule on top of write permission: in a root-owned directory of mode
// 1777, user 1000 may remove a file of uid 1000 but gets -EPERM for one of uid 1001. Root and the
// directory's owner are exempt.
int DryEnv::may_remove(int dir, const Node& node) {
  if (int r = may_change(dir); r < 0) return r;
  FileInfo d, f;
  if (dir_info(dir, &d) < 0 || (d.mode & S_ISVTX) == 0) return 0;
  const uid_t me = target().effective_uid();
  if (me == 0 || d.uid == me) return 0;
  if (node.made) return 0;  // the run's own file
  if (node.real_fd >= 0 && target().fstat(node.real_fd, &f) == 0 && f.uid == me) return 0;
  return -EPERM;
}

std::shared_ptr<DryEnv::Node> DryEnv::made_node(int dir, mode_t mode) {
  FileInfo d;
  if (dir_info(dir, &d) < 0) d = FileInfo{};
  auto node = std::make_shared<Node>();
  node->made = true;
  node->info.dev = kMadeDev;
  node->info.ino = next_ino_++;
  // Group and other write bits are masked off, as are set-id bits: 0666 becomes 0644 and 0777
  // becomes 0755. A later fchmod can set them.
  node->info.mode = S_IFREG | (mode & 0777 & ~0022);
  node->info.nlink = 1;
  node->info.mtime = node->info.ctime = target().now();
  node->info.uid = target().effective_uid();
  node->info.gid = d.gid;
  return node;
}

// The caller has already found the name free, since put() would replace whatever is there.
// Permission is checked first so that a refusal leaves the overlay untouched.
int DryEnv::make(int dir, const Key& key, mode_t mode) {
  if (int r = may_change(dir); r < 0) return r;
  std::shared_ptr<Node> node = made_node(dir, mode);
  put(key, node);
  return open_node(node, 0);
}

// Returns 0 for a free name. The overlay is asked first: a name the run removed is free although
// its real file is still on disk. O_NOFOLLOW makes a dangling link count as taken.
int DryEnv::taken(int dir, const std::string& name, const Key& key) {
  bool gone = false;
  if (entry(key, &gone) != nullptr) return -EEXIST;
  if (gone) return 0;
  int probe = target().open_at(dir, name, O_PATH | O_NOFOLLOW, 0);
  if (probe >= 0) {
    target().close(probe);
    return -EEXIST;
  }
  return probe == -ENOENT ? 0 : probe;
}

// The file under a name, made a node of the overlay when it is a real one.
std::shared_ptr<DryEnv::Node> DryEnv::node_at(int dir, const std::string& name, const Key& key, int* err) {
  bool gone = false;
  if (const auto* e = entry(key, &gone)) return *e;
  if (gone) {
    *err = -ENOENT;
    return nullptr;
  }
  int fd = target().open_at(dir, name, O_PATH | O_NOFOLLOW, 0);
  if (fd < 0) {
    *err = fd;
    return nullptr;
  }
  // The descriptor, not the name, identifies the file from here on: the node may be put under
  // another name while the real file never moves.
  held_.push_back(fd);
  auto node = std::make_shared<Node>();
  node->real_fd = fd;
  return node;
}

int DryEnv::open_at(int dir, const std::string& name, int flags, mode_t mode) {
  // O_TMPFILE contains the O_DIRECTORY bit, so all its bits are compared; a plain nonzero test
  // would take every directory open for a temporary file.
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    // A file with no name, made where the run could make one; it gets a
    // name, if ever, by link_at.
    if (int r = may_change(dir); r < 0) return r;
    return open_node(made_node(dir, mode), 0);
  }
  const bool create = (flags & O_CREAT) != 0;
  // The quick way out: no overlay entry in any directory has this name, so the key and its fstat
  // are spared. O_TRUNC is removed to keep the real contents.
  if (!create && names_.count(name) == 0) return target().open_at(dir, name, flags & ~O_TRUNC, mode);
  Key key;
  if (!key_at(dir, name, &key)) {
    if (create && !plain_name(name)) return -EISDIR;
    return target().open_at(dir, name, flags & ~(O_CREAT | O_EXCL | O_TRUNC), mode);
  }
  bool gone = false;
  if (const auto* e = entry(key, &gone)) {
    if (create && (flags & O_EXCL) != 0) return -EEXIST;
    return open_node(*e, flags);
  }
  // The real file may still exist here, so the open must not fall through to it: creating makes a
  // fresh node, anything else finds no file.
  if (gone) return create ? make(dir, key, mode) : -ENOENT;
  if (create) {
    // Only -ENOENT leads to a made file. An existing one is opened below without the flags that
    // would change it, and write() later drops what is sent to it.
    int probe = target().open_at(dir, name, O_PATH | O_NOFOLLOW, 0);
    if (probe >= 0) {
      target().close(probe);
      if ((flags & O_EXCL) != 0) return -EEXIST;
    } else if (probe == -ENOENT) {
      return make(dir, key, mode);
    } else {
      return probe;
    }
  }
  return target().open_at(dir, name, flags & ~(O_CREAT | O_EXCL | O_TRUNC), mode);
}

ssize_t DryEnv::read(int fd, void* buf, size_t n) {
  if (is_made(fd)) return 0;  // a made file keeps no data
  return target().read(fd, buf, n);
}

ssize_t DryEnv::pread(int fd, void* buf, size_t n, off_t at) {
  if (is_made(fd)) return 0;
  return target().pread(fd, buf, n, at);
}

// Only position and size are kept, and the full count is reported. With size 100 and position 40,
// writing 20 bytes moves to 60 and leaves the size; in append mode the position first jumps to
// 100, and both end at 120.
ssize_t DryEnv::write(int fd, const void*, size_t n) {
  auto it = handles_.find(fd);
  if (it != handles_.end()) {
    Handle& h = it->second;
    FileInfo& info = h.node->info;
    if (h.append) h.pos = info.size;
    h.pos += static_cast<off_t>(n);
    if (h.pos > info.size) info.size = h.pos;
  }
  return static_cast<ssize_t>(n);
}

off_t DryEnv::seek(int fd, off_t at, int whence) {
  auto it = handles_.find(fd);
  if (it == handles_.end()) return target().seek(fd, at, whence);
  Handle& h = it->second;
  off_t from = whence == SEEK_SET ? 0 : (whence == SEEK_CUR ? h.pos : h.node->info.size);
  // With size 100, SEEK_END and -30 give 70, while -130 is refused and the old position stays.
  // Going past the end is allowed; the size grows only with a later write.
  if (from + at < 0) return -EINVAL;
  h.pos = from + at;
  return h.pos;
}

int DryEnv::truncate(int fd, off_t length) {
  auto it = handles_.find(fd);
  if (it != handles_.end()) it->second.node->info.size = length;
  return 0;
}

int DryEnv::fstat(int fd, FileInfo* out) {
  auto it = handles_.find(fd);
  if (it != handles_.end()) return node_info(*it->second.node, out);
  return target().fstat(fd, out);
}

int DryEnv::close(int fd) {
  // This drops the handle only. The node lives on while the overlay or another handle shares it; a
  // file without a name ends with its last handle.
  if (handles_.erase(fd) == 1) return 0;
  return target().close(fd);
}

int DryEnv::fsync(int) { return 0; }

int DryEnv::fchmod(int fd, mode_t mode) {
  auto it = handles_.find(fd);
  if (it != handles_.end()) {
    FileInfo& info = it->second.node->info;
    info.mode = (info.mode & S_IFMT) | (mode & 07777);
  }
  return 0;
}

int DryEnv::fchown(int fd, uid_t uid, gid_t gid) {
  auto it = handles_.find(fd);
  if (it == handles_.end()) return 0;
  FileInfo& info = it->second.node->info;
  const uid_t euid = target().effective_uid();
  // Giving a file away takes root, as it would for the real file.
  if (euid != 0 && uid != static_cast<uid_t>(-1) && uid != euid) return -EPERM;
  if (uid != static_cast<uid_t>(-1)) info.uid = uid;
  if (gid != static_cast<gid_t>(-1)) info.gid = gid;
  return 0;
}

// Refused as the real run's would be when another process has the file
// open, and given back at once: the dry run holds none.
int DryEnv::set_lease(int fd, int type) {
  if (is_made(fd) || type != F_WRLCK) return 0;
  int r = target().set_lease(fd, type);
  if (r == 0) target().set_lease(fd, F_UNLCK);
  return r;
}

// set_lease has given the real lease back by now, so the system would report none; a caller
// checking its lease is told that it still stands.
int DryEnv::get_lease(int) { return F_WRLCK; }

// Held by another process, the lock is refused as flock would refuse it;
// the dry run itself takes none.
int DryEnv::lock(int fd) {
  if (is_made(fd)) return 0;
  FileInfo f;
  std::string table;
  if (target().fstat(fd, &f) < 0 || target().read_table("/proc/locks", &table) < 0) return 0;
  char id[64];
  // Builds the form /proc/locks uses, device numbers in hexadecimal and inode in decimal: device
  // 8, 17 with inode 4242 gives "08:11:4242". Whole words are compared below, so inode 42 does not
  // match it.
  std::snprintf(id, sizeof id, "%02x:%02x:%lu", major(f.dev), minor(f.dev), static_cast<unsigned long>(f.ino));
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string number, kind, word;
    words >> number >> kind;
    if (kind != "FLOCK") continue;  // waiters ("->") hold nothing
    while (words >> word) {
      if (word == id) return -EWOULDBLOCK;
    }
  }
  return 0;
}

int DryEnv::duplicate(int fd) {
  auto it = handles_.find(fd);
  if (it == handles_.end()) return target().duplicate(fd);
  int copy = next_fd_++;
  // Both numbers lead to the same node, so a size or mode set through one shows through the other.
  handles_[copy] = it->second;
  return copy;
}

int DryEnv::set_append(int fd) {
  auto it = handles_.find(fd);
  if (it != handles_.end()) it->second.append = true;
  return 0;
}

int DryEnv::get_xattr(int fd, const std::string& name, std::string* out) {
  if (is_made(fd)) return -ENODATA;
  return target().get_xattr(fd, name, out);
}

int DryEnv::set_xattr(int, const std::string&, const std::string&) { return 0; }

// A file the run made has no attributes to remove.
int DryEnv::remove_xattr(int fd, const std::string&) { return is_made(fd) ? -ENODATA : 0; }

int DryEnv::read_link_at(int dir, const std::string& name, std::string* out) {
  if (names_.count(name) != 0) {
    Key key;
    bool gone = false;
    if (key_at(dir, name, &key)) {
      if (entry(key, &gone) != nullptr) return -EINVAL;  // what the run put there is no link
      if (gone) return -ENOENT;
    }
  }
  return target().read_link_at(dir, name, out);
}

int DryEnv::unlink_at(int dir, const std::string& name) {
  Key key;
  if (!key_at(dir, name, &key)) return -EISDIR;
  int err = 0;
  std::shared_ptr<Node> node = node_at(dir, name, key, &err);
  if (!node) return err;
  FileInfo info;
  if (!node->made && target().fstat(node->real_fd, &info) == 0 && S_ISDIR(info.mode)) return -EISDIR;
  if (int r = may_remove(dir, *node); r < 0) return r;
  // Null is stored, rather than the entry erased, even for a made file: a real file of that name
  // may lie underneath and would become visible again.
  put(key, nullptr);
  return 0;
}

// Every check comes before the first put(), so a refused rename changes nothing. Moving hands on
// the same node, and handles open on it keep working under the new name.
int DryEnv::rename_at(int from_dir, const std::string& from, int to_dir, const std::string& to, unsigned flags) {
  Key from_key, to_key;
  if (!key_at(from_dir, from, &from_key) || !key_at(to_dir, to, &to_key)) return -EINVAL;
  if (from_key.dev != to_key.dev) return -EXDEV;
  int err = 0;
  std::shared_ptr<Node> moving = node_at(from_dir, from, from_key, &err);
  if (!moving) return err;
  if (int r = may_remove(from_dir, *moving); r < 0) return r;
  // An exchange needs both names to exist, and each file must be removable from its own directory,
  // since both leave their place.
  if ((flags & RENAME_EXCHANGE) != 0) {
    std::shared_ptr<Node> other = node_at(to_dir, to, to_key, &err);
    if (!other) return err;
    if (int r = may_remove(to_dir, *other); r < 0) return r;
    put(from_key, other);
    put(to_key, moving);
    return 0;
  }
  if (int r = may_change(to_dir); r < 0) return r;
  if ((flags & RENAME_NOREPLACE) != 0) {
    if (int r = taken(to_dir, to, to_key); r < 0) return r;
  }
  bool gone = false;
  if (const auto* e = entry(to_key, &gone)) {
    if (int r = may_remove(to_dir, **e); r < 0) return r;
  } else if (!gone) {
    int fd = target().open_at(to_dir, to, O_PATH | O_NOFOLLOW, 0);
    if (fd >= 0) {
      // A passing node lets may_remove judge the real file's owner. It never enters the overlay,
      // so its descriptor is closed here instead of joining held_.
      Node replaced;
      replaced.real_fd = fd;
      int r = may_remove(to_dir, replaced);
      target().close(fd);
      if (r < 0) return r;
    }
  }
  put(to_key, moving);
  put(from_key, nullptr);
  return 0;
}

int DryEnv::link_at(int fd, int dir, const std::string& name) {
  auto it = handles_.find(fd);
  if (it == handles_.end()) return -EBADF;  // only a file the run made gets a name here
  Key key;
  if (!key_at(dir, name, &key)) return -EINVAL;
  if (int r = taken(dir, name, key); r < 0) return r;
  if (int r = may_change(dir); r < 0) return r;
  // The name and the open handle share one node, so what is written through fd afterwards still
  // shows in the named file's size.
  put(key, it->second.node);
  return 0;
}

int DryEnv::list_dir_at(int dir, std::vector<DirEntry>* out) {
  int r = target().list_dir_at(dir, out);
  if (r < 0 || overlay_.empty()) return r;
  FileInfo d;
  if (target().fstat(dir, &d) < 0) return r;
  overlay_listing(d, out);
  return r;
}

// Applies the run's changes to a real listing: with a, b, c on disk, b removed and d made, the
// result is a, c, d. A name already listed keeps its place, so directory order holds and no name
// appears twice.
void DryEnv::overlay_listing(const FileInfo& d, std::vector<DirEntry>* out) {
  for (const auto& [key, node] : overlay_) {
    if (key.dev != d.dev || key.ino != d.ino) continue;
    size_t at = 0;
    while (at < out->size() && (*out)[at].name != key.name) ++at;
    if (!node) {
      if (at < out->size()) out->erase(out->begin() + static_cast<std::ptrdiff_t>(at));
    } else if (at == out->size()) {
      // A moved real file is listed as DT_UNKNOWN because its kind was not looked up;
      // DirIndex::learn_normal then asks for it.
      out->push_back(DirEntry{key.name, static_cast<unsigned char>(node->made ? DT_REG : DT_UNKNOWN)});
    }
  }
}

void DryEnv::sleep_ns(std::int64_t) {}

int DryEnv::open_terminal() { return -ENXIO; }
// Claiming the full count leaves the caller no unsent rest to keep and send again.
ssize_t DryEnv::terminal_write(int, const void*, size_t n) { return static_cast<ssize_t>(n); }
bool DryEnv::terminal_foreground(int) { return false; }
bool DryEnv::terminal_size(int, int*, int*) { return false; }
void DryEnv::write_stderr(const std::string&) {}

}  // namespace veskorn
