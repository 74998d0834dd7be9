// The table readers behind Mounts, for the tests that read tables of their
// own: defined in src/files/mounts.cc, which uses them only itself.
#pragma once

#include <string>
#include <vector>

namespace veskorn {

// The mount points of an fstab text (swap entries and "none" skipped, octal
// escapes decoded) and of a mountinfo text.
std::vector<std::string> fstab_mount_points(const std::string& text);
std::vector<std::string> mountinfo_mount_points(const std::string& text);

// "/a/./b//c/../d" -> "/a/b/d"; a relative path is returned as it is.
std::string normal_path(const std::string& path);

}  // namespace veskorn
