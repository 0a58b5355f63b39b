/*
 * Hands the arguments to run_junflat, whose result becomes the exit status.
 */
#include "cli/junflat/run.h"

int main(int argc, char** argv) { return jflat::run_junflat(argc, argv); }
