// The files a configuration names, found before the steps that open them:
// to see that the log is none of the lists, and which lists are configured
// twice.
#pragma once

#include <string>
#include <vector>

#include "files/env.h"
#include "files/paths.h"
#include "run/services/config.h"

namespace veskorn {

// The configured lists' names (base and ".DIR"), the master lists first.
std::vector<std::string> configured_lists(const RunConfig& config);

// The file a configured name leads to, if it can be found: false when it
// cannot. Found as its open will find it: through no link that others could
// have planted, so that what lies behind such a link changes no answer.
bool find_configured_file(Env& env, Paths& paths, const std::string& name, FileInfo* out);

}  // namespace veskorn
