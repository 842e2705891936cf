// One end of a benchmark transfer over one of the stacks compared (vexo reliable UDP, UDT4,
// kernel TCP): the sender pushes the pattern on N connections for a given time, the receiver
// checks every byte and reports what arrived intact and over how long.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

struct BenchOptions {
  std::string stack;   // vexo, udt, tcp
  std::string role;    // send, recv
  sockaddr_in bind{};  // recv: where to listen; send: local address (port 0)
  sockaddr_in peer{};  // send: where to connect
  int streams = 1;
  double seconds = 5;      // send: how long to send
  std::string congestion;  // tcp: cubic, bbr
  int window = 0;          // vexo: per-stream send window in packets (0: the stack's default)
  int method = -1;         // vexo: congestion control method of the streams (-1: the default, 0)
};

struct BenchResult {
  uint64_t bytes = 0;  // pattern bytes received intact (receiver) or handed over (sender)
  double seconds = 0;  // first to last byte (receiver) or sending time (sender)
  bool ok = true;      // every byte checked equal
  int streams = 0;     // connections that ended
  int minRttMs = -1;   // vexo sender: the link's minimum round trip at the end
  int rttMs = -1;      // and its smoothed round trip
};

int RunVexo(const BenchOptions& o, BenchResult& r);
int RunUdt(const BenchOptions& o, BenchResult& r);
int RunTcp(const BenchOptions& o, BenchResult& r);
