// A small environment held in memory, for the fuzz targets and in-process
// tests: a directory "." (the current one) of regular files, in `files`, and
// below it, when a test makes them, directories and symbolic links of any
// owner (and, as on Linux, each open descriptor's own name under
// /proc/self/fd, through which the dry run opens a file again); no
// terminal, a clock that stands still. Fast enough for hundreds of
// thousands of runs a second, and nothing on disk changes.
//
// Directories are held by what they are, not by their names: a descriptor
// of a directory goes on naming it when it is renamed, as on Linux.
// Renames and removals work among the files of ".".
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/env.h"

namespace veskorn::testing {

class MemoryEnv : public Env {
 public:
  // The regular files of ".", by name.
  std::map<std::string, std::string> files;
  // The effective user the run has.
  uid_t euid = 0;
  // Called with the path (below ".") of every name looked up or opened,
  // before the lookup: a test may change the tree there, as another process
  // would between two steps of a walk.
  std::function<void(const std::string& path)> before_lookup;
  // Every such path, in order.
  std::vector<std::string> looked_up;

  // Makes a directory, a symbolic link or a regular file at `path` below "."
  // (its directory made first); "" for "." itself.
  void make_dir(const std::string& path, uid_t uid = 0, mode_t mode = 0755) {
    Node* n = make(path, Node::kDir);
    n->uid = uid;
    n->mode = mode;
  }
  void make_link(const std::string& path, const std::string& target, uid_t uid = 0) {
    Node* n = make(path, Node::kLink);
    n->data = target;
    n->uid = uid;
  }
  void make_file(const std::string& path, const std::string& content, uid_t uid = 0) {
    if (path.find('/') == std::string::npos) {
      files[path] = content;
      return;
    }
    Node* n = make(path, Node::kFile);
    n->data = content;
    n->uid = uid;
  }
  // Renames a directory or link below "." (not a file of "." itself).
  void move(const std::string& from, const std::string& to) {
    auto [from_dir, from_name] = parent_of(from);
    auto [to_dir, to_name] = parent_of(to);
    auto node = from_dir->children.at(from_name);
    from_dir->children.erase(from_name);
    node->parent = to_dir;
    node->name = to_name;
    to_dir->children[to_name] = node;
  }

  ssize_t read(int fd, void* buf, size_t n) override {
    Open* o = find(fd);
    if (o == nullptr) return -EBADF;
    const std::string& data = data_of(*o);
    size_t at = static_cast<size_t>(o->pos);
    size_t take = at >= data.size() ? 0 : std::min(n, data.size() - at);
    std::memcpy(buf, data.data() + at, take);
    o->pos += static_cast<off_t>(take);
    return static_cast<ssize_t>(take);
  }
  ssize_t pread(int fd, void* buf, size_t n, off_t at) override {
    Open* o = find(fd);
    if (o == nullptr) return -EBADF;
    const std::string& data = data_of(*o);
    size_t from = static_cast<size_t>(at);
    size_t take = from >= data.size() ? 0 : std::min(n, data.size() - from);
    std::memcpy(buf, data.data() + from, take);
    return static_cast<ssize_t>(take);
  }
  ssize_t write(int fd, const void* buf, size_t n) override {
    Open* o = find(fd);
    if (o == nullptr) return -EBADF;
    std::string& data = data_of(*o);
    size_t at = static_cast<size_t>(o->pos);
    if (data.size() < at + n) data.resize(at + n);
    std::memcpy(data.data() + at, buf, n);
    o->pos += static_cast<off_t>(n);
    return static_cast<ssize_t>(n);
  }
  off_t seek(int fd, off_t at, int whence) override {
    Open* o = find(fd);
    if (o == nullptr) return -EBADF;
    if (whence == SEEK_SET) o->pos = at;
    if (whence == SEEK_CUR) o->pos += at;
    if (whence == SEEK_END) o->pos = static_cast<off_t>(data_of(*o).size()) + at;
    return o->pos;
  }
  int truncate(int fd, off_t length) override {
    Open* o = find(fd);
    if (o == nullptr) return -EBADF;
    data_of(*o).resize(static_cast<size_t>(length));
    return 0;
  }
  int fstat(int fd, FileInfo* out) override {
    Open* o = find(fd);
    if (o == nullptr) return -EBADF;
    if (o->node) {
      node_info(*o->node, out);
      return 0;
    }
    if (o->detached) {
      *out = FileInfo{};
      out->dev = 1;
      out->ino = o->ino;
      out->mode = S_IFREG | 0644;
      out->size = static_cast<off_t>(data_of(*o).size());
      return 0;
    }
    return info(o->name, out);
  }
  int close(int fd) override { return open_.erase(fd) == 1 ? 0 : -EBADF; }
  int fsync(int) override { return 0; }
  int fchmod(int, mode_t) override { return 0; }
  int fchown(int, uid_t, gid_t) override { return 0; }
  int lock(int) override { return 0; }
  int set_lease(int, int) override { return -EINVAL; }  // as on a file system without leases
  int get_lease(int) override { return -EINVAL; }
  int duplicate(int fd) override {
    Open* o = find(fd);
    if (o == nullptr) return -EBADF;
    int copy = next_fd_++;
    open_[copy] = *o;
    return copy;
  }
  int set_append(int) override { return 0; }
  int get_xattr(int, const std::string&, std::string*) override { return -ENODATA; }
  int set_xattr(int, const std::string&, const std::string&) override { return 0; }
  int remove_xattr(int, const std::string&) override { return -ENODATA; }
  // Names relative to a directory descriptor, or to "." (kHere): one
  // component ("./" before it allowed); "/" and longer paths name nothing
  // that can be opened.
  int open_at(int dir, const std::string& name, int flags, mode_t) override {
    // A descriptor's own name, as Linux gives it: the file it is open on.
    if (dir == kHere && name.rfind(kProcFd, 0) == 0) return reopen(std::atoi(name.c_str() + kProcFd.size()), flags);
    // Files with no name are not kept: the run makes named ones instead.
    if ((flags & O_TMPFILE) == O_TMPFILE) return -EOPNOTSUPP;
    std::shared_ptr<Node> in = dir_node(dir);
    if (!in) return dir == kHere ? -ENOENT : -EBADF;
    if (name == "/") return -EACCES;
    const std::string part = name.rfind("./", 0) == 0 ? name.substr(2) : name;
    if (part.find('/') != std::string::npos) return -ENOENT;
    note(*in, part);
    return open_in(in, part.empty() ? "." : part, flags, 0);
  }
  int read_link_at(int dir, const std::string& name, std::string* out) override {
    std::shared_ptr<Node> n;
    if (name.empty()) {
      Open* o = find(dir);
      if (o == nullptr) return -EBADF;
      n = o->node;
    } else if (std::shared_ptr<Node> in = dir_node(dir)) {
      auto it = in->children.find(name);
      if (it != in->children.end()) n = it->second;
    }
    if (!n || n->type != Node::kLink) return -EINVAL;
    *out = n->data;
    return 0;
  }
  int unlink_at(int, const std::string& name) override { return unlink_name(name); }
  int rename_at(int, const std::string& from, int, const std::string& to, unsigned flags) override {
    if (flags == RENAME_NOREPLACE) {
      if (files.count(base(to)) != 0) return -EEXIST;
      return rename_names(from, to);
    }
    if (flags != 0) return -EINVAL;
    return rename_names(from, to);
  }
  int link_at(int, int, const std::string&) override { return -EOPNOTSUPP; }
  // The same names in every run, so that a fuzz input behaves the same each time.
  int random(void* buf, size_t n) override {
    auto* at = static_cast<unsigned char*>(buf);
    for (size_t i = 0; i < n; ++i) {
      random_state_ = random_state_ * 1103515245 + 12345;
      at[i] = static_cast<unsigned char>(random_state_ >> 16);
    }
    return 0;
  }
  uid_t effective_uid() override { return euid; }
  int access_at(int, const std::string&, int) override { return 0; }

  // In name order: the directories and links first, then the files.
  int list_dir_at(int dir, std::vector<DirEntry>* out) override {
    std::shared_ptr<Node> in = dir_node(dir);
    if (!in) return -ENOTDIR;
    out->clear();
    for (const auto& [name, n] : in->children) {
      out->push_back({name, static_cast<unsigned char>(n->type == Node::kDir    ? DT_DIR
                                                       : n->type == Node::kLink ? DT_LNK
                                                                                : DT_REG)});
    }
    if (in == root_) {
      for (const auto& [name, content] : files) out->push_back({name, DT_REG});
    }
    return 0;
  }
  int read_table(const std::string&, std::string*) override { return -ENOENT; }

  timespec now() override { return timespec{0, 0}; }
  std::int64_t monotonic_ns() override { return 0; }
  void sleep_ns(std::int64_t) override {}

  int open_terminal() override { return -ENXIO; }
  ssize_t terminal_write(int, const void*, size_t n) override { return static_cast<ssize_t>(n); }
  bool terminal_foreground(int) override { return false; }
  bool terminal_size(int, int*, int*) override { return false; }
  void write_stderr(const std::string&) override {}
  bool stderr_is_controlling_terminal() override { return false; }
  int write_stdout(const std::string&) override { return 0; }
  bool stdout_is_terminal() override { return false; }

  // A run in memory owns no signals of the process: nothing is changed,
  // and every signal seems to act by default and to be let through.
  int signal_action(int, const struct sigaction*, struct sigaction* old) override {
    if (old != nullptr) {
      *old = {};
      old->sa_handler = SIG_DFL;
      sigemptyset(&old->sa_mask);
    }
    return 0;
  }
  int signal_mask(int, const sigset_t&, sigset_t* before) override {
    if (before != nullptr) sigemptyset(before);
    return 0;
  }
  int raise_signal(int) override { return 0; }

 private:
  // A directory, a link or a file below "." (the files of "." itself live
  // in `files`).
  struct Node {
    enum Type { kDir, kLink, kFile } type = kDir;
    std::string name;
    std::string data;  // a link's text, a file's content
    uid_t uid = 0;
    mode_t mode = 0755;
    ino_t ino = 0;
    std::weak_ptr<Node> parent;
    std::map<std::string, std::shared_ptr<Node>> children;
  };
  struct Open {
    std::string name;  // a file of "."
    off_t pos = 0;
    // The file was renamed over or unlinked while open: it lives on here alone.
    bool detached = false;
    ino_t ino = 0;
    std::shared_ptr<Node> node;  // anything else: what the descriptor holds
  };

  static constexpr int kMostLinks = 40;

  std::shared_ptr<Node> dir_node(int dir) {
    if (dir == kHere) return root_;
    Open* o = find(dir);
    if (o == nullptr || !o->node || o->node->type != Node::kDir) return nullptr;
    return o->node;
  }
  std::string path_of(const Node& n) const {
    std::string path;
    for (const Node* at = &n; at != root_.get();) {
      path = path.empty() ? at->name : at->name + "/" + path;
      std::shared_ptr<Node> up = at->parent.lock();
      if (!up) break;
      at = up.get();
    }
    return path;
  }
  void note(const Node& in, const std::string& name) {
    const std::string dir = path_of(in);
    const std::string path = dir.empty() ? name : dir + "/" + name;
    looked_up.push_back(path);
    if (before_lookup) before_lookup(path);
  }
  int new_fd(Open o) {
    int fd = next_fd_++;
    open_[fd] = std::move(o);
    return fd;
  }
  int open_in(const std::shared_ptr<Node>& in, const std::string& name, int flags, int depth) {
    std::shared_ptr<Node> n;
    if (name == ".") {
      n = in;
    } else if (name == "..") {
      n = in->parent.lock();
      if (!n) n = in;
    } else if (auto it = in->children.find(name); it != in->children.end()) {
      n = it->second;
    }
    if (n && n->type == Node::kLink && (flags & O_NOFOLLOW) == 0) {
      // Followed: its text, a name in the link's own directory.
      if (depth >= kMostLinks) return -ELOOP;
      const std::string& text = n->data;
      if (text.find('/') != std::string::npos) return -ENOENT;
      return open_in(in, text, flags, depth + 1);
    }
    if (n) {
      if (n->type == Node::kLink && (flags & O_PATH) == 0) return -ELOOP;
      if (n->type != Node::kDir && (flags & O_DIRECTORY) != 0) return -ENOTDIR;
      if (n->type == Node::kDir && (flags & (O_WRONLY | O_RDWR)) != 0) return -EISDIR;
      if (n->type == Node::kFile && (flags & O_TRUNC) != 0) n->data.clear();
      if (n->type == Node::kFile && (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) return -EEXIST;
      Open o;
      o.node = n;
      return new_fd(std::move(o));
    }
    if (in != root_) {
      if ((flags & O_CREAT) == 0) return -ENOENT;
      auto made = std::make_shared<Node>();
      made->type = Node::kFile;
      made->name = name;
      made->ino = next_ino_++;
      made->parent = in;
      in->children[name] = made;
      Open o;
      o.node = made;
      return new_fd(std::move(o));
    }
    if ((flags & O_DIRECTORY) != 0) return files.count(name) != 0 ? -ENOTDIR : -ENOENT;
    if ((flags & O_PATH) != 0) {
      if (files.count(name) == 0) return -ENOENT;
      return new_fd(Open{name, 0, false, 0, nullptr});
    }
    return open_name(name, flags);
  }
  Node* make(const std::string& path, Node::Type type) {
    std::shared_ptr<Node> at = root_;
    size_t from = 0;
    for (;;) {
      const size_t slash = path.find('/', from);
      const std::string part = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
      if (part.empty()) return at.get();
      auto& child = at->children[part];
      const bool last = slash == std::string::npos;
      if (!child) {
        child = std::make_shared<Node>();
        child->type = last ? type : Node::kDir;
        child->name = part;
        child->ino = next_ino_++;
        child->parent = at;
      }
      if (last) return child.get();
      at = child;
      from = slash + 1;
    }
  }
  std::pair<std::shared_ptr<Node>, std::string> parent_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {root_, path};
    std::shared_ptr<Node> dir = root_;
    size_t from = 0;
    while (from < slash) {
      const size_t next = path.find('/', from);
      dir = dir->children.at(path.substr(from, next - from));
      from = next + 1;
    }
    return {dir, path.substr(slash + 1)};
  }
  void node_info(const Node& n, FileInfo* out) const {
    *out = FileInfo{};
    out->dev = 1;
    out->ino = n.ino;
    out->uid = n.uid;
    out->mode = (n.type == Node::kDir ? S_IFDIR : n.type == Node::kLink ? S_IFLNK : S_IFREG) |
                (n.type == Node::kFile ? 0644 : n.mode);
    out->size = static_cast<off_t>(n.data.size());
  }

  int open_name(const std::string& path, int flags) {
    std::string name = base(path);
    if (name.empty()) return -ENOENT;
    auto it = files.find(name);
    if (it == files.end()) {
      if ((flags & O_CREAT) == 0) return -ENOENT;
      it = files.emplace(name, std::string()).first;
    } else if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) {
      return -EEXIST;
    }
    if ((flags & O_TRUNC) != 0) it->second.clear();
    return new_fd(Open{name, 0, false, 0, nullptr});
  }
  int unlink_name(const std::string& path) {
    detach(base(path));
    inos_.erase(base(path));
    return files.erase(base(path)) == 1 ? 0 : -ENOENT;
  }
  int rename_names(const std::string& from, const std::string& to) {
    auto it = files.find(base(from));
    if (it == files.end()) return -ENOENT;
    std::string content = std::move(it->second);
    files.erase(it);
    detach(base(to));
    for (auto& [fd, o] : open_) {
      if (!o.node && !o.detached && o.name == base(from)) o.name = base(to);
    }
    files[base(to)] = std::move(content);
    auto ino = inos_.find(base(from));
    if (ino != inos_.end()) {
      inos_[base(to)] = ino->second;
      inos_.erase(base(from));
    }
    return 0;
  }
  std::string& data_of(Open& o) {
    if (o.node) return o.node->data;
    return o.detached ? detached_[o.name] : files[o.name];
  }
  // Descriptors open on `name` keep the file they opened when the name goes.
  void detach(const std::string& name) {
    auto it = files.find(name);
    if (it == files.end()) return;
    FileInfo was;
    info(name, &was);
    std::string key;
    for (auto& [fd, o] : open_) {
      if (o.node || o.detached || o.name != name) continue;
      if (key.empty()) {
        key = std::to_string(next_detached_++);
        detached_[key] = it->second;
      }
      o.name = key;
      o.detached = true;
      o.ino = was.ino;
    }
  }
  static constexpr std::string_view kProcFd = "/proc/self/fd/";
  int reopen(int fd, int flags) {
    Open* o = find(fd);
    if (o == nullptr) return -ENOENT;
    Open copy = *o;
    copy.pos = 0;
    const int opened = new_fd(std::move(copy));
    if ((flags & O_TRUNC) != 0) data_of(open_[opened]).clear();
    return opened;
  }
  std::map<std::string, std::string> detached_;
  long next_detached_ = 0;
  Open* find(int fd) {
    auto it = open_.find(fd);
    return it == open_.end() ? nullptr : &it->second;
  }
  // The file's name in ".": the path less a leading "./"; a path into any
  // other directory names nothing.
  static std::string base(const std::string& path) {
    std::string p = path.rfind("./", 0) == 0 ? path.substr(2) : path;
    return p.find('/') == std::string::npos ? p : std::string();
  }
  int info(const std::string& name, FileInfo* out) {
    auto it = files.find(name);
    if (it == files.end()) return -ENOENT;
    *out = FileInfo{};
    out->dev = 1;
    // Inode numbers stay with their file, as on a real file system.
    auto [ino, fresh] = inos_.emplace(name, next_ino_);
    if (fresh) ++next_ino_;
    out->ino = ino->second;
    out->mode = S_IFREG | 0644;
    out->size = static_cast<off_t>(it->second.size());
    return 0;
  }

  unsigned random_state_ = 1;
  int next_fd_ = 3;
  std::map<int, Open> open_;
  std::map<std::string, ino_t> inos_;
  ino_t next_ino_ = 2;
  std::shared_ptr<Node> root_ = std::make_shared<Node>(Node{Node::kDir, "", "", 0, 0755, 1, {}, {}});
};

}  // namespace veskorn::testing
