// Self-checks of a structure's redundant state: in debug and sanitizer builds (VEXO_INVARIANTS)
// a structure checks itself after every change; in release builds the checks compile to nothing.
#pragma once

#include <type_traits>

// A broken invariant: one line on standard error with the condition's text, where it is, and the
// structure's figures (printf-style), then the process stops.
[[noreturn]] void PortInvariantFail(const char* cond, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Runs the object's CheckInvariant() when the enclosing scope ends, on every return path.
template <class T>
class CPortInvariantGuard {
 public:
  explicit CPortInvariantGuard(const T& obj) : m_obj(obj) {}
  ~CPortInvariantGuard() { m_obj.CheckInvariant(); }
  CPortInvariantGuard(const CPortInvariantGuard&) = delete;
  CPortInvariantGuard& operator=(const CPortInvariantGuard&) = delete;

 private:
  const T& m_obj;
};

#define PORT_INVARIANT_CAT2(a, b) a##b
#define PORT_INVARIANT_CAT(a, b) PORT_INVARIANT_CAT2(a, b)

#ifdef VEXO_INVARIANTS
// PORT_INVARIANT(cond, "fmt", figures...): the condition must hold.
#define PORT_INVARIANT(cond, ...) \
  ((cond) ? static_cast<void>(0) : PortInvariantFail(#cond, __FILE__, __LINE__, __VA_ARGS__))
// At the top of a member that changes the object's state: the object is checked when it returns.
#define PORT_CHECK_INVARIANT_ON_EXIT(obj)                                                 \
  const CPortInvariantGuard<std::remove_cv_t<std::remove_reference_t<decltype(obj)>>> \
      PORT_INVARIANT_CAT(portInvariantGuard_, __LINE__)(obj)
// A check (a call of one part of a structure's self-check) made only in checking builds.
#define PORT_INVARIANT_RUN(call) (call)
#else
#define PORT_INVARIANT(cond, ...) static_cast<void>(0)
#define PORT_CHECK_INVARIANT_ON_EXIT(obj) static_cast<void>(0)
#define PORT_INVARIANT_RUN(call) static_cast<void>(0)
#endif
