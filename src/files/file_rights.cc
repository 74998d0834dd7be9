#include "files/file_rights.h"

#include <sys/stat.h>

#include <cerrno>

#include "files/run_error.h"

namespace veskorn {

namespace {
constexpr char kAccessAcl[] = "system.posix_acl_access";

// The stored form of an access ACL: a 4-byte version, then 8-byte entries
// of a 16-bit tag, 16-bit permissions and a 32-bit id, little-endian.
constexpr unsigned kAclOwningGroup = 0x04;

unsigned le16(const std::string& s, size_t at) {
  return static_cast<unsigned char>(s[at]) | (static_cast<unsigned>(static_cast<unsigned char>(s[at + 1])) << 8);
}

// The permissions of the owning group's own entry, or -1 when the ACL
// holds none.
int owning_group_permissions(const std::string& acl) {
  for (size_t at = 4; at + 8 <= acl.size(); at += 8) {
    if (le16(acl, at) == kAclOwningGroup) return static_cast<int>(le16(acl, at + 2) & 07);
  }
  return -1;
}
}  // namespace

NewFileRights list_output_rights(const FileInfo& list, const std::string& list_acl) {
  mode_t bits = (list.mode & 0777) | S_IWUSR;
  const int group = list_acl.empty() ? -1 : owning_group_permissions(list_acl);
  if (group >= 0) bits = (bits & ~static_cast<mode_t>(070)) | (bits & (static_cast<mode_t>(group) << 3));
  return {bits, list.uid, list.gid};
}

int read_access_acl(Env& env, int fd, std::string* acl) {
  acl->clear();
  const int r = env.get_xattr(fd, kAccessAcl, acl);
  if (goes_on(r, Operation::kAccessAcl)) {
    acl->clear();
    return 0;
  }
  return r < 0 ? r : 0;
}

NewFileRights log_rights(const FileInfo& configuration) {
  return {S_IRUSR | S_IWUSR, configuration.uid, configuration.gid};
}

int set_new_file_rights(Env& env, int fd, const NewFileRights& rights) {
  // First, while the mode still lets nobody else in: with an inherited ACL
  // the group bits set below would be its mask and open it to its entries.
  int r = env.remove_xattr(fd, kAccessAcl);
  if (r < 0 && !goes_on(r, Operation::kAccessAcl)) return r;
  if (rights.uid != static_cast<uid_t>(-1) || rights.gid != static_cast<gid_t>(-1)) {
    r = env.fchown(fd, rights.uid, rights.gid);
    if (r < 0 && !goes_on(r, Operation::kGiveNewFile)) return r;
  }
  return env.fchmod(fd, rights.bits);
}

}  // namespace veskorn
