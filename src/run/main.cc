#include "run/run.h"

int main(int argc, char** argv) { return veskorn::run_program(argc, argv); }
