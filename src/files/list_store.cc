#include "files/list_store.h"

#include "files/run_error.h"
#include "files/safe_path.h"

namespace veskorn {

std::shared_ptr<Descriptor> ListStore::keep(int fd) {
  return std::make_shared<Descriptor>(env_, check(env_.duplicate(fd), site(2001)));
}

ListStore::List ListStore::open_list(const std::string& name,
                                     const std::function<std::shared_ptr<Descriptor>(const FileInfo&)>& held) {
  files_.open_with_care(OpenMode::kInput, kListFile, name, false, FileCare{});
  List list;
  list.path = files_.path(kListFile);
  list.info = files_.opened_info(kListFile);
  list.entry = files_.entry_name(kListFile);
  list.lock = held(list.info);
  if (!list.lock) {
    list.lock = keep(files_.descriptor(kListFile));
    // Another run cleaning this list would write its good list at the same time.
    check(env_.lock(list.lock->get()), Operation::kLockList, site(2003),
          Refusal{site(2002), Operation::kLockList, name});
  }
  // A list whose ACL keeps its own group out must not have outputs that let
  // the group in through their plain group bits. Unreadable, it gets none.
  std::string acl;
  const bool acl_read = read_access_acl(env_, list.lock->get(), &acl) == 0;
  list.output_rights = list_output_rights(list.info, acl);
  if (!acl_read) list.output_rights.bits &= ~static_cast<mode_t>(070);
  list.dir = keep(files_.directory(kListFile));
  list.name_dir = keep(files_.name_directory(kListFile));
  return list;
}

bool ListStore::lf_list() { return files_.first_line_end_is_lf(kListFile); }

ListStore::Output ListStore::create_good_list(int name_dir, const std::string& path, std::string_view shown,
                                              const NewFileRights& rights, std::string_view line_end) {
  FileCare care;
  care.fresh = true;
  care.made = rights;
  care.in_dir = name_dir;
  care.in_name = entry_of(path);
  files_.open_with_care(OpenMode::kOutput, kGoodFile, path, true, care, shown);
  files_.write_in_blocks(kGoodFile);
  files_.set_line_end(kGoodFile, line_end);
  Output good;
  good.file = keep(files_.descriptor(kGoodFile));
  good.dir = keep(files_.directory(kGoodFile));
  good.entry = files_.entry_name(kGoodFile);
  good.info = files_.opened_info(kGoodFile);
  return good;
}

FileInfo ListStore::open_bad_list(int name_dir, const std::string& path, std::string_view shown,
                                  const NewFileRights& rights, uid_t owner, BadListMode mode,
                                  std::string_view line_end) {
  if (mode == BadListMode::kNone) {
    raise_run_error_about(kBadFileMode, std::string(shown), Operation::kOpenNoMode, site(201), kBadFile);
  }
  FileCare care;
  care.made = rights;
  care.single_owner = true;
  care.owner = owner;
  care.in_dir = name_dir;
  care.in_name = entry_of(path);
  // Overwrite mode writes a new file beside the bad list, which takes its
  // place only with the list: until then the old one stays as it is.
  care.beside = mode == BadListMode::kOverwrite;
  files_.open_with_care(care.beside ? OpenMode::kOutput : OpenMode::kAppend, kBadFile, path, true, care, shown);
  files_.set_line_end(kBadFile, line_end);
  return care.beside ? files_.replaced_info(kBadFile) : files_.opened_info(kBadFile);
}

void ListStore::open_log(const std::string& name, const FileInfo& configuration) {
  FileCare care;
  care.single_owner = true;
  care.owner = configuration.uid;
  care.made = log_rights(configuration);
  files_.open_with_care(OpenMode::kAppend, kLogFile, name, false, care);
}

}  // namespace veskorn
