/*
 * Writes the failed condition and its place to stderr, then aborts the process.
 */
#include "udx/UdxAssert.h"

#include <cstdio>
#include <cstdlib>

void UdxAssertFail(const char* cond, const char* file, int line) {
  std::fprintf(stderr, "udx: assertion \"%s\" failed at %s:%d\n", cond, file, line);
  std::fflush(stderr);
  std::abort();
}
