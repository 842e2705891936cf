// CSTLIniFile: the engine's INI reader and writer (plain or enciphered files, texts in memory).
// The whole file lives in memory as a sorted map and is written back whole.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

class CSTLIniFile {
 public:
  CSTLIniFile() = default;
  virtual ~CSTLIniFile() = default;

  // Loads a file. Returns 1 when at least one key was loaded, else 0. When the file
  // cannot be opened the current content is kept; otherwise the map is emptied first.
  int do_open(const char* path, bool enciphered = false);
  // Empties the map and loads the lines of a text held in memory.
  int open_buffer(const char* text);
  int open_buffer(const char* text, size_t length);

  // Value of (section, key), or the default (empty when null) when the key is missing.
  std::string read(const char* section, const char* key, const char* def = nullptr) const;
  // Integer readers: the default when the key is missing. Out-of-range numbers saturate.
  int readInt(const char* section, const char* key, int def) const;
  bool readBool(const char* section, const char* key, bool def) const;
  int64_t readInt64(const char* section, const char* key, int64_t def) const;
  // As readInt, but a value outside [lo, hi] also gives the default.
  int readIntInRange(const char* section, const char* key, int def, int lo, int hi) const;

  // Sets a value. A null value removes the key; a null key as well removes the section
  // (returning the number of keys removed). Names or values holding a line break, and
  // keys holding '=', cannot be written back as one line and are refused (0).
  int setkey(const char* section, const char* key, const char* value);
  int setkey_int(const char* section, const char* key, int value);
  int setkey_int64(const char* section, const char* key, int64_t value);
  int delkey(const char* section, const char* key);
  int delsection(const char* section);

  // Writes the file. With safe set the content goes to "<path>.new" first, which then
  // replaces the path in one rename; when the temporary file cannot be written the path
  // is written directly. Returns 1 on success, 0 on failure.
  int Write2File(const char* path, bool safe);
  // Truncates the file and writes every section. 1, or 0 when it cannot be written.
  int do_Write2File(const char* path);

  int GetInvalidLineCount() const { return m_nInvalidLines; }
  bool IsModified() const { return m_bModified; }
  size_t GetKeyCount() const { return m_mapValues.size(); }

  // The parser of one line (exposed for tests); keeps the current section.
  void analyzeini(const std::string& line, std::string& curSection, bool& haveSection);

 private:
  using Key = std::pair<std::string, std::string>;  // (section, key), names case-sensitive
  const std::string* find(const char* section, const char* key) const;

  std::map<Key, std::string> m_mapValues;
  int m_nInvalidLines = 0;
  bool m_bModified = false;
};
