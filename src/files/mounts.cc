/*
 * Decides whether a path lies on a drive that fstab lists but that is not mounted now. Both system
 * tables are split into lines and fields, and their mount points are unescaped and normalised, so
 * that the two lists can be compared as plain strings. The first query loads the tables into the
 * object. Each query then resolves the directory, finds the longest fstab point above it and looks
 * that point up among the mounted ones. Verdicts are cached by path, so a repeated question reads
 * nothing again.
 */
#include "files/mounts.h"

#include <fcntl.h>

#include <algorithm>
#include <string_view>

namespace veskorn {
namespace {

std::vector<std::string> fields_of(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    out.emplace_back(line.substr(start, i - start));
  }
  return out;
}

// Both tables write a space in a path as "\040", a tab as "\011" and so on.
std::string unescape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The whole escape must fit in the string, and a first digit of at most 3 keeps the value
    // within one byte (\377 is 255). Anything else is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' &&
        s[i + 3] <= '7') {
      // For "\040" this is 0 * 64 + 4 * 8 + 0 = 32, a space.
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

template <typename Fn>
void for_each_line(const std::string& text, Fn fn) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a line feed still counts; start then passes the end of the text and the
    // loop stops.
    if (end == std::string::npos) end = text.size();
    fn(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
}

bool at_or_below(const std::string& path, const std::string& point) {
  // The root needs its own case: the test below wants a slash right after the point, and in "/mnt"
  // the character after "/" is "m".
  if (point == "/") return !path.empty() && path[0] == '/';
  // The match must end at a component boundary: "/mnt/cd" covers "/mnt/cd" and "/mnt/cd/a", but
  // not "/mnt/cdrom".
  return path.size() >= point.size() && path.compare(0, point.size(), point) == 0 &&
         (path.size() == point.size() || path[point.size()] == '/');
}

// Where the directory open as `dir` is now, its links resolved, as the
// system names it.
int real_path_of(Env& env, int dir, std::string* out) {
  return env.read_link_at(Env::kHere, "/proc/self/fd/" + std::to_string(dir), out);
}

// The same for a path of a system table.
int real_path(Env& env, const std::string& path, std::string* out) {
  // O_PATH only locates the file, so no read permission on the mount point itself is needed.
  const int fd = env.open_at(Env::kHere, path, O_PATH, 0);
  if (fd < 0) return fd;
  const int r = real_path_of(env, fd, out);
  env.close(fd);
  return r;
}

}  // namespace

// The table readers: declared for the tests in tests/support/mount_tables.h.
std::vector<std::string> fstab_mount_points(const std::string& text);
std::vector<std::string> mountinfo_mount_points(const std::string& text);
std::string normal_path(const std::string& path);

std::vector<std::string> fstab_mount_points(const std::string& text) {
  std::vector<std::string> out;
  for_each_line(text, [&](std::string_view line) {
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') return;
    std::vector<std::string> f = fields_of(line);
    if (f.size() < 2) return;
    if (f.size() >= 3 && f[2] == "swap") return;
    std::string point = unescape(f[1]);
    if (point == "none" || point == "swap" || point.empty() || point[0] != '/') return;
    out.push_back(normal_path(point));
  });
  return out;
}

std::vector<std::string> mountinfo_mount_points(const std::string& text) {
  std::vector<std::string> out;
  for_each_line(text, [&](std::string_view line) {
    std::vector<std::string> f = fields_of(line);
    if (f.size() >= 5) out.push_back(normal_path(unescape(f[4])));
  });
  return out;
}

std::string normal_path(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  std::vector<std::string_view> parts;
  std::string_view p(path);
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    size_t start = i;
    while (i < p.size() && p[i] != '/') ++i;
    std::string_view part = p.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." at the root stays there: "/a/../../b" drops "a", ignores the second ".." and gives
      // "/b".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return "/";
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out;
}

Mounts::Mounts(Env& env) : env_(env) {}

void Mounts::load() {
  // Set before the reads, so a failed load is not tried again: usable_ stays false and later
  // queries answer false.
  loaded_ = true;
  std::string fstab, mountinfo;
  if (env_.read_table("/etc/fstab", &fstab) < 0) return;
  if (env_.read_table("/proc/self/mountinfo", &mountinfo) < 0) return;
  for (std::string& point : fstab_mount_points(fstab)) {
    std::string real;
    // The kernel lists mount points with links resolved, so the fstab ones are resolved too; one
    // that cannot be opened or resolved stays as written.
    fstab_points_.push_back(real_path(env_, point, &real) == 0 ? normal_path(real) : point);
  }
  mounted_ = mountinfo_mount_points(mountinfo);
  usable_ = true;
}

bool Mounts::not_mounted(int existing_dir, const std::string& existing, const std::string& tail) {
  if (!loaded_) load();
  if (!usable_ || fstab_points_.empty()) return false;
  std::string key = existing;
  // A path cannot contain a NUL, so "/a" with "bc" and "/ab" with "c" get different keys.
  key += '\0';
  key += tail;
  auto found = verdicts_.find(key);
  if (found != verdicts_.end()) return found->second;

  bool verdict = false;
  std::string real;
  if (existing_dir < 0 || real_path_of(env_, existing_dir, &real) < 0) real = existing;  // compared as written
  if (!real.empty() && real[0] == '/') {
    std::string path = normal_path(tail.empty() ? real : real + "/" + tail);
    const std::string* longest = nullptr;
    for (const std::string& point : fstab_points_) {
      // The innermost point decides: with "/" and "/mnt/cd" both in fstab, "/mnt/cd/x" is judged
      // by "/mnt/cd", even though the root is mounted.
      if (at_or_below(path, point) && (longest == nullptr || point.size() > longest->size())) longest = &point;
    }
    if (longest != nullptr) {
      verdict = std::find(mounted_.begin(), mounted_.end(), *longest) == mounted_.end();
    }
  }
  verdicts_.emplace(std::move(key), verdict);
  return verdict;
}

}  // namespace veskorn
