// The table of a replay program: each fuzz target compiled into the program registers its entry
// point under its name, and the driver runs the one named on its command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace vexo_fuzz {

using Entry = int (*)(const uint8_t* data, size_t size);

// Built on first use, so registrations from any source's static initialisers find it.
inline std::map<std::string, Entry>& Entries() {
  static std::map<std::string, Entry> entries;
  return entries;
}

struct Registration {
  Registration(const char* name, Entry entry) { Entries()[name] = entry; }
};

}  // namespace vexo_fuzz
