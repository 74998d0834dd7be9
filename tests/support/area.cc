/*
 * Builds small file trees on disk, reads them back, and judges what a run did to lists and logs.
 * lay_out_area writes a map of paths to contents and snapshot turns a tree into the same kind of
 * map, so the state before and after a run can be compared as plain maps. lines_lost works on the
 * split lines of texts instead, and check_appended_log walks the raw bytes of a log with the
 * record predicates, which share one fixed pattern. Apart from ScratchDir, which owns its
 * directory, nothing here keeps state between calls.
 */
#include "support/area.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <unordered_map>

#include "fuzz/fuzz_common.h"
#include "support/temp_dir.h"

namespace veskorn::testing {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  // mkdtemp replaces the X's in place, so the template must be a writable string, and it holds the
  // real path only after success.
  std::string tmpl = "/dev/shm/veskorn-area-XXXXXX";
  if (::mkdtemp(tmpl.data()) != nullptr) {
    path_ = tmpl;
  } else {
    fallback_ = std::make_unique<TempDir>();
    path_ = fallback_->path();
  }
}

ScratchDir::~ScratchDir() {
  // With a fallback the TempDir owns the directory. The error_code overload keeps a failed removal
  // from throwing out of the destructor.
  if (!fallback_) {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
}

void lay_out_area(const std::string& root, const AreaFiles& files, char root_mark) {
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root);
  for (const auto& [name, content] : files) {
    std::string path = root + "/" + name;
    // A directory entry's content is ignored.
    if (!name.empty() && name.back() == '/') {
      fs::create_directories(path);
      continue;
    }
    fs::create_directories(fs::path(path).parent_path());
    // The zero mark turns substitution off, so zero bytes in a content are written as they are.
    // With root "/dev/shm/a" and mark '@', "@/x" becomes "/dev/shm/a/x".
    if (root_mark == '\0') {
      write_file(path, content);
      continue;
    }
    std::string text;
    for (char c : content) {
      if (c == root_mark) {
        text += root;
      } else {
        text += c;
      }
    }
    write_file(path, text);
  }
}

AreaFiles snapshot(const std::string& root) {
  AreaFiles out;
  std::error_code ec;
  // An error ends the walk without throwing: a missing root gives an empty map.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Cuts the root and one slash, so `root` must not end in a slash: "/tmp/a/b/c" under "/tmp/a"
    // gives "b/c".
    std::string rel = it->path().string().substr(root.size() + 1);
    // Links must be tested first, because is_directory and is_regular_file follow them.
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel + "/"] = "";
    } else if (it->is_regular_file()) {
      out[rel] = read_file(it->path().string());
    } else {
      out[rel] = "(special)";
    }
  }
  return out;
}

std::vector<std::string> text_lines(const std::string& text) { return fuzzing::reference_lines(text); }

std::vector<std::string> corpus_dirs() {
  namespace fs = std::filesystem;
  std::vector<std::string> dirs;
  for (const fs::path& shared : {fs::path(VESKORN_SOURCE_DIR) / ".." / "shared", fs::path("/work/shared")}) {
    for (const char* name : {"corpus", "corpus2"}) {
      std::error_code ec;
      // canonical fails on a missing folder and resolves links and "..", so a folder reached from
      // both places compares equal below and is listed once.
      const fs::path dir = fs::canonical(shared / name, ec);
      if (ec || !fs::is_directory(dir)) continue;
      if (std::find(dirs.begin(), dirs.end(), dir.string()) == dirs.end()) dirs.push_back(dir.string());
    }
  }
  if (dirs.empty()) dirs.push_back(std::string(VESKORN_SOURCE_DIR) + "/tests/data");
  return dirs;
}

std::vector<std::string> lines_lost(const std::vector<std::string>& original, const std::vector<std::string>& kept) {
  std::unordered_map<std::string, long> left;
  for (const std::string& text : kept) {
    for (std::string& line : text_lines(text)) ++left[std::move(line)];
  }
  std::vector<std::string> lost;
  for (const std::string& line : original) {
    auto it = left.find(line);
    // Each match uses up one kept copy: an original of a, a, b against a kept a, b loses one a.
    if (it == left.end() || it->second == 0) {
      lost.push_back(line);
    } else {
      --it->second;
    }
  }
  return lost;
}

namespace {

// The fixed start of every record: prefix, time text, gap, date text, tag.
// 'P' is the first prefix character (" " or "!"), 'd' a digit.
constexpr std::string_view kRecordStart = "P dd:dd:dd dd-dd-dddd VESK ";

// The caller must keep `n` within both `text` and kRecordStart, as neither index is checked here.
bool fits_start(const std::string& text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char want = kRecordStart[i];
    char c = text[i];
    if (want == 'P') {
      if (c != ' ' && c != '!') return false;
    } else if (want == 'd') {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    } else if (c != want) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_log_record(const std::string& line) {
  // The start is 27 characters long and something must follow it, so the shortest record has 28.
  return line.size() > kRecordStart.size() && fits_start(line, kRecordStart.size());
}

bool is_log_separator(const std::string& line) { return line.empty() || line == " "; }

bool is_record_start(const std::string& text) {
  if (text.empty()) return false;
  // Text longer than the start is judged by its first 27 characters alone, so a whole record
  // passes too.
  return fits_start(text, std::min(text.size(), kRecordStart.size()));
}

std::string check_appended_log(const std::string& appended) {
  int irregular = 0;
  size_t i = 0;
  while (i < appended.size()) {
    size_t end = appended.find("\r\n", i);
    bool whole = end != std::string::npos;
    std::string line = appended.substr(i, whole ? end - i : std::string::npos);
    i = whole ? end + 2 : appended.size();
    if (whole && (is_log_record(line) || is_log_separator(line))) continue;
    // One irregular line is allowed in the whole part, wherever it stands; an unended last line
    // counts as one even if its record is complete.
    if (++irregular > 1) return "more than one cut record: \"" + line + "\"";
    if (!whole) {
      // The line end itself may be cut after its carriage return.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!is_record_start(line) && !is_log_separator(line)) return "a cut line that is no record: \"" + line + "\"";
      continue;
    }
    // A cut record followed by the whole record of the retry.
    bool found = false;
    // Tries each split into two non-empty pieces. "! 12:" followed directly by a whole record is
    // found at cut 5.
    for (size_t cut = 1; cut < line.size() && !found; ++cut) {
      found = is_record_start(line.substr(0, cut)) && is_log_record(line.substr(cut));
    }
    if (!found) return "a line that is no record: \"" + line + "\"";
  }
  // The loop checks just the start of a record, so an end mark further along would pass it.
  if (appended.find('\x1a') != std::string::npos) return "an end mark in the appended records";
  return "";
}

std::string before_end_mark(const std::string& original) {
  size_t mark = original.find('\x1a');
  return mark == std::string::npos ? original : original.substr(0, mark);
}

}  // namespace veskorn::testing
