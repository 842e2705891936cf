// Registry of live film sinks by number: the demuxer URL carries a sink's number, never its
// address, and an open takes its reference on the sink only through this table.
#pragma once

#include <cstddef>

class CFileSessionSink;

class CFileSessionSinkRegistry {
 public:
  // A new number (1, 2, ...; never reused in a process) for the sink.
  static long Register(CFileSessionSink* pSink);
  // Forgets the number; later look-ups of it fail. Unknown numbers are ignored.
  static void Unregister(long nId);
  // The sink registered under the number with one reference taken for the caller (who
  // releases it), or null when no live sink has that number.
  static CFileSessionSink* Acquire(long nId);
  static size_t Count();
};
