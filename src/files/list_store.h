// The lists' own files, through one door: a list opened with its lock, its
// good list created, its bad list opened, and the log opened or joined. Each
// verb walks its name through directory descriptors with the link rule,
// judges what it finds by the rules of its kind of file (text_file.h), and
// raises the run error of a refusal or a failure; the passes in src/lists/
// say only which list, which names and which mode.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "files/descriptor.h"
#include "files/env.h"
#include "files/file_rights.h"
#include "files/run_error.h"
#include "files/text_file.h"

namespace veskorn {

// How a run writes each bad list, as the configuration says: a new file
// beside the old one that takes its place with its list (overwrite), the
// lines added to it (append), or none given, which refuses every bad list.
enum class BadListMode { kNone, kOverwrite, kAppend };

// File numbers: a list, its good list, its bad list, and the log.
constexpr int kListFile = 1;
constexpr int kGoodFile = 2;
constexpr int kBadFile = 3;
constexpr int kLogFile = 4;

// The line end of the lines the run writes to a list's good and bad list:
// LF for an LF list (its first line end is a line feed alone), else CR LF.
inline std::string_view output_line_end(bool lf_list) { return lf_list ? "\n" : "\r\n"; }

class ListStore {
 public:
  explicit ListStore(TextFiles& files) : files_(files), env_(files.env()) {}

  TextFiles& files() const { return files_; }
  Env& env() const { return env_; }
  Paths& paths() const { return files_.paths(); }

  // A list as its open found it. The descriptors stay open as long as anyone
  // holds them: the replacement works on these very files.
  struct List {
    std::string path;   // the list as stored on disk
    std::string entry;  // its real file's name in `dir` (a link's target)
    FileInfo info;      // as opened
    // The list, locked for the run: the file that is replaced, still open.
    std::shared_ptr<Descriptor> lock;
    // Its real file's directory, and the directory that holds its name as
    // given, where its good and bad lists are.
    std::shared_ptr<Descriptor> dir;
    std::shared_ptr<Descriptor> name_dir;
    // What its new good and bad lists may give: its bits, narrowed to what
    // its access ACL lets the owning group do (nothing to the group when the
    // ACL cannot be read).
    NewFileRights output_rights;
  };

  // Opens the list `name` (found by the letter-case rules) as file 1 for
  // reading, and locks it for the rest of the run through a descriptor of
  // its own; a list configured again keeps the lock that `held` gives for
  // it (nullptr: none yet). Raises 70 naming `name` when another run holds
  // the lock; a file system without locks leaves the list unlocked.
  List open_list(const std::string& name,
                 const std::function<std::shared_ptr<Descriptor>(const FileInfo&)>& held);
  // Whether the first line end of the list open as file 1 is LF alone.
  bool lf_list();
  // At the list's end: the bytes of file 1 from its end mark on, copied
  // unchanged to the end of its good list (file 2). Where the list's
  // reading stopped, and where the good list's copy begins.
  struct Tail {
    off_t read_end = 0;
    off_t start = 0;
  };
  Tail copy_list_tail();

  // An output of a list as its open made it.
  struct Output {
    std::shared_ptr<Descriptor> file;
    std::shared_ptr<Descriptor> dir;
    std::string entry;
    FileInfo info;
  };

  // Creates the good list `path` anew as file 2, found by its last
  // component in `name_dir` (an old file of the name removed, a link's name
  // included), with `rights`, written in blocks with `line_end`. A run error
  // names it `shown`.
  Output create_good_list(int name_dir, const std::string& path, std::string_view shown, const NewFileRights& rights,
                          std::string_view line_end);

  // Opens the bad list `path` as file 3 in `mode`, found by its last
  // component in `name_dir`, written only when it is a plain file with one link owned by root or by
  // `owner`. In append mode the bad list itself, created with `rights` when
  // there is none; in overwrite mode a new file with no name beside it, with
  // the old one's rights (or `rights`), the old one held open as it is.
  // Returns the bad list as judged: in overwrite mode the old one (nothing
  // when there is none). A run error names it `shown`.
  FileInfo open_bad_list(int name_dir, const std::string& path, std::string_view shown, const NewFileRights& rights,
                         uid_t owner, BadListMode mode, std::string_view line_end);

  // A list and the good list that is to take its place, as the passes left
  // them: the replacement works on these descriptors only.
  struct Replacement {
    int list = -1;  // the list, locked
    int list_dir = -1;
    std::string list_entry;  // its real file's name in list_dir
    FileInfo opened;         // as its pass opened it
    int good = -1;           // the good list as the pass wrote it
    int good_dir = -1;
    std::string good_entry;
    FileInfo good_info;  // as created
    std::string list_path;  // both as stored, for the letter-case index
    std::string good_path;
    std::string list_shown;  // the names that run errors give
    std::string good_shown;
    // Where the list's reading stopped, and where the good list's copy of
    // the bytes from there begins.
    off_t read_end = 0;
    off_t tail_start = 0;
    // Told why the list is not replaced ("changed", "open in another
    // process"), just before the run error says so.
    std::function<void(std::string_view why)> refused = [](std::string_view) {};
  };

  // Before the list is given up: it is there as a regular file that may be
  // written, and still as its pass opened it; the good list takes its
  // permission bits, owner, group and access ACL; the good list and the bad
  // list (`bad`) go to disk.
  void prepare_replacement(const Replacement& r, int bad);
  // Puts the good list in place of the list, in one rename over the list's
  // real file, under a write lease on the list: the last look at the list
  // and the good list, the exchange of their names (a rename where names
  // cannot be exchanged), the look at what each name has then, and the
  // exchange taken back when a name was swapped meanwhile or another process
  // opened the list. Returns the list as it was at the last look.
  FileInfo put_good_list_in_place(const Replacement& r);
  // Once the list is replaced: lines the board added to the replaced file
  // since the last look are copied to the end of the new list. Returns
  // false when there were some.
  bool keep_lines_added(const Replacement& r, const FileInfo& last);

  // A bad list written to a new file beside the old one (overwrite mode),
  // and how far the new file is on its way to the bad list's name.
  struct NewBadList {
    std::string path;  // the bad list as named from the list
    // The bad list's real name: its directory and its name there.
    std::shared_ptr<Descriptor> dir;
    std::string entry;
    // The file this run writes: in overwrite mode the new file.
    std::shared_ptr<Descriptor> file;
    std::string new_name;             // the new file's hidden name, while it has one
    std::shared_ptr<Descriptor> old;  // the bad list it is to replace, if any
    FileInfo old_info;
    bool in_place = false;  // under the bad list's name, the old one put aside
    std::string old_name;   // where the old one was put aside
  };

  // Gives the new file a fresh hidden name, unless it has one.
  void name_new_bad_list(NewBadList& bad);
  // Moves the named new file to the bad list's name: where there was none, never over one made meanwhile; else in
  // exchange with the old one, while that is still the file judged (where
  // names cannot be exchanged, the old one under a hidden name of its own
  // first). What each name has then is looked at, and the move is taken
  // back when a name was swapped meanwhile. Raises the run error of a
  // failure, the new file keeping its hidden name, if any, for the caller.
  void place_new_bad_list(NewBadList& bad);
  // The old bad list back under its name, the new file without it. Never raises.
  void take_back_new_bad_list(NewBadList& bad);
  // Removes the new file's hidden name, if it has one. Never raises.
  void remove_new_name(NewBadList& bad);
  // Once the list is replaced: the old bad list, put aside, is removed; one
  // that cannot be removed stays under its hidden name, and the run says so.
  void remove_old_bad_list(NewBadList& bad);

  // Rewrites a bad list, the entry `entry` of `dir`: a new file beside it,
  // made with no name and with the permission bits of `like` and, where the
  // program may, its owner and group, is filled by `fill`, synced, given a
  // hidden name of its own and renamed over the bad list's real file while
  // `still()` says the bad list is as it was and its name leads to `like`;
  // then the directory is synced. A failed sync or look raises at `failed`.
  // Returns the new file, open for reading and writing.
  Descriptor rewrite_bad_list(int dir, const std::string& entry, const FileInfo& like,
                              const std::function<void(int fd)>& fill, const std::function<bool()>& still,
                              const RaiseSite& failed);

  // Opens the log `name` for appending as file 4: an existing log only when
  // it is a plain file with one link owned by root or by the owner of
  // `configuration`; a new one is its owner's alone, with the
  // configuration's owner and group. One that another run made meanwhile is
  // joined.
  void open_log(const std::string& name, const FileInfo& configuration);

 private:
  // A descriptor of its own for `fd`, kept as long as anyone holds it.
  std::shared_ptr<Descriptor> keep(int fd);

  TextFiles& files_;
  Env& env_;
};

}  // namespace veskorn
