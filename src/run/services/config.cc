/*
 * Turns the command tail into a configuration name, and the lines of the opened configuration into
 * a RunConfig. Each line is matched by its first three characters or as a whole word; paths add up
 * in their tables, while for the other settings a later line replaces an earlier one. Drive
 * mappings go straight into Paths instead. Lines that match nothing but look like mistakes are
 * noted with their number for a later warning, and bad values end the reading with a run error.
 */
#include "run/services/config.h"

#include <string_view>

#include "files/run_error.h"

namespace veskorn {

// Joins the arguments with single spaces, so an unquoted name with a space works: "MY" and
// "LIST.CFG" give "MY LIST.CFG". Outer spaces are trimmed, and a tail of nothing but spaces counts
// as no name.
std::string configuration_name(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  size_t first = text.find_first_not_of(' ');
  text = first == std::string::npos ? std::string() : text.substr(first);
  if (text.empty()) text = kDefaultConfiguration;
  size_t last = text.find_last_not_of(' ');
  text.erase(last + 1);
  first = text.find_first_not_of(' ');
  return text.substr(first);
}

namespace {

// The last length - n characters of a line; a negative count is run error 5.
std::string after(const std::string& line, size_t n) {
  // "LOG" alone has 3 characters and fails here with n = 4; "LOG=" passes and gives an empty name,
  // which means no log.
  if (line.size() < n) raise_run_error(kIllegalCall, site(801));
  return line.substr(n);
}

void add_path(std::vector<std::string>& table, std::string path) {
  // Checked before adding, so a table never holds more than kPathTableSize entries; each of the
  // three tables has its own count.
  if (table.size() == kPathTableSize) raise_run_error(kOutOfRange, site(802));
  table.push_back(std::move(path));
}

// A switch written out in full, trailing spaces allowed: "RESTORE   ", not "RESCAN".
bool is_switch(std::string_view line, std::string_view word) {
  // Only trailing spaces are forgiven: a leading space or "RESTORED" does not match, nor does a
  // line of spaces.
  size_t last = line.find_last_not_of(' ');
  return last != std::string_view::npos && line.substr(0, last + 1) == word;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// A line ignored that would count with its letters in upper case: a known
// key, or a switch written out in full.
bool is_miscased_key(std::string_view line) {
  // These keys count by three letters alone, so "quick note" is taken for a miscased QUI. LOSS=
  // and the two full-word switches need more than three letters and are tested below.
  static constexpr std::string_view kKeys[] = {"SAF", "QUI", "OVE", "APP", "MS=", "FM=", "DI=", "LOG", "DRV"};
  const std::string_view key = line.substr(0, 3);
  const std::string upper = ascii_upper(key);
  if (key.size() == 3 && upper != key) {
    for (std::string_view known : kKeys) {
      if (upper == known) return true;
    }
  }
  const std::string whole = ascii_upper(line);
  if (whole.starts_with("LOSS=") && !line.starts_with("LOSS=")) return true;
  return is_switch(whole, "RESTORE") || is_switch(whole, "HEADINGS");
}

// "LOSS=" and a whole number from 0 to 100 in digits, trailing spaces allowed.
int loss_limit(std::string_view value) {
  // Without a digit left after trimming, as in "LOSS=", the value is refused; a leading space is
  // refused too, but "007" gives 7.
  const size_t last = value.find_last_not_of(' ');
  value = value.substr(0, last == std::string_view::npos ? 0 : last + 1);
  int limit = 0;
  bool fits = !value.empty();
  for (char c : value) {
    if (c < '0' || c > '9') {
      fits = false;
      break;
    }
    limit = limit * 10 + (c - '0');
    // Stopping at the first value over 100 also keeps a long row of digits from overflowing the
    // int.
    if (limit > 100) {
      fits = false;
      break;
    }
  }
  if (!fits) raise_run_error_about(kIllegalCall, "", "LOSS= takes a whole number from 0 to 100", site(805));
  return limit;
}

void map_drive(Paths& paths, const std::string& value) {
  // The length is tested first, so that both characters exist when read. "C:/dos" maps C to
  // "/dos"; "C:" with no directory is a different error.
  if (value.size() < 2 || !is_ascii_letter(value[0]) || value[1] != ':') raise_run_error(kDeviceUnavailable, site(803));
  if (value.size() == 2) raise_run_error(kPathNotFound, site(804));
  paths.map_drive(value[0], value.substr(2));
}

// A line of spaces only is as good as an empty one.
bool is_blank(std::string_view line) { return line.find_first_not_of(' ') == std::string_view::npos; }

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

// File 1 must already be open. An error raised on the way returns no configuration at all, but
// drives mapped by earlier lines stay mapped in `paths`.
RunConfig read_configuration(TextFiles& files, Paths& paths) {
  using Why = RunConfig::Noted::Why;
  RunConfig config;
  std::int64_t number = 0;
  while (!files.at_end(1)) {
    std::string line = files.read_line(1);
    // Counted before comments are skipped, so a noted number is the line's place in the file.
    ++number;
    if (!line.empty() && line[0] == '\'') continue;
    std::string_view key = std::string_view(line).substr(0, 3);
    if (key == "SAF") {
      config.safe_mode = true;
    } else if (key == "QUI") {
      config.quiet_mode = true;
    } else if (key == "OVE") {
      config.bad_list_mode = BadListMode::kOverwrite;
    } else if (key == "APP") {
      config.bad_list_mode = BadListMode::kAppend;
    } else if (key == "MS=") {
      add_path(config.master_paths, line.substr(3));
    } else if (key == "FM=") {
      add_path(config.fms_paths, line.substr(3));
    } else if (key == "DI=") {
      add_path(config.search_paths, line.substr(3));
    } else if (key == "LOG") {
      config.log = after(line, 4);
      // The fourth character is dropped whatever it is: "LOGS=X" logs to "=X", and the line is
      // noted. after() has already refused a shorter line, so line[3] exists.
      if (line[3] != '=' && line[3] != ' ') config.noted.push_back({Why::kLogFourth, number, line});
    } else if (key == "LOS" && std::string_view(line).substr(3, 2) == "S=") {
      config.loss = loss_limit(std::string_view(line).substr(5));
    } else if (key == "DRV") {
      map_drive(paths, after(line, 4));
    } else if (is_switch(line, "RESTORE")) {
      config.restore = true;
    } else if (is_switch(line, "HEADINGS")) {
      config.headings = true;
    } else if (number == 1 && line.starts_with(kByteOrderMark)) {
      config.noted.push_back({Why::kByteOrderMark, number, line.substr(kByteOrderMark.size())});
    } else if (is_miscased_key(line)) {
      config.noted.push_back({Why::kMiscased, number, line});
    } else if (!is_blank(line)) {
      config.noted.push_back({Why::kUnknown, number, line});
    }
  }
  return config;
}

}  // namespace veskorn
