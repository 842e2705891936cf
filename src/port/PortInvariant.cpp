// The stop of a broken invariant: the condition, the place and the structure's figures.
#include "port/PortInvariant.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void PortInvariantFail(const char* cond, const char* file, int line, const char* fmt, ...) {
  char figures[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(figures, sizeof figures, fmt, ap);
  va_end(ap);
  std::fprintf(stderr, "invariant \"%s\" broken at %s:%d (%s)\n", cond, file, line, figures);
  std::fflush(stderr);
  std::abort();
}
