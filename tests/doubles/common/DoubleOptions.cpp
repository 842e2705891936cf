/*
 * Turns a double's command line into checked settings and lets its main thread wait for a stop
 * signal. A caller loops on Next, tests the name with Is or FaultSwitches, and calls Value only
 * for options that carry one, because Value moves the same index Next uses. Bad usage is reported
 * on stderr with status 2, returned or used to exit. The Parse readers write their output only on
 * success, so a default survives a refusal.
 */
#include "doubles/common/DoubleOptions.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vexo_double {

DoubleArgs::DoubleArgs(const char* program, int argc, char** argv) : m_program(program), m_argc(argc), m_argv(argv) {}

bool DoubleArgs::Next() {
  if (m_index + 1 >= m_argc) return false;
  ++m_index;
  m_name = m_argv[m_index] ? m_argv[m_index] : "";
  return true;
}

std::string DoubleArgs::Value() {
  if (m_index + 1 >= m_argc || !m_argv[m_index + 1]) {
    std::fprintf(stderr, "%s: %s needs a value\n", m_program, m_name.c_str());
    std::exit(2);
  }
  return m_argv[++m_index];
}

uint32_t DoubleArgs::Number() { return static_cast<uint32_t>(std::strtoul(Value().c_str(), nullptr, 10)); }

int DoubleArgs::Unknown() const { return Fail("unknown argument " + m_name); }

int DoubleArgs::Fail(const std::string& text) const {
  std::fprintf(stderr, "%s: %s\n", m_program, text.c_str());
  return 2;
}

// Without a fallback listener --refuse-fallback is not taken, so the caller can report it like an
// unknown argument.
bool FaultSwitches::Take(const DoubleArgs& args, bool withFallback) {
  if (args.Is("--drop-udp")) dropUdp = true;
  else if (args.Is("--refuse-tcp")) refuseTcp = true;
  else if (withFallback && args.Is("--refuse-fallback")) refuseFallback = true;
  else if (args.Is("--garble")) garble = true;
  else if (args.Is("--silent")) silent = true;
  else return false;
  return true;
}

bool RequireLoopbackIp(const DoubleArgs& args, const std::string& ip) {
  in_addr a{};
  if (inet_pton(AF_INET, ip.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127) return true;
  args.Fail("--ip must be a 127.x.y.z address");
  return false;
}

bool ParseUnsignedText(const char* text, uint64_t max, uint64_t& out) {
  // strtoull would accept "-1" and wrap it to a huge value, so a leading sign is refused first.
  if (!text || !*text || *text == '-' || *text == '+') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would look
  // like a new one.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || v > max) return false;
  out = v;
  return true;
}

bool ParseDoubleText(const char* text, double min, double max, double& out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < min || v > max) return false;
  out = v;
  return true;
}

bool ParseHostPort(const std::string& text, sockaddr_in& out) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string host = text.substr(0, colon);
  uint64_t port = 0;
  if (!ParseUnsignedText(text.c_str() + colon + 1, 65535, port)) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return false;
  a.sin_port = htons(static_cast<uint16_t>(port));
  out = a;
  return true;
}

StopSignals::StopSignals() {
  sigemptyset(&m_set);
  sigaddset(&m_set, SIGINT);
  sigaddset(&m_set, SIGTERM);
  // Blocked signals stay pending until a wait collects them; unblocked, their default action would
  // end the process.
  pthread_sigmask(SIG_BLOCK, &m_set, nullptr);
}

void StopSignals::Wait() {
  int sig = 0;
  sigwait(&m_set, &sig);
}

bool StopSignals::WaitFor(int64_t ms) {
  if (ms < 0) ms = 0;
  // 1500 ms becomes 1 s and 500000000 ns.
  const timespec limit{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  for (;;) {
    if (sigtimedwait(&m_set, nullptr, &limit) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace vexo_double
