// Fuzz target: the INI line parser over texts in memory and over files (plain and
// enciphered), then a write and a re-read of whatever was loaded.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/core/STLIniFile.h"
#include "engine/core/StrategyInfo.h"

namespace {

// The folder of the file inputs: made on first use, removed with what it holds when the
// program ends.
class CScratchDir {
 public:
  ~CScratchDir() {
    std::error_code ec;
    if (!m_strPath.empty()) std::filesystem::remove_all(m_strPath, ec);
  }
  // A path in the folder; "" when no folder could be made.
  std::string File(const char* name) {
    if (m_strPath.empty()) {
      char tmpl[] = "/tmp/vexo_fuzz_ini_XXXXXX";
      if (!mkdtemp(tmpl)) return "";
      m_strPath = tmpl;
    }
    return m_strPath + "/" + name;
  }

 private:
  std::string m_strPath;
};

CScratchDir g_scratch;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  CSTLIniFile ini;
  ini.open_buffer(text, size);
  (void)ini.readInt("net", "bindport", 0);
  (void)ini.readInt64("SYSTEM", "inst", 0);
  STRATEGY_INFO s;
  ReadStrategyInfo(ini, s);

  // Files are slow (each write is synced): one input in 64 takes the file path.
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  if ((h & 63u) != 0) return 0;

  const std::string in = g_scratch.File("in.ini");
  if (in.empty()) return 0;
  if (FILE* f = std::fopen(in.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  CSTLIniFile plain;
  plain.do_open(in.c_str(), false);
  CSTLIniFile enc;
  enc.do_open(in.c_str(), true);

  // Whatever loaded writes back and reloads to the same keys.
  const std::string out = g_scratch.File("out.ini");
  if (plain.Write2File(out.c_str(), true)) {
    CSTLIniFile back;
    back.do_open(out.c_str(), false);
    if (back.GetKeyCount() != plain.GetKeyCount()) std::abort();
  }
  return 0;
}
