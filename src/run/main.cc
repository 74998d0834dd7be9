#include <signal.h>

#include "run/run.h"

int main(int argc, char** argv) {
  // A write past the file-size limit fails with EFBIG (a full disk, 61)
  // instead of killing the run; a standard error whose reader has gone fails
  // with EPIPE instead of killing it.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  // The break of a lease on a list is read from the lease itself when it
  // matters, never taken as an event: its signal must not end the run.
  ::signal(SIGIO, SIG_IGN);
  return veskorn::run_program(argc, argv);
}
