/*
 * Filters diagnostics by one process-wide level, while Sayf skips that test. Both share a flag for
 * a status line on screen: the call that swaps it to false writes the newline, so concurrent
 * callers end the line once.
 */
#include "port/PortLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace port {
namespace {
std::atomic<int> g_level{kLogDebug};
std::atomic<bool> g_statusLineShown{false};
}  // namespace

void SetLogLevel(int level) { g_level.store(level < kLogError ? kLogError : level > kLogDebug ? kLogDebug : level); }

int GetLogLevel() { return g_level.load(std::memory_order_relaxed); }

void SetCommandLogLevel(int verbosity) {
  if (const char* env = std::getenv("VEXO_LOG_LEVEL")) {
    char* end = nullptr;
    const long v = std::strtol(env, &end, 10);
    // The whole text must parse: "2" wins over verbosity, while "2x" or an empty value falls
    // through to it.
    if (*env && !*end) {
      SetLogLevel(static_cast<int>(v));
      return;
    }
  }
  SetLogLevel(kLogWarning + verbosity);
}

void Logf(int level, const char* format, ...) {
  if (!LogEnabled(level)) return;
  va_list ap;
  va_start(ap, format);
  if (g_statusLineShown.exchange(false)) std::fputc('\n', stderr);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
}

void Sayf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  if (g_statusLineShown.exchange(false)) std::fputc('\n', stderr);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
}

void SetStatusLineShown(bool shown) { g_statusLineShown.store(shown); }

}  // namespace port
