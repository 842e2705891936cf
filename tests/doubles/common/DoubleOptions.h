// Command-line handling the double programs share: "--name [value]" arguments walked one at a
// time with their error lines, the fault switches every server double takes, the rule that
// doubles listen on loopback addresses only, and strict number and address readers.
#pragma once

#include <netinet/in.h>
#include <signal.h>

#include <cstdint>
#include <string>

#include "doubles/common/DoubleServer.h"

namespace vexo_double {

// Walks argv from argv[1]. Every error line starts with the program's name.
class DoubleArgs {
 public:
  DoubleArgs(const char* program, int argc, char** argv);

  // Moves to the next argument; false when none is left.
  bool Next();
  const std::string& Name() const { return m_name; }
  bool Is(const char* name) const { return m_name == name; }
  // The value after the current argument. When there is none, prints "<program>: <name> needs a
  // value" and exits with status 2.
  std::string Value();
  // The value as an unsigned decimal number, read as strtoul reads it (no checks: 0 for text
  // that is no number).
  uint32_t Number();
  // Prints "<program>: unknown argument <name>"; returns the status 2 to exit with.
  int Unknown() const;
  // Prints "<program>: <text>"; returns the status 2 to exit with.
  int Fail(const std::string& text) const;
  const char* Program() const { return m_program; }

 private:
  const char* m_program;
  int m_argc;
  char** m_argv;
  int m_index = 0;
  std::string m_name;
};

// The fault switches: --drop-udp, --refuse-tcp, --refuse-fallback (only where the double has a
// fallback listener), --garble and --silent.
struct FaultSwitches {
  bool dropUdp = false;
  bool refuseTcp = false;
  bool refuseFallback = false;
  bool garble = false;
  bool silent = false;

  // Takes the current argument when it is one of the switches.
  bool Take(const DoubleArgs& args, bool withFallback);
  // Before Start: the datagram and answer switches.
  void ApplyBeforeStart(CDoubleServer& server) const {
    server.m_bDropUdp.store(dropUdp);
    server.m_bGarble.store(garble);
    server.m_bSilent.store(silent);
  }
  // After Start: the listener refusals (fallbackTag < 0: the double has no fallback listener).
  void ApplyAfterStart(CDoubleServer& server, int mainTag, int fallbackTag) const {
    server.SetTcpRefused(mainTag, refuseTcp);
    if (fallbackTag >= 0) server.SetTcpRefused(fallbackTag, refuseFallback);
  }
};

// True for a dotted 127.x.y.z address; otherwise prints "<program>: --ip must be a 127.x.y.z
// address" and answers false.
bool RequireLoopbackIp(const DoubleArgs& args, const std::string& ip);

// Strict readers for options that are checked: the whole text must be the number, in range.
bool ParseUnsignedText(const char* text, uint64_t max, uint64_t& out);
bool ParseDoubleText(const char* text, double min, double max, double& out);
// "a.b.c.d:port" into an address; false when malformed.
bool ParseHostPort(const std::string& text, sockaddr_in& out);

// SIGINT and SIGTERM, blocked from construction on in this thread and in every thread it starts
// later, and taken synchronously: a double's main thread waits for them here.
class StopSignals {
 public:
  StopSignals();
  // Waits until one arrives.
  void Wait();
  // Waits at most ms milliseconds; true when one arrived.
  bool WaitFor(int64_t ms);

 private:
  sigset_t m_set;
};

}  // namespace vexo_double
