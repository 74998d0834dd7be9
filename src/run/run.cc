#include "run/run.h"

namespace veskorn {

int run_program(Env&, int, char**) { return 0; }
int run_program(int argc, char** argv) { return run_program(real_env(), argc, argv); }

}  // namespace veskorn
