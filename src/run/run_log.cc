#include "run/run_log.h"

#include <cstdint>
#include <string>
#include <vector>

#include "files/run_error.h"
#include "files/safe_path.h"
#include "run/configured_files.h"

namespace veskorn {

namespace {

// A log that is one of the configured lists would get its records among
// the list's lines before anything could stop the run.
// Checked on the name before the log is opened, so that no other check
// speaks first, and on the file opened, so that a swap in between is seen.
void refuse_log_that_is_a_list(Env& env, Paths& paths, const RunConfig& config, const FileInfo& log) {
  for (const std::string& name : configured_lists(config)) {
    FileInfo list;
    if (find_configured_file(env, paths, name, &list) && same_file(list, log)) {
      raise_run_error_about(kPermissionDenied, config.log, Operation::kLogIsList, site(1105));
    }
  }
}

void write_log_header(ActivityLog& log, const RunConfig& config) {
  log.record(false, {" VESK Begun."});
  auto paths = [&](const char* label, const std::vector<std::string>& table) {
    for (size_t i = 0; i < table.size(); ++i) {
      log.record(false, {label, static_cast<std::int64_t>(i + 1), " = ", table[i]});
    }
  };
  paths(" VESK Master DIR path", config.master_paths);
  paths(" VESK FMS DIR path", config.fms_paths);
  paths(" VESK Search path", config.search_paths);
  if (config.bad_list_mode == BadListMode::kOverwrite) log.record(false, {" VESK Bad file lists in Overwrite mode."});
  if (config.bad_list_mode == BadListMode::kAppend) log.record(false, {" VESK Bad file lists in Append mode."});
  log.separator(true);
}

}  // namespace

void start_log(ActivityLog& log, Env& env, Paths& paths, TextFiles& files, const RunConfig& config,
               const FileInfo& configuration) {
  if (config.log.empty()) return;
  try {
    FileInfo named;
    if (find_configured_file(env, paths, config.log, &named)) refuse_log_that_is_a_list(env, paths, config, named);
    log.open(config.log, configuration);
    refuse_log_that_is_a_list(env, paths, config, files.opened_info(kLogFile));
  } catch (RunError& e) {
    e.file = kLogFile;  // no record of the stop may go into a file that is a list
    throw;
  }
  write_log_header(log, config);
}

}  // namespace veskorn
