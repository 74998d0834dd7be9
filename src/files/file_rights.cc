#include "files/file_rights.h"

#include <sys/stat.h>

#include <cerrno>

namespace veskorn {

namespace {
constexpr char kAccessAcl[] = "system.posix_acl_access";
}  // namespace

NewFileRights list_output_rights(const FileInfo& list) {
  return {static_cast<mode_t>((list.mode & 0777) | S_IWUSR), list.uid, list.gid};
}

NewFileRights log_rights(const FileInfo& configuration) {
  return {S_IRUSR | S_IWUSR, configuration.uid, configuration.gid};
}

int set_new_file_rights(Env& env, int fd, const NewFileRights& rights) {
  // First, while the mode still lets nobody else in: with an inherited ACL
  // the group bits set below would be its mask and open it to its entries.
  int r = env.remove_xattr(fd, kAccessAcl);
  if (r < 0 && r != -ENODATA && r != -ENOTSUP && r != -EOPNOTSUPP) return r;
  if (rights.uid != static_cast<uid_t>(-1) || rights.gid != static_cast<gid_t>(-1)) {
    r = env.fchown(fd, rights.uid, rights.gid);
    if (r < 0 && r != -EPERM && r != -EINVAL) return r;  // where the program may
  }
  return env.fchmod(fd, rights.bits);
}

}  // namespace veskorn
