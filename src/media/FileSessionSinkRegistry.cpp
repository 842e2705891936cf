// Registry of live film sinks by number.
#include "media/FileSessionSinkRegistry.h"

#include <map>
#include <mutex>

#include "media/FileSessionSink.h"

namespace {

struct Registry {
  std::mutex mutex;
  std::map<long, CFileSessionSink*> sinks;
  long nNextId = 1;
};

Registry& TheRegistry() {
  static Registry* r = new Registry();  // lives to the very end: sinks may outlive statics
  return *r;
}

}  // namespace

long CFileSessionSinkRegistry::Register(CFileSessionSink* pSink) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.mutex);
  const long id = r.nNextId++;
  r.sinks[id] = pSink;
  return id;
}

void CFileSessionSinkRegistry::Unregister(long nId) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.mutex);
  r.sinks.erase(nId);
}

CFileSessionSink* CFileSessionSinkRegistry::Acquire(long nId) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.mutex);
  auto it = r.sinks.find(nId);
  if (it == r.sinks.end()) return nullptr;
  // A sink whose last reference is going unregisters in its destructor, which waits for this
  // lock; until then its memory is valid, and TryAddRef refuses a count that reached 0.
  return it->second->TryAddRef() ? it->second : nullptr;
}

size_t CFileSessionSinkRegistry::Count() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.mutex);
  return r.sinks.size();
}
