/*
 * Prints a formatted failure message on standard error, after flushing standard output, and exits
 * with status 255.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "run/run.h"

namespace quon {

void fatal_exit(const char* format, ...) {
  std::fflush(stdout);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
  std::exit(255);
}

}  // namespace quon
