/*
 * Makes files that stay nameless or hidden until they are ready, and moves or removes names
 * without touching a file that belongs to someone else. A file from make_new_file either has a
 * hidden name already or gets one later from name_new_file, and the string holding that name tells
 * which. Apart from the name generator and the directory sync, the functions return 0 or a
 * negative errno.
 */
#include "files/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "files/run_error.h"
#include "files/safe_path.h"

namespace veskorn {

namespace {

// Twelve letters of 52: about 68 bits, a name nobody guesses.
constexpr size_t kRandomLetters = 12;
constexpr int kTries = 16;

}  // namespace

std::string fresh_hidden_name(Env& env) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned char bytes[kRandomLetters];
  if (env.random(bytes, sizeof bytes) < 0) {
    // No randomness to be had: the clock's nanoseconds, still unknown beforehand.
    const std::int64_t t = env.monotonic_ns() ^ env.now().tv_nsec;
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(t >> (i * 5));
  }
  std::string name = ".veskorn-";
  for (unsigned char b : bytes) name += kLetters[b % 52];
  return name;
}

int make_new_file(Env& env, int dir, const NewFileRights& rights, NewFile* out) {
  const mode_t first = creating_mode(rights);
  // O_TMPFILE is used without O_EXCL, which would forbid linking the file into the directory
  // later.
  int fd = env.open_at(dir, ".", O_TMPFILE | O_RDWR | O_NONBLOCK | O_NOCTTY, first);
  std::string name;
  if (goes_on(fd, Operation::kMakeUnnamed)) {
    for (int i = 0; i < kTries; ++i) {
      name = fresh_hidden_name(env);
      fd = env.open_at(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, first);
      // Only a name already taken is worth another draw; success or a different error ends the
      // loop.
      if (fd != -EEXIST) break;
    }
  }
  if (fd < 0) return fd;
  NewFile made{Descriptor(env, fd), name};
  if (int r = set_new_file_rights(env, fd, rights); r < 0) {
    // A file created under a hidden name would outlive the failure, so its name is removed; an
    // unnamed one vanishes once closed.
    if (!made.name.empty()) env.unlink_at(dir, made.name);
    return r;
  }
  *out = std::move(made);
  return 0;
}

int name_new_file(Env& env, int dir, int fd, std::string& name) {
  if (!name.empty()) return 0;
  int r = -EEXIST;
  for (int i = 0; i < kTries && r == -EEXIST; ++i) {
    std::string fresh = fresh_hidden_name(env);
    r = env.link_at(fd, dir, fresh);
    if (r == 0) name = std::move(fresh);
  }
  return r;
}

int rename_no_replace(Env& env, int dir, const std::string& from, const std::string& to) {
  int r = env.rename_at(dir, from, dir, to, RENAME_NOREPLACE);
  if (goes_on(r, Operation::kRenameNoReplace)) {
    FileInfo there;
    r = entry_info(env, dir, to, &there);
    if (r == 0) return -EEXIST;
    // Only a clear "not there" lets the plain rename go ahead, since that one would replace an
    // existing target; another error is returned.
    if (r != -ENOENT) return r;
    r = env.rename_at(dir, from, dir, to, 0);
  }
  return r;
}

int remove_own_name(Env& env, int dir, const std::string& name, int fd) {
  FileInfo named, own;
  int r = entry_info(env, dir, name, &named);
  if (r < 0) return r;
  r = env.fstat(fd, &own);
  if (r < 0) return r;
  // The name may lead to a different file by now, so it is compared with the open one before the
  // unlink.
  if (!same_file(named, own)) return -EEXIST;
  return env.unlink_at(dir, name);
}

void sync_directory(Env& env, int dir) {
  // The directory is opened afresh for reading because fsync refuses an O_PATH descriptor.
  int d = env.open_at(dir, ".", O_RDONLY | O_DIRECTORY, 0);
  if (d >= 0) {
    env.fsync(d);
    env.close(d);
  }
}

}  // namespace veskorn
