#include "files/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "files/run_error.h"
#include "files/safe_path.h"
#include "files/text_lines.h"

namespace veskorn {

namespace {
constexpr size_t kReadAhead = 64 * 1024;
constexpr off_t kAppendLookBack = 256;
constexpr size_t kWriteBlock = 64 * 1024;
}  // namespace

std::string_view number_item_text(std::int64_t value, NumberItemBuffer& buffer) {
  // Work on the unsigned magnitude so that the smallest value is safe too.
  std::uint64_t magnitude =
      value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
  // Filled from the end: the trailing space, the digits, the sign.
  char* const end = buffer.bytes + sizeof buffer.bytes;
  char* first = end;
  *--first = ' ';
  // Two digits at a time, then the first one or two.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  while (magnitude >= 100) {
    const std::uint64_t pair = magnitude % 100;
    magnitude /= 100;
    first -= 2;
    std::memcpy(first, kPairs + 2 * pair, 2);
  }
  if (magnitude >= 10) {
    first -= 2;
    std::memcpy(first, kPairs + 2 * magnitude, 2);
  } else {
    *--first = static_cast<char>('0' + magnitude);
  }
  *--first = value < 0 ? '-' : ' ';
  return std::string_view(first, static_cast<size_t>(end - first));
}

std::string number_item_text(std::int64_t value) {
  NumberItemBuffer buffer;
  return std::string(number_item_text(value, buffer));
}

namespace {

// Runs one step on a file; a run error it raises names the file and the
// operation, unless something below said more already.
template <typename Step>
auto about_file(std::string_view shown, Operation op, int number, Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (RunError& e) {
    note_about(e, shown, op);
    if (e.file == 0) e.file = number;
    throw;
  }
}

Operation open_operation(OpenMode mode) {
  switch (mode) {
    case OpenMode::kInput: return Operation::kOpenInput;
    case OpenMode::kOutput: return Operation::kOpenOutput;
    case OpenMode::kAppend: return Operation::kOpenAppend;
  }
  return Operation::kAny;
}

int access_of(OpenMode mode) {
  return mode == OpenMode::kInput ? O_RDONLY : (mode == OpenMode::kOutput ? O_WRONLY : O_RDWR);
}

// Why a file that is as `info` says may not be opened in `mode`: a
// directory, FIFO or socket never; a block device, a read-only file (unless
// the run has just created it) and, appended to, any device not to be
// written. The same rules judge what a name leads to before the open and
// what the open gave.
enum class TypeRefusal { kNone, kNotAFile, kBlockDevice, kReadOnly, kAppendDevice };

TypeRefusal type_refusal(OpenMode mode, const FileInfo& info, bool created) {
  const mode_t type = info.mode & S_IFMT;
  if (type == S_IFDIR || type == S_IFIFO || type == S_IFSOCK) return TypeRefusal::kNotAFile;
  if (mode == OpenMode::kInput) return TypeRefusal::kNone;
  if (type == S_IFBLK) return TypeRefusal::kBlockDevice;
  if (!created && type == S_IFREG && (info.mode & S_IWUSR) == 0) return TypeRefusal::kReadOnly;
  if (mode == OpenMode::kAppend && type == S_IFCHR) return TypeRefusal::kAppendDevice;
  return TypeRefusal::kNone;
}

// The run error of a refusal, and the operation whose words it takes
// (kAny: none, the open gives them).
struct Refused {
  int number;
  Operation words;
};
Refused refused_for(TypeRefusal refusal) {
  switch (refusal) {
    case TypeRefusal::kNotAFile: return {kPathFileAccess, Operation::kNotAFile};
    case TypeRefusal::kReadOnly: return {kPathFileAccess, Operation::kReadOnly};
    case TypeRefusal::kAppendDevice: return {kBadFileMode, Operation::kAny};
    case TypeRefusal::kBlockDevice:
    case TypeRefusal::kNone: break;
  }
  return {kPathFileAccess, Operation::kAny};
}

[[noreturn]] void raise_refused(TypeRefusal refusal, const RaiseSite& where) {
  const Refused r = refused_for(refusal);
  if (r.words == Operation::kAny) raise_run_error(r.number, where);
  raise_run_error_in(r.number, r.words, where);
}

}  // namespace

struct TextFiles::File {
  OpenMode mode;
  std::string shown;  // the name as configured, for the words of a run error
  int fd = -1;
  bool device = false;
  std::string path;
  // Opened with care: the directory that holds the file, and its name there;
  // when that was reached through a link, the link's directory.
  std::shared_ptr<Descriptor> dir;
  std::string entry;
  Descriptor named_dir;
  FileInfo info;
  // Input: the read-ahead buffer and the file offset of its first byte.
  std::vector<char> buf;
  size_t pos = 0;
  size_t len = 0;
  off_t buf_offset = 0;
  bool eof = false;
  // Output and append: the writing position and the file's physical size,
  // so that an empty item cuts the file only when something lies beyond.
  off_t write_pos = 0;
  off_t size = 0;
  // Items of the line not yet ended (the good list: of the block not yet
  // full), written in one go; an empty item among them cuts the file after.
  std::string pending;
  bool cut_pending = false;
  bool blocks = false;
  // Appending to a file whose last line is unfinished: a line end comes first.
  bool line_end_first = false;
  std::string line_end = "\r\n";
  bool created = false;
  // Opened beside the file it is to replace: that file, held for reading.
  Descriptor replaced;
  FileInfo replaced_info;
  std::string new_name;
  std::function<void(off_t)> closed;
  // The descriptor, once shared with the run: closed by the last holder.
  std::shared_ptr<Descriptor> shared;
  int release() {
    if (shared) {
      shared.reset();
      return -1;
    }
    return fd;
  }
};

TextFiles::TextFiles(Paths& paths) : paths_(paths), env_(paths.env()) {}

TextFiles::~TextFiles() {
  for (auto& [number, f] : files_) {
    try {
      flush(*f);
    } catch (const RunError&) {
      // Nothing more can be said about a file given up.
    }
    if (int fd = f->release(); fd >= 0) env_.close(fd);
  }
}

Resolved TextFiles::checked_name(int number, std::string_view name, bool exact, bool judge_links,
                                 const NameSites& at) {
  if (!exact && (name.empty() || name.find_first_of("*?") != std::string_view::npos)) {
    raise_run_error(kBadFileName, at.bad_name);
  }
  if (is_open(number)) raise_run_error(kAlreadyOpen, at.in_use);
  if (exact) return {};
  Resolved r = paths_.resolve(name, judge_links);
  if (r.last.empty()) raise_run_error(kPathFileAccess, at.directory);  // the name is a directory
  return r;
}

void TextFiles::open(OpenMode mode, int number, std::string_view name) {
  static constexpr NameSites kSites{site(203), site(205), site(206)};
  about_file(name, open_operation(mode), number, [&] {
    open_path(mode, number, checked_name(number, name, false, false, kSites));
    files_.at(number)->shown = name;
  });
}

void TextFiles::open_path(OpenMode mode, int number, const Resolved& resolved) {
  const std::string path = resolved.path();
  const int dir = resolved.at->get();
  const std::string& name = resolved.entry();
  const bool exists = resolved.exists;
  const int access = access_of(mode);
  // O_NONBLOCK: a FIFO is refused below, never waited on. A path too long
  // for the system is refused (64) as when the file was opened by its path.
  const bool named = path.size() < PATH_MAX;
  int fd = named ? -ENOENT : -ENAMETOOLONG;
  bool created = false;
  if (named && exists) fd = env_.open_at(dir, name, access | O_NONBLOCK | O_NOCTTY, 0);
  if (named && !exists && mode == OpenMode::kInput) {
    // Let the system answer for a name it has not got: 53, or 64 for one it refuses as too long.
    fd = env_.open_at(dir, name, access | O_NONBLOCK | O_NOCTTY, 0);
  }
  if (fd == -ENOENT) {
    // Nothing to read; anything else is created.
    if (mode == OpenMode::kInput) check(fd, site(209));
    if (exists) {
      // The entry is there but leads nowhere: a dangling link is not followed when creating.
      FileInfo st;
      if (entry_info(env_, dir, name, &st) == 0 && S_ISLNK(st.mode)) raise_run_error(kPathFileAccess, site(210));
    }
    // Like every file the run creates: no wider than its rights, owner-only here.
    const NewFileRights rights;
    fd = env_.open_at(dir, name, access | O_CREAT | O_EXCL | O_NONBLOCK | O_NOCTTY, creating_mode(rights));
    created = fd >= 0;
    if (created) {
      int r = set_new_file_rights(env_, fd, rights);
      if (r < 0) env_.close(fd);
      check(r, site(250));
    }
  }
  if (fd == -ENXIO) {
    // Opening a FIFO with no reader for writing, or a socket, is refused
    // before any open can be made: it is the same refusal as afterwards.
    FileInfo st;
    if (followed_info(env_, dir, name, &st) == 0 && (S_ISFIFO(st.mode) || S_ISSOCK(st.mode))) {
      raise_run_error(kPathFileAccess, site(213));
    }
  }
  // Only the creating open meets a name made meanwhile.
  check(fd, Operation::kCreateNew, site(214), Refusal{site(212)});
  if (created) paths_.changed(resolved.dir);
  File& f = adopt(mode, number, fd, path, nullptr, created);
  f.dir = resolved.at;
  f.entry = name;
}

void TextFiles::open_with_care(OpenMode mode, int number, std::string_view name, bool exact, const FileCare& care,
                               std::string_view shown) {
  static constexpr NameSites kSites{site(215), site(216), site(217)};
  if (shown.empty()) shown = name;
  about_file(shown, open_operation(mode), number, [&] {
    Resolved r = checked_name(number, name, exact, true, kSites);
    if (exact) {
      std::string path(name);
      if (path.find('\0') != std::string::npos) raise_run_error(kBadFileName, site(218));
      open_cared(mode, number, path, care);
    } else {
      // The entry is looked at in the directory the walk found, never
      // through the path again.
      FileCare in_walked = care;
      in_walked.in_dir = r.at->get();
      in_walked.in_name = r.entry();
      open_cared(mode, number, r.path(), in_walked);
    }
    files_.at(number)->shown = shown;
  });
}

namespace {
// A name found, or made, that the open still fails on.
constexpr RaiseSite kNotOpened = site(233);
}  // namespace

Located TextFiles::locate_cared(const std::string& path, const FileCare& care, bool follow_last) {
  return care.in_dir >= 0 ? locate_at(env_, care.in_dir, care.in_name, follow_last) : locate(env_, path, follow_last);
}

void TextFiles::judge_found(OpenMode mode, const FileInfo& found, const FileCare& care) {
  // Decided on what the name leads to before anything is opened: opening a
  // device or FIFO can act on it by itself.
  switch (type_refusal(mode, found, false)) {
    case TypeRefusal::kNone: break;
    case TypeRefusal::kNotAFile: raise_refused(TypeRefusal::kNotAFile, site(219));
    case TypeRefusal::kBlockDevice: raise_refused(TypeRefusal::kBlockDevice, site(220));
    case TypeRefusal::kAppendDevice: raise_refused(TypeRefusal::kAppendDevice, site(221));
    case TypeRefusal::kReadOnly: raise_refused(TypeRefusal::kReadOnly, site(222));
  }
  if (mode != OpenMode::kInput && care.single_owner &&
      (!S_ISREG(found.mode) || found.nlink != 1 || (found.uid != 0 && found.uid != care.owner))) {
    raise_run_error_in(kPathFileAccess, Operation::kNotPlain, site(223));
  }
}

Located TextFiles::remove_old_name(const std::string& path, const FileCare& care, const FileInfo& found) {
  if (!S_ISREG(found.mode)) raise_run_error(kPathFileAccess, site(224));
  // The name itself goes, a link included; what a link led to stays.
  Located entry = locate_cared(path, care, false);
  // A file this run has open under no other name (the log named as a good
  // list) is not removed: it would be lost.
  if (entry.exists && !S_ISLNK(entry.info.mode) && entry.info.nlink <= 1) {
    for (const auto& open_file : files_) {
      if (same_file(open_file.second->info, entry.info)) raise_run_error(kPermissionDenied, site(225));
    }
    for (const FileInfo& held : held_) {
      if (same_file(held, entry.info)) raise_run_error(kPermissionDenied, site(226));
    }
  }
  check(env_.unlink_at(entry.dir.get(), entry.name), Operation::kRemoveName, site(227));
  paths_.changed(directory_of(path));
  entry.exists = false;
  return entry;
}

int TextFiles::create_cared(OpenMode mode, const std::string& path, const FileCare& care, const Located& at,
                            bool may_join) {
  // Created no wider than its owner alone may read until its rights are set.
  int fd = env_.open_at(at.dir.get(), at.name,
                        access_of(mode) | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                        creating_mode(care.made));
  if (fd == -EEXIST && may_join) return fd;
  fd = check(fd, Operation::kCreateNew, kNotOpened, Refusal{site(231)});
  paths_.changed(directory_of(path));
  int r = set_new_file_rights(env_, fd, care.made);
  if (r < 0) {
    // The file is the run's own, and empty: it goes again.
    remove_own_name(env_, at.dir.get(), at.name, fd);
    env_.close(fd);
  }
  check(r, site(232));
  return fd;
}

void TextFiles::adopt_created(OpenMode mode, int number, int fd, const std::string& path, const Located& at) {
  // Refused after all (adopt closes it): the run's own empty file goes again.
  FileInfo made;
  const bool known = env_.fstat(fd, &made) == 0;
  try {
    adopt(mode, number, fd, path, nullptr, true);
  } catch (...) {
    FileInfo named;
    if (known && entry_info(env_, at.dir.get(), at.name, &named) == 0 && same_file(named, made)) {
      env_.unlink_at(at.dir.get(), at.name);
    }
    throw;
  }
}

void TextFiles::open_cared(OpenMode mode, int number, const std::string& path, const FileCare& care, int joins_left) {
  // A log made meanwhile, since the first look, by another run sharing it
  // is looked at again and joined with every check of an existing file.
  const bool may_join = mode == OpenMode::kAppend && !care.fresh && joins_left > 0;
  auto join = [&] {
    paths_.changed(directory_of(path));
    open_cared(mode, number, path, care, joins_left - 1);
  };
  Located at = locate_cared(path, care, true);
  if (at.exists) {
    judge_found(mode, at.info, care);
    if (mode != OpenMode::kInput && care.fresh && !care.beside) at = remove_old_name(path, care, at.info);
  } else if (mode != OpenMode::kInput) {
    // A dangling link is not followed when creating.
    Located entry = locate_cared(path, care, false);
    // No link: a file made meanwhile, joined as one made just before its creation.
    if (entry.exists && !S_ISLNK(entry.info.mode) && may_join) return join();
    if (entry.exists) raise_run_error(kPathFileAccess, site(228));
    at = std::move(entry);
  }
  if (!at.exists && mode == OpenMode::kInput) raise_run_error(kFileNotFound, site(229));

  if (care.beside && mode == OpenMode::kOutput) {
    open_beside(number, path, care, at);
    return;
  }
  if (at.exists) {
    const int fd = check(env_.open_at(at.dir.get(), at.name, access_of(mode) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0),
                         Operation::kOpenFound, kNotOpened, Refusal{site(230)});
    adopt(mode, number, fd, path, &at.info, false);
  } else {
    const int fd = create_cared(mode, path, care, at, may_join);
    if (fd == -EEXIST) return join();
    adopt_created(mode, number, fd, path, at);
  }
  File& f = *files_.at(number);
  f.dir = std::make_shared<Descriptor>(std::move(at.dir));
  f.entry = at.name;
  f.named_dir = std::move(at.named_dir);
}

void TextFiles::open_beside(int number, const std::string& path, const FileCare& care, Located& at) {
  // The file to be replaced is judged as a file to be written would be, and
  // held open, so that the file replaced later is the one judged.
  NewFileRights rights = care.made;
  Descriptor old;
  FileInfo old_info;
  if (at.exists) {
    const int fd = check(env_.open_at(at.dir.get(), at.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0),
                         Operation::kOpenFound, site(252), Refusal{site(251)});
    File& checked = adopt(OpenMode::kOutput, number, fd, path, &at.info, false, true);
    old = Descriptor(env_, checked.fd);
    old_info = checked.info;
    files_.erase(number);
    hold(number, nullptr);
    // The new bad list takes the old one's rights.
    rights = NewFileRights{static_cast<mode_t>(old_info.mode & 07777), old_info.uid, old_info.gid};
  }
  NewFile made;
  check(make_new_file(env_, at.dir.get(), rights, &made), site(253));
  if (!made.name.empty()) paths_.changed(directory_of(path));
  File& f = adopt(OpenMode::kOutput, number, made.fd.release(), path, nullptr, true);
  f.dir = std::make_shared<Descriptor>(std::move(at.dir));
  f.entry = at.name;
  f.named_dir = std::move(at.named_dir);
  f.replaced = std::move(old);
  f.replaced_info = old_info;
  f.new_name = made.name;
}

void TextFiles::hold_open(const FileInfo& file) { held_.push_back(file); }

TextFiles::File& TextFiles::adopt(OpenMode mode, int number, int fd, const std::string& path, const FileInfo* expected,
                                  bool created, bool beside) {
  auto file = std::make_unique<File>();
  file->mode = mode;
  file->fd = fd;
  file->path = path;
  int r = env_.fstat(fd, &file->info);
  auto refuse = [&](int run_error, Operation op = Operation::kAny) {
    env_.close(fd);
    if (op != Operation::kAny) raise_run_error_in(run_error, op, site(234));
    raise_run_error(run_error, site(235));
  };
  if (r < 0) env_.close(fd);
  check(r, site(236));
  // The name led elsewhere by the time it was opened.
  if (expected != nullptr && !same_file(*expected, file->info)) refuse(kPathFileAccess);
  const mode_t type = file->info.mode & S_IFMT;
  file->device = type == S_IFCHR || type == S_IFBLK;
  // A read-only file is not written; one the run has just created is its own.
  if (const TypeRefusal why = type_refusal(mode, file->info, created); why != TypeRefusal::kNone) {
    const Refused r = refused_for(why);
    refuse(r.number, r.words);
  }
  // A file that is open under another number is not opened again to be
  // written, nor read while it is written: a good list or bad list that is
  // the list itself (a hard or symbolic link to it), or the activity log,
  // would be emptied or mixed before anything could stop the run. It is a
  // sharing violation. So is writing the configuration, held under its lock.
  if (!file->device) {
    for (const auto& entry : files_) {
      const File& other = *entry.second;
      const bool same = same_file(other.info, file->info);
      if (same && (mode != OpenMode::kInput || other.mode != OpenMode::kInput)) refuse(kPermissionDenied);
    }
    if (mode != OpenMode::kInput) {
      for (const FileInfo& held : held_) {
        if (same_file(held, file->info)) refuse(kPermissionDenied);
      }
    }
  }

  auto fail_open = [&](long result) {
    env_.close(fd);
    raise_failure(result, Operation::kAny, site(237));
  };
  file->created = created;
  if (mode == OpenMode::kOutput && !file->device && !beside) {
    if (file->info.size != 0) {
      r = env_.truncate(fd, 0);
      if (r < 0) fail_open(r);
    }
  } else if (mode == OpenMode::kAppend) {
    off_t size = file->info.size;
    off_t start = std::max<off_t>(0, size - kAppendLookBack);
    off_t write_at = size;
    if (size > 0) {
      // The last 256 bytes, and the byte before them: the one before the
      // writing position when the mark is the first of them.
      const off_t from = start > 0 ? start - 1 : 0;
      char tail[kAppendLookBack + 1];
      ssize_t n = env_.pread(fd, tail, static_cast<size_t>(size - from), from);
      if (n < 0) fail_open(n);
      const char* first = tail + (start - from);
      const char* end = tail + n;
      const char* mark = first <= end ? std::find(first, end, kEndMark) : end;
      if (mark != end) write_at = start + (mark - first);
      if (write_at > from && write_at - from <= n) {
        const char before = tail[write_at - from - 1];
        file->line_end_first = before != '\n' && before != '\r';
      }
    }
    if (write_at == size) {
      // No end mark to write over: every write goes to the end, so that
      // others appending meanwhile lose nothing and a file cut short by a
      // rotation gets no hole.
      r = env_.set_append(fd);
      if (r < 0) fail_open(r);
    }
    off_t at = env_.seek(fd, write_at, SEEK_SET);
    if (at < 0) fail_open(at);
    file->write_pos = write_at;
    file->size = size;
  }
  if (mode == OpenMode::kInput) file->buf.resize(kReadAhead);
  File& adopted = *file;
  files_[number] = std::move(file);
  hold(number, &adopted);
  return adopted;
}

void TextFiles::hold(int number, File* f) {
  if (number >= 0 && number < kQuickNumbers) quick_[number] = f;
}

inline TextFiles::File& TextFiles::open_file(int number) {
  File* f = nullptr;
  if (number >= 0 && number < kQuickNumbers) {
    f = quick_[number];
  } else if (auto it = files_.find(number); it != files_.end()) {
    f = it->second.get();
  }
  if (f == nullptr) raise_run_error(kNotOpen, site(238));
  return *f;
}

inline TextFiles::File& TextFiles::input(int number) {
  File& f = open_file(number);
  if (f.mode != OpenMode::kInput) raise_run_error(kBadFileMode, site(239));
  return f;
}

inline TextFiles::File& TextFiles::output(int number) {
  File& f = open_file(number);
  if (f.mode == OpenMode::kInput) raise_run_error(kBadFileMode, site(240));
  return f;
}

inline bool TextFiles::fill(File& f) { return f.pos < f.len || refill(f); }

bool TextFiles::refill(File& f) {
  if (f.eof) return false;
  f.buf_offset += static_cast<off_t>(f.len);
  f.pos = f.len = 0;
  ssize_t n = env_.read(f.fd, f.buf.data(), f.buf.size());
  check(n, site(241));
  if (n == 0) {
    f.eof = true;
    return false;
  }
  f.len = static_cast<size_t>(n);
  return true;
}

bool TextFiles::at_end(int number) {
  File& f = input(number);
  return about_file(f.shown, Operation::kRead, number, [&] { return !fill(f) || f.buf[f.pos] == kEndMark; });
}

bool TextFiles::read_line_unless_at_end(int number, std::string* line, std::string_view* ahead) {
  File& f = input(number);
  return about_file(f.shown, Operation::kRead, number, [&] {
    if (!fill(f) || f.buf[f.pos] == kEndMark) return false;
    read_present_line(f, line);
    if (ahead != nullptr) *ahead = std::string_view(f.buf.data() + f.pos, f.len - f.pos);
    return true;
  });
}

std::string TextFiles::read_line(int number) {
  File& f = input(number);
  std::string line;
  about_file(f.shown, Operation::kRead, number, [&] { read_line(f, &line); });
  return line;
}

void TextFiles::read_line(int number, std::string* line) {
  File& f = input(number);
  about_file(f.shown, Operation::kRead, number, [&] { read_line(f, line); });
}

void TextFiles::read_line(File& f, std::string* out) {
  if (!fill(f) || f.buf[f.pos] == kEndMark) raise_run_error(kInputPastEnd, site(242));
  read_present_line(f, out);
}

void TextFiles::read_present_line(File& f, std::string* out) {
  std::string& line = *out;
  line.clear();
  read_text_line(f, [&] { return fill(f); }, [&](const char* begin, const char* stop) {
    if (line.size() + static_cast<size_t>(stop - begin) > kLongestText) raise_run_error(kTextTooLong, site(243));
    line.append(begin, stop);
  });
}

// Out of the way of the writes that only add to what is pending.
void TextFiles::flush_written(int number, File& f) {
  about_file(f.shown, Operation::kWrite, number, [&] { flush(f); });
}

void TextFiles::write(int number, std::string_view item) { write_item(number, output(number), item); }

inline void TextFiles::write_item(int number, File& f, std::string_view item) {
  if (item.empty()) {
    // A write of nothing ends the file where the writing stands once the
    // line is written.
    f.cut_pending = true;
    return;
  }
  f.pending.append(item);
  if (f.blocks && f.pending.size() >= kWriteBlock) flush_written(number, f);
}

void TextFiles::write_number(int number, std::int64_t value) { write(number, number_item_text(value)); }

void TextFiles::end_line(int number) { write_line_end(number, output(number)); }

inline void TextFiles::write_line_end(int number, File& f) {
  // A byte at a time: a line end is one or two of them.
  for (char c : f.line_end) f.pending.push_back(c);
  if (!f.blocks || f.pending.size() >= kWriteBlock) flush_written(number, f);
}

void TextFiles::write_line(int number, std::string_view item) {
  File& f = output(number);
  write_item(number, f, item);
  write_line_end(number, f);
}

void TextFiles::write_in_blocks(int number) { output(number).blocks = true; }

void TextFiles::set_line_end(int number, std::string_view line_end) { output(number).line_end = line_end; }

bool TextFiles::first_line_end_is_lf(int number) {
  File& f = input(number);
  if (f.device) return false;  // what a device gives is not read twice
  return about_file(f.shown, Operation::kRead, number, [&] {
    // A line that can be read ends within the longest text and its line end.
    char buf[4096];
    for (off_t at = 0; at <= static_cast<off_t>(kLongestText);) {
      ssize_t n = env_.pread(f.fd, buf, sizeof buf, at);
      check(n, site(249));
      if (n == 0) return false;
      for (ssize_t i = 0; i < n; ++i) {
        const char c = buf[i];
        if (c == '\n') return true;  // no CR came before it
        if (c == '\r' || c == kEndMark) return false;
      }
      at += n;
    }
    return false;
  });
}

// One write for everything pending: a whole line, or a block of the good list.
void TextFiles::flush(File& f) {
  if (!f.pending.empty()) {
    // An appended line never runs on from an unfinished last line.
    if (f.line_end_first) f.pending.insert(0, f.line_end);
    f.line_end_first = false;
    // The text is given up however the write ends; its buffer is kept for
    // the next line rather than allocated again for each.
    struct GivenUp {
      std::string& text;
      ~GivenUp() { text.clear(); }
    } given_up{f.pending};
    const std::string& text = f.pending;
    const bool cut = std::exchange(f.cut_pending, false);
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = env_.write(f.fd, text.data() + done, text.size() - done);
      check(n, site(244));
      f.write_pos += n;
      f.size = std::max(f.size, f.write_pos);
      done += static_cast<size_t>(n);
      if (done < text.size()) raise_run_error(f.device ? kDeviceIo : kDiskFull, site(245));
    }
    if (cut) cut_at_writing_position(f);
    return;
  }
  if (std::exchange(f.cut_pending, false)) cut_at_writing_position(f);
}

void TextFiles::cut_at_writing_position(File& f) {
  if (!f.device && f.write_pos < f.size) {
    check(env_.truncate(f.fd, f.write_pos), site(246));
    f.size = f.write_pos;
  }
}

void TextFiles::close(int number) {
  auto it = files_.find(number);
  if (it == files_.end()) return;
  std::unique_ptr<File> f = std::move(it->second);
  files_.erase(it);  // the number is free again whatever close reports
  hold(number, nullptr);
  // What is pending is written first, as it would have been item by item.
  struct Tell {
    File& file;
    ~Tell() {
      if (file.closed) file.closed(file.write_pos);
    }
  } tell{*f};
  try {
    about_file(f->shown, Operation::kWrite, number, [&] { flush(*f); });
  } catch (const RunError&) {
    if (int fd = f->release(); fd >= 0) env_.close(fd);
    throw;
  }
  const int fd = f->release();
  int r = fd >= 0 ? env_.close(fd) : 0;
  about_file(f->shown, Operation::kClose, number, [&] { check(r, site(247)); });
}

void TextFiles::close_all() {
  while (!files_.empty()) close(files_.begin()->first);
}

void TextFiles::drop_pending_blocks() {
  for (auto& entry : files_) {
    File& f = *entry.second;
    if (!f.blocks) continue;
    f.pending.clear();
    f.cut_pending = false;
  }
}

bool TextFiles::is_open(int number) const { return files_.count(number) != 0; }

const std::string& TextFiles::path(int number) const { return files_.at(number)->path; }

const FileInfo& TextFiles::opened_info(int number) const { return files_.at(number)->info; }

int TextFiles::descriptor(int number) const { return files_.at(number)->fd; }

int TextFiles::directory(int number) const {
  const File& f = *files_.at(number);
  return f.dir ? f.dir->get() : -1;
}

std::shared_ptr<Descriptor> TextFiles::share_descriptor(int number) {
  File& f = open_file(number);
  if (!f.shared) f.shared = std::make_shared<Descriptor>(env_, f.fd);
  return f.shared;
}

std::shared_ptr<Descriptor> TextFiles::share_directory(int number) { return open_file(number).dir; }

int TextFiles::name_directory(int number) const {
  const File& f = *files_.at(number);
  return f.named_dir.valid() ? f.named_dir.get() : directory(number);
}

bool TextFiles::created(int number) const { return files_.at(number)->created; }

int TextFiles::replaced_descriptor(int number) const {
  const File& f = *files_.at(number);
  return f.replaced.valid() ? f.replaced.get() : -1;
}

const FileInfo& TextFiles::replaced_info(int number) const { return files_.at(number)->replaced_info; }

const std::string& TextFiles::new_name(int number) const { return files_.at(number)->new_name; }

void TextFiles::when_closed(int number, std::function<void(off_t)> told) { open_file(number).closed = std::move(told); }

const std::string& TextFiles::entry_name(int number) const {
  const File& f = *files_.at(number);
  return f.dir ? f.entry : f.path;
}

off_t TextFiles::write_offset(int number) {
  File& f = output(number);
  return f.write_pos + static_cast<off_t>(f.pending.size()) +
         (f.line_end_first && !f.pending.empty() ? static_cast<off_t>(f.line_end.size()) : 0);
}

off_t TextFiles::read_offset(int number) {
  File& f = input(number);
  about_file(f.shown, Operation::kRead, number, [&] { fill(f); });
  return f.buf_offset + static_cast<off_t>(f.pos);
}

void TextFiles::copy_rest_after_end_mark(int from, int to) {
  File& in = input(from);
  about_file(in.shown, Operation::kRead, from, [&] { copy_rest(in, to); });
}

void TextFiles::copy_rest(File& in, int to) {
  if (!fill(in)) return;  // reading stopped at the physical end
  // The reader stands at the end mark: copy it and everything after it.
  std::string chunk(in.buf.data() + in.pos, in.len - in.pos);
  in.pos = in.len;
  for (;;) {
    if (!chunk.empty()) write(to, chunk);
    if (in.eof) break;
    in.buf_offset += static_cast<off_t>(in.len);
    in.pos = in.len = 0;
    ssize_t n = env_.read(in.fd, in.buf.data(), in.buf.size());
    check(n, site(248));
    if (n == 0) break;
    chunk.assign(in.buf.data(), static_cast<size_t>(n));
    in.len = in.pos = static_cast<size_t>(n);
  }
  in.eof = true;
}

}  // namespace veskorn
