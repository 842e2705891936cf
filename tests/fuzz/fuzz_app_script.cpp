// The client's test scripts (vexo --script): any bytes either parse into known steps with their
// line numbers in order and arguments of the allowed count, or are refused with a line number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ScriptRunner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<vexo::ScriptStep> steps;
  std::string error;
  if (!vexo::ScriptRunner::parse(text, steps, error)) {
    if (error.empty() || error.find(": ") == std::string::npos) std::abort();
    return 0;
  }
  int last = 0;
  for (const vexo::ScriptStep& s : steps) {
    if (s.line <= last || s.command.empty() || s.args.size() > 4) std::abort();
    last = s.line;
  }
  return 0;
}
