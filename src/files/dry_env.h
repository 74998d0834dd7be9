// The environment of a dry run: reads pass through to the real environment;
// writes, creations, renames, deletions, mode and owner changes, syncs and
// locks only seem to succeed. What the run creates or moves lives on as
// entries of an overlay (sizes and positions, never data), so that the run
// goes through every step exactly as a real run would and finds its own good
// lists where it put them, while the tree on disk stays as it was. Nothing
// is drawn, no BEL is sent, a hold takes no time and nothing goes to
// standard error. A lock is only tested: held by another process, it is
// refused as a real lock would be.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "files/env_wrapper.h"

namespace veskorn {

class DryEnv final : public EnvWrapper {
 public:
  explicit DryEnv(Env& base);
  ~DryEnv() override;

  ssize_t read(int fd, void* buf, size_t n) override;
  ssize_t pread(int fd, void* buf, size_t n, off_t at) override;
  ssize_t write(int fd, const void* buf, size_t n) override;
  off_t seek(int fd, off_t at, int whence) override;
  int truncate(int fd, off_t length) override;
  int fstat(int fd, FileInfo* out) override;
  int close(int fd) override;
  int fsync(int fd) override;
  int fchmod(int fd, mode_t mode) override;
  int fchown(int fd, uid_t uid, gid_t gid) override;
  int lock(int fd) override;
  int set_lease(int fd, int type) override;
  int get_lease(int fd) override;
  int duplicate(int fd) override;
  int set_append(int fd) override;
  int get_xattr(int fd, const std::string& name, std::string* out) override;
  int set_xattr(int fd, const std::string& name, const std::string& value) override;
  int remove_xattr(int fd, const std::string& name) override;
  int open_at(int dir, const std::string& name, int flags, mode_t mode) override;
  int read_link_at(int dir, const std::string& name, std::string* out) override;
  int unlink_at(int dir, const std::string& name) override;
  int rename_at(int from_dir, const std::string& from, int to_dir, const std::string& to, unsigned flags) override;
  int link_at(int fd, int dir, const std::string& name) override;
  int list_dir_at(int dir, std::vector<DirEntry>* out) override;

  void sleep_ns(std::int64_t ns) override;

  int open_terminal() override;
  ssize_t terminal_write(int fd, const void* buf, size_t n) override;
  bool terminal_foreground(int fd) override;
  bool terminal_size(int fd, int* rows, int* cols) override;
  void write_stderr(const std::string& text) override;
  // The dry run leaves the process's signal handling alone.
  bool owns_signals() override { return false; }

 private:
  // A listing of the directory `d` as this run's seeming changes left it.
  void overlay_listing(const FileInfo& d, std::vector<DirEntry>* out);
  // A file as the run would have it under a name: one it made (virtual), or
  // a real file the run moved there (held by an O_PATH descriptor).
  struct Node {
    bool made = false;
    FileInfo info;     // made: what fstat would say
    int real_fd = -1;  // moved: the real file
  };
  // An entry of a directory, by the directory's identity.
  struct Key {
    dev_t dev;
    ino_t ino;
    std::string name;
    bool operator<(const Key& o) const;
  };
  // A descriptor of a made file.
  struct Handle {
    std::shared_ptr<Node> node;
    off_t pos = 0;
    bool append = false;
  };

  bool key_at(int dir, const std::string& name, Key* out);
  // What fstat says of the directory `dir` (kHere: the current one).
  int dir_info(int dir, FileInfo* out);
  // The overlay's entry for a key: nullptr when the run left it alone;
  // `*gone` when the run removed it.
  const std::shared_ptr<Node>* entry(const Key& key, bool* gone);
  int open_node(const std::shared_ptr<Node>& node, int flags);
  int node_info(const Node& node, FileInfo* out);
  std::shared_ptr<Node> node_at(int dir, const std::string& name, const Key& key, int* err);
  int make(int dir, const Key& key, mode_t mode);
  // A made file under no name yet (an unnamed file, O_TMPFILE).
  std::shared_ptr<Node> made_node(int dir, mode_t mode);
  // Whether a name is there, in the overlay or on disk: 0 when it is not,
  // -EEXIST when it is, or the error looking gives.
  int taken(int dir, const std::string& name, const Key& key);
  // Whether the run could make or remove a name in the real directory `dir`
  // (write and search rights, a file system that is not read-only), and
  // remove `node` from it (a sticky directory lets only the owners of the
  // file or of the directory, or root): 0 or the error the real call gives.
  int may_change(int dir);
  int may_remove(int dir, const Node& node);
  void put(const Key& key, std::shared_ptr<Node> node);
  bool is_made(int fd) const { return handles_.count(fd) != 0; }

  // Entries the run made, moved or removed (nullptr: removed).
  std::map<Key, std::shared_ptr<Node>> overlay_;
  std::set<std::string> names_;  // the names in the overlay, to pass other paths straight through
  std::map<int, Handle> handles_;
  std::vector<int> held_;  // descriptors of the real files the run moved or removed
  int next_fd_ = 1 << 24;
  ino_t next_ino_ = 1;
};

}  // namespace veskorn
