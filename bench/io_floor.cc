// The I/O floor of a veskorn run: the least any program must do to clean the
// same area with the same guarantees, and nothing more. It reads the
// configuration and every list in 64 KiB reads, lists each search directory
// once into a set of case-folded names (a table as cheap to ask as veskorn's
// directory index), and writes the same lines to the same good lists, bad
// lists and activity log (its header records aside) with the same write()
// pattern as veskorn, then syncs the good and bad lists and renames each good
// list over its list. No screen, no terminal, no per-probe system call.
//
// The write() pattern is veskorn's whole-line contract: each line of a bad
// list and each log record (its items and its line end) in one write, the
// good list in blocks of at least 64 KiB, written before it is synced. With
// --items it is the earlier contract instead: every item and every line end
// its own write, the good list too.
//
// It understands the areas bench/make_area.py makes: names as stored (no
// letter-case walk of directory parts, no drive letters, no wildcards in
// entry names). Run it in the area's directory:
//
//   io_floor [--items] [--count] [VESKORN.CFG]
//
// --count prints the number of write() calls made to standard output.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "io_floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

std::string fold(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

enum class Pattern { kWholeLines, kItems };

long write_calls = 0;

void write_all(int fd, std::string_view bytes) {
  ++write_calls;
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) die("write");
}

// One output file under the chosen write() pattern.
class Output {
 public:
  static constexpr size_t kBlock = 64 * 1024;

  Output() = default;
  Output(int fd, Pattern pattern, bool blocks) : fd_(fd), pattern_(pattern), blocks_(blocks) {}
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  void item(std::string_view text) {
    if (text.empty()) return;  // veskorn makes no write for an empty item either
    if (pattern_ == Pattern::kItems) {
      write_all(fd_, text);
    } else {
      pending_.append(text);
    }
  }

  void end_line() {
    if (pattern_ == Pattern::kItems) {
      write_all(fd_, "\r\n");
      return;
    }
    pending_.append("\r\n");
    if (!blocks_ || pending_.size() >= kBlock) flush();
  }

  void line(std::string_view text) {
    item(text);
    end_line();
  }

  void flush() {
    if (pending_.empty()) return;
    write_all(fd_, pending_);
    pending_.clear();
  }

  void close() {
    flush();
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  Pattern pattern_ = Pattern::kWholeLines;
  bool blocks_ = false;
  std::string pending_;
};

// Lines by the reading rule: a line ends at CR LF, CR or LF; the end mark
// 0x1A ends the file.
class LineReader {
 public:
  explicit LineReader(const std::string& path) : buf_(64 * 1024) {
    fd_ = ::open(path.c_str(), O_RDONLY);
    if (fd_ < 0) die("open " + path);
  }
  ~LineReader() { ::close(fd_); }
  int fd() const { return fd_; }

  bool next(std::string* line) {
    line->clear();
    if (!fill() || buf_[pos_] == '\x1a') return false;
    while (fill()) {
      const char* begin = buf_.data() + pos_;
      const char* end = buf_.data() + len_;
      const char* stop = begin;
      // CR, LF and the end mark are all at or below 0x1A: one comparison for most bytes.
      while (stop != end && (static_cast<unsigned char>(*stop) > 0x1a ||
                             (*stop != '\r' && *stop != '\n' && *stop != '\x1a'))) {
        ++stop;
      }
      line->append(begin, stop);
      pos_ += static_cast<size_t>(stop - begin);
      if (stop == end) continue;
      char c = *stop;
      if (c == '\x1a') break;
      ++pos_;
      if (c == '\r' && fill() && buf_[pos_] == '\n') ++pos_;
      break;
    }
    return true;
  }

 private:
  bool fill() {
    if (pos_ < len_) return true;
    if (eof_) return false;
    ssize_t n = ::read(fd_, buf_.data(), buf_.size());
    if (n < 0) die("read");
    pos_ = 0;
    len_ = static_cast<size_t>(n);
    eof_ = n == 0;
    return n > 0;
  }
  int fd_;
  std::vector<char> buf_;
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
};

struct Config {
  std::vector<std::string> masters, fms, search;
  std::string bad_mode, log;
};

Config read_config(const std::string& path) {
  Config c;
  LineReader in(path);
  std::string line;
  while (in.next(&line)) {
    if (!line.empty() && line[0] == '\'') continue;
    std::string_view key = std::string_view(line).substr(0, 3);
    if (key == "OVE") c.bad_mode = "O";
    if (key == "APP") c.bad_mode = "A";
    if (key == "MS=") c.masters.push_back(line.substr(3));
    if (key == "FM=") c.fms.push_back(line.substr(3));
    if (key == "DI=") c.search.push_back(line.substr(3));
    if (key == "LOG" && line.size() >= 4) c.log = line.substr(4);
  }
  return c;
}

// A set of case-folded names, as cheap to ask as veskorn's directory index:
// open addressing with linear probing, at most half full, each slot a name's
// hash and its place in the names. A name's hash is made once for all sets.
class NameSet {
 public:
  static uint32_t hash(std::string_view folded) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (char c : folded) {
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ull;
    }
    return static_cast<uint32_t>(h ^ (h >> 32));
  }

  explicit NameSet(std::vector<std::string> names) : names_(std::move(names)) {
    size_t capacity = 8;
    while (capacity < 2 * names_.size()) capacity *= 2;
    slots_.assign(capacity, Slot{});
    for (uint32_t i = 0; i < names_.size(); ++i) {
      uint32_t h = hash(names_[i]);
      size_t s = h & (capacity - 1);
      while (slots_[s].index != kFree && !(slots_[s].hash == h && names_[slots_[s].index] == names_[i])) {
        s = (s + 1) & (capacity - 1);
      }
      slots_[s] = Slot{h, i};
    }
  }

  bool contains(std::string_view folded, uint32_t h) const {
    const size_t mask = slots_.size() - 1;
    for (size_t s = h & mask; slots_[s].index != kFree; s = (s + 1) & mask) {
      if (slots_[s].hash == h && names_[slots_[s].index] == folded) return true;
    }
    return false;
  }

 private:
  static constexpr uint32_t kFree = UINT32_MAX;
  struct Slot {
    uint32_t hash = 0;
    uint32_t index = kFree;
  };
  std::vector<std::string> names_;
  std::vector<Slot> slots_;
};

// The normal files of one search directory, case-folded, from one listing.
NameSet list_directory(const std::string& search_path) {
  size_t slash = search_path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : search_path.substr(0, slash + 1);
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) die("opendir " + dir);
  while (struct dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    bool normal = e->d_type == DT_REG;
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st;
      normal = ::stat((dir + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    if (normal) names.push_back(fold(e->d_name));
  }
  ::closedir(d);
  return NameSet(std::move(names));
}

class Floor {
 public:
  Floor(const std::string& cfg_path, Pattern pattern) : cfg_(read_config(cfg_path)), pattern_(pattern) {
    for (const std::string& s : cfg_.search) dirs_.push_back(list_directory(s));
    if (!cfg_.log.empty()) {
      int fd = ::open(cfg_.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
      if (fd < 0) die("open " + cfg_.log);
      log_ = Output(fd, pattern_, false);
    }
  }

  void run() {
    for (const std::string& base : cfg_.masters) master_list(base);
    for (const std::string& base : cfg_.fms) fms_list(base);
    for (const std::string& base : cfg_.masters) replace(base);
    for (const std::string& base : cfg_.fms) replace(base);
    record(true, {" VESK Found ", number(overall_), " valid files overall."});
    record(true, {" VESK Finished run."});
    separator(false);
    if (log_.is_open()) log_.close();
  }

 private:
  static std::string number(long v) {
    std::string text(1, ' ');
    text += std::to_string(v);
    text += ' ';
    return text;
  }

  // One activity-log record: prefix, time, space, date, the message items,
  // the line end: one line.
  void record(bool marked, std::initializer_list<std::string_view> items) {
    if (!log_.is_open()) return;
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != stamp_sec_) {
      stamp_sec_ = now.tv_sec;
      struct tm t;
      ::localtime_r(&now.tv_sec, &t);
      std::snprintf(time_, sizeof time_, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
      std::snprintf(date_, sizeof date_, "%02d-%02d-%04d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
    }
    log_.item(marked ? "! " : "  ");
    log_.item(time_);
    log_.item(" ");
    log_.item(date_);
    for (std::string_view item : items) log_.item(item);
    log_.end_line();
  }

  void separator(bool space) {
    if (log_.is_open()) log_.line(space ? " " : "");
  }

  bool found(std::string_view line) {
    ++checked_;
    size_t space = line.find(' ');
    std::string_view name = space == std::string_view::npos ? line : line.substr(0, space);
    bool hit = false;
    if (!name.empty() && name.find_first_of("\\/") == std::string_view::npos) {
      std::string key = fold(name);
      uint32_t h = NameSet::hash(key);
      for (const NameSet& names : dirs_) {
        if (names.contains(key, h)) {
          hit = true;
          break;
        }
      }
    }
    if (hit) {
      ++found_;
    } else {
      record(false, {" VESK Killed descr for ", name});
    }
    return hit;
  }

  void open_outputs(const std::string& base) {
    int good = ::open((base + ".NEW").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int append = cfg_.bad_mode == "A" ? O_APPEND : O_TRUNC;
    int bad = ::open((base + ".BAD").c_str(), O_WRONLY | O_CREAT | append, 0666);
    if (good < 0 || bad < 0) die("open " + base);
    good_ = Output(good, pattern_, true);
    bad_ = Output(bad, pattern_, false);
  }

  // Both outputs go to disk before the list is given up, as in veskorn.
  void close_outputs() {
    good_.flush();
    bad_.flush();
    if (::fsync(good_.fd()) < 0 || ::fsync(bad_.fd()) < 0) die("fsync");
    good_.close();
    bad_.close();
  }

  void list_end(bool master, const std::string& list) {
    record(true, {" VESK Completed ", list});
    if (master) {
      record(false, {" VESK Processed ", number(checked_), " in ", list});
      record(false, {" VESK Found ", number(found_), " valid files."});
      separator(true);
    } else {
      record(false, {" VESK Processed ", number(checked_), " files total."});
      record(false, {" VESK Found ", number(found_), " valid files in", list});
      separator(false);
    }
    overall_ += found_;
    checked_ = found_ = 0;
  }

  void master_list(const std::string& base) {
    const std::string list = base + ".DIR";
    LineReader in(list);
    open_outputs(base);
    record(true, {" VESK processing ", list});
    std::vector<std::string> group(20);
    size_t fill = 0;
    std::string line;
    while (in.next(&line)) {
      if (!line.empty() && line[0] == '\\') bad_.line(line);
      if (fill == group.size()) die("entry group of more than 20 lines");
      group[fill].swap(line);
      ++fill;
      if (group[fill - 1].empty() || group[fill - 1][0] != ' ') {
        Output& out = found(group[fill - 1]) ? good_ : bad_;
        for (size_t k = 0; k < fill; ++k) out.line(group[k]);
        fill = 0;
      }
    }
    for (size_t k = 0; k < fill; ++k) bad_.line(group[k]);
    close_outputs();
    list_end(true, list);
  }

  void fms_list(const std::string& base) {
    const std::string list = base + ".DIR";
    LineReader in(list);
    open_outputs(base);
    record(false, {" VESK processing ", list});
    std::string line;
    while (in.next(&line)) {
      if (line.empty() || line[0] != ' ') missing_ = !found(line);
      (missing_ ? bad_ : good_).line(line);
    }
    close_outputs();
    list_end(false, list);
  }

  void replace(const std::string& base) {
    const std::string list = base + ".DIR";
    if (::rename((base + ".NEW").c_str(), list.c_str()) < 0) die("rename " + list);
    size_t slash = list.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : list.substr(0, slash + 1);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
    record(false, {" VESK Replaced ", list, " with ", base + ".NEW"});
  }

  Config cfg_;
  std::vector<NameSet> dirs_;
  Pattern pattern_;
  Output log_, good_, bad_;
  long checked_ = 0, found_ = 0, overall_ = 0;
  bool missing_ = false;
  time_t stamp_sec_ = -1;
  char time_[32] = {};
  char date_[32] = {};
};

}  // namespace

int main(int argc, char** argv) {
  Pattern pattern = Pattern::kWholeLines;
  bool count = false;
  const char* cfg = "VESKORN.CFG";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--items") {
      pattern = Pattern::kItems;
    } else if (arg == "--count") {
      count = true;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "usage: io_floor [--items] [--count] [VESKORN.CFG]\n");
      return 2;
    } else {
      cfg = argv[i];
    }
  }
  Floor floor(cfg, pattern);
  floor.run();
  if (count) std::printf("%ld write() calls\n", write_calls);
  return 0;
}
