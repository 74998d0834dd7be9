#include <signal.h>

#include "run/run.h"

int main(int argc, char** argv) {
  // A write past the file-size limit fails with EFBIG (a full disk, 61)
  // instead of killing the run; a standard error whose reader has gone fails
  // with EPIPE instead of killing it.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  return veskorn::run_program(argc, argv);
}
