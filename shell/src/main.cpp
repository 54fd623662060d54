/*
 * Hands the arguments to the shell's start-up, then returns zero.
 */
#include "startup.hpp"

int main(int argc, char** argv) {
  vz::shell::bin_main(argc, argv);
  return 0;
}
