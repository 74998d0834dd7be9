// Text files under file numbers: open in input, output or append mode, read
// lines, write string items, number items and line ends, close. Each line
// goes to the system in one write, its items and its line end together, so
// that a killed run never leaves half a line; what is pending is written
// before a file is closed, so a run that stops leaves every file complete up
// to the last item written.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/descriptor.h"
#include "files/env.h"
#include "files/file_rights.h"
#include "files/new_file.h"
#include "files/paths.h"
#include "files/run_error.h"
#include "files/text_lines.h"

namespace veskorn {

struct Located;


// The number format of files and the screen: a space (or "-"), the decimal
// digits without leading zeros, one space.
std::string number_item_text(std::int64_t value);
// The same text made in `buffer`, which the view returned points into.
struct NumberItemBuffer {
  char bytes[24];
};
std::string_view number_item_text(std::int64_t value, NumberItemBuffer& buffer);

// What a file is opened for: input, output (created or emptied) or append
// (created, or written from the first end mark within its last 256 bytes,
// else from its end).
enum class OpenMode { kInput, kOutput, kAppend };

// How a file that the run opens for a list is reached and checked: the list
// itself, its good and bad lists, and the log. Every such open walks the
// name through directory descriptors with the link rule of safe_path.h.
struct FileCare {
  // The good list: an old file of the name is removed and the file created
  // anew, exclusively, so that nobody else owns it or holds it open.
  bool fresh = false;
  // A file the open creates gets these rights (file_rights.h) before anything
  // is written to it; owner-only unless told otherwise.
  NewFileRights made;
  // An existing file is written only when it is a regular file with one
  // link, owned by root or by `owner`.
  bool single_owner = false;
  uid_t owner = 0;
  // Overwrite mode's bad list: the file the name leads to is checked as an
  // output would be, but neither emptied nor written; the writes go to a
  // new file with no name in its directory (new_file.h), made with the old
  // file's permission bits, owner and group (without one, with `made`),
  // which takes the old file's place only when the run puts it there.
  bool beside = false;
  // When valid (>= 0): the file is the entry `in_name` of this directory (a
  // descriptor), found from it rather than by the path, which only names it.
  int in_dir = -1;
  std::string in_name;
};

class TextFiles {
 public:
  explicit TextFiles(Paths& paths);
  ~TextFiles();
  TextFiles(const TextFiles&) = delete;
  TextFiles& operator=(const TextFiles&) = delete;

  // Opens `name`, found by the letter-case rules of Paths, under `number`,
  // following its links as the system does: the configuration of a run that
  // is not root's.
  void open(OpenMode mode, int number, std::string_view name);
  // Opens a file for a list or the log with the care above: `name` by the
  // letter-case rules when `exact` is false, else the Linux path as given.
  // A run error of the file names it `shown` (the name as configured), or
  // `name` when that is empty.
  void open_with_care(OpenMode mode, int number, std::string_view name, bool exact, const FileCare& care,
                      std::string_view shown = {});

  // A file open elsewhere in the run (the configuration under its lock):
  // no file number may write it.
  void hold_open(const FileInfo& file);

  bool at_end(int number);
  std::string read_line(int number);
  // The same into `line`, whose storage is reused from line to line.
  void read_line(int number, std::string* line);
  // at_end(), then unless at the end read_line(): true when a line was read.
  // `ahead`, when given, receives the bytes read ahead and not yet taken, as
  // far as they are buffered (perhaps none): a look at what comes next that
  // reads nothing and changes nothing. Valid until the file is read again.
  bool read_line_unless_at_end(int number, std::string* line, std::string_view* ahead = nullptr);
  void write(int number, std::string_view item);
  void write_number(int number, std::int64_t value);
  void end_line(int number);
  // write(), then end_line(): a line of one item.
  void write_line(int number, std::string_view item);
  // The line end written by end_line, and before the first item appended to
  // an unfinished last line: CR LF unless told otherwise.
  void set_line_end(int number, std::string_view line_end);
  // Whether the first line end of input file `number` is a line feed alone
  // (no CR just before it): the line ends Linux software writes. False when
  // it has none before its end mark or its longest line. Reads nothing away.
  bool first_line_end_is_lf(int number);
  // The good list counts only once it is put in place: it is written in
  // large blocks rather than line by line.
  void write_in_blocks(int number);
  void close(int number);
  void close_all();
  // At an end by a run error: what files written in blocks hold pending is
  // dropped, not written. Such a file (a good list) is never put in place,
  // and writing it now could meet the failure that ended the run again.
  void drop_pending_blocks();

  Env& env() const { return env_; }
  Paths& paths() const { return paths_; }

  bool is_open(int number) const;
  // The Linux path the file number was opened with (the entry as stored).
  const std::string& path(int number) const;
  // The file as it was right after the open.
  const FileInfo& opened_info(int number) const;
  // The file's descriptor, and for a file opened with care the directory that
  // holds it (O_PATH) and its name there; -1 and the path otherwise.
  int descriptor(int number) const;
  int directory(int number) const;
  const std::string& entry_name(int number) const;
  // For a file opened with care, the directory that holds its name as given:
  // the directory of a link that was followed, else directory().
  int name_directory(int number) const;
  // The file's descriptor, and the directory that holds it, shared with the
  // caller: they stay open as long as anyone holds them, whatever the file
  // number does (no system call, so nothing can fail).
  std::shared_ptr<Descriptor> share_descriptor(int number);
  std::shared_ptr<Descriptor> share_directory(int number);
  // Whether the open created the file.
  bool created(int number) const;
  // A file opened beside another (FileCare::beside): the file it is to
  // replace, held open for reading (-1 when there was none) and as it was
  // opened, and the hidden name the new file has (empty while it has none).
  int replaced_descriptor(int number) const;
  const FileInfo& replaced_info(int number) const;
  const std::string& new_name(int number) const;
  // Where the writes of an output have reached, as the system took them: told
  // when the file is closed, whichever way the run goes on.
  void when_closed(int number, std::function<void(off_t written_to)> told);
  // Where reading stopped: the offset of the end mark met, or of the end.
  off_t read_offset(int number);
  // Where the next item written goes.
  off_t write_offset(int number);
  // Copies the bytes of input file `from`, from the end mark at which reading
  // stopped to the physical end, unchanged to the end of file `to`. Nothing
  // when reading stopped at the physical end.
  void copy_rest_after_end_mark(int from, int to);

 private:
  struct File;
  File& open_file(int number);
  File& input(int number);
  File& output(int number);
  // Makes sure a byte is buffered; false at the physical end. `refill` reads
  // the next block when the buffer is used up.
  bool fill(File& f);
  bool refill(File& f);
  // files_ changed under `number`: `f` is what it holds now, or nullptr.
  void hold(int number, File* f);
  void read_line(File& f, std::string* line);
  // read_line() with a line known to be there.
  void read_present_line(File& f, std::string* line);
  // What write() and end_line() do once the file is found.
  void write_item(int number, File& f, std::string_view item);
  void write_line_end(int number, File& f);
  // flush() of a file written to under `number`, its run errors naming it.
  void flush_written(int number, File& f);
  void copy_rest(File& in, int to);
  void flush(File& f);
  void cut_at_writing_position(File& f);
  // Where the checks of a name to open raise: each opening at places of its own.
  struct NameSites {
    RaiseSite bad_name;
    RaiseSite in_use;
    RaiseSite directory;
  };
  // The checks of a name to open, in their order: a name, with no wildcard;
  // a file number not in use; the name walked to its directory (its links
  // judged when `judge_links`), a name that is no directory. An `exact` name
  // is checked for its file number only, and not walked: nothing is resolved.
  Resolved checked_name(int number, std::string_view name, bool exact, bool judge_links, const NameSites& at);
  void open_path(OpenMode mode, int number, const Resolved& resolved);
  // An output to be appended to that another run made between the look and
  // the exclusive creation (two configurations sharing a new log) is looked
  // at again, `joins_left` times more at most: a name made and removed over
  // and over cannot hold the run.
  void open_cared(OpenMode mode, int number, const std::string& path, const FileCare& care, int joins_left = 3);
  // The steps of open_cared: the name found as `care` says (in its walked
  // directory, or by its path); what it leads to judged before anything is
  // opened; an output made anew has its old name removed first, and a name
  // free is created with its rights (-EEXIST when it was made meanwhile and
  // `may_join`); a file created is taken, or goes again when refused.
  Located locate_cared(const std::string& path, const FileCare& care, bool follow_last);
  void judge_found(OpenMode mode, const FileInfo& found, const FileCare& care);
  Located remove_old_name(const std::string& path, const FileCare& care, const FileInfo& found);
  int create_cared(OpenMode mode, const std::string& path, const FileCare& care, const Located& at, bool may_join);
  void adopt_created(OpenMode mode, int number, int fd, const std::string& path, const Located& at);
  void open_beside(int number, const std::string& path, const FileCare& care, Located& at);
  // Takes an opened descriptor under `number`: checks what was opened and
  // positions it for its mode.
  File& adopt(OpenMode mode, int number, int fd, const std::string& path, const FileInfo* expected, bool created,
              bool beside = false);

  Paths& paths_;
  Env& env_;
  std::map<int, std::unique_ptr<File>> files_;
  // The files of the small numbers, as files_ holds them, so that the reads
  // and writes of every line find their file without a search of the map.
  static constexpr int kQuickNumbers = 8;
  std::array<File*, kQuickNumbers> quick_{};
  std::vector<FileInfo> held_;
};

}  // namespace veskorn
