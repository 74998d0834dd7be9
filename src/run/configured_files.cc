#include "run/configured_files.h"

#include "files/run_error.h"
#include "files/safe_path.h"

namespace veskorn {

std::vector<std::string> configured_lists(const RunConfig& config) {
  std::vector<std::string> names;
  for (const auto* table : {&config.master_paths, &config.fms_paths}) {
    for (const std::string& base : *table) names.push_back(base + ".DIR");
  }
  return names;
}

bool find_configured_file(Env& env, Paths& paths, const std::string& name, FileInfo* out) {
  try {
    Resolved r = paths.resolve(name, true);
    if (!r.exists) return false;
    Located at = locate_at(env, r.at->get(), r.stored, true);
    if (at.exists) *out = at.info;
    return at.exists;
  } catch (const RunError&) {
    return false;  // a name that cannot be found names no list; its own step will say why
  }
}

}  // namespace veskorn
