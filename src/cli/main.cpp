/*
 * Passes the arguments to jflat::run and exits with its result.
 */
#include "cli/options.h"

int main(int argc, char** argv) { return jflat::run(argc, argv); }
