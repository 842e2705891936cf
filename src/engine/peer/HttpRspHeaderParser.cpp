/*
 * Finds where an answer's or part's header ends, splits it into a status and a map of fields, and
 * answers queries from that map. IsHttpHeaderComplete gives the length that ParseBuffer needs;
 * ParseBuffer drops the previous result first, and the getters read what the last parse stored.
 * The boundaries from SetKnownBoundry survive a Reset and serve only the search for the end.
 */
#include "engine/peer/HttpRspHeaderParser.h"

#include <algorithm>
#include <cstring>

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// A decimal number of at most 18 digits at s[i]; i moves past it. False without a digit.
bool ReadNumber(const std::string& s, size_t& i, uint64_t& out) {
  const size_t from = i;
  out = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    // A 19th digit fails the whole number; it is not cut short.
    if (i - from >= 18) return false;  // 18 digits stay below 2^63
    out = out * 10 + static_cast<uint64_t>(s[i] - '0');
    ++i;
  }
  return i > from;
}

// The data needs no closing zero. A needle longer than the data gives -1, as the loop never
// starts.
long FindBytes(const uint8_t* hay, size_t len, const char* needle) {
  const size_t n = std::strlen(needle);
  for (size_t i = 0; i + n <= len; ++i)
    if (std::memcmp(hay + i, needle, n) == 0) return static_cast<long>(i);
  return -1;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void CHttpRspHeaderParser::Reset() {
  m_nStatus = 0;
  m_bFullHeader = false;
  m_strVersion.clear();
  m_strReason.clear();
  m_mapFields.clear();
  m_nHeaderLen = 0;
}

void CHttpRspHeaderParser::SetKnownBoundry(const std::string& current, const std::string& next) {
  m_strBoundary = current;
  m_strNextBoundary = next;
}

long CHttpRspHeaderParser::IsHttpHeaderComplete(const uint8_t* data, size_t len) const {
  if (!data || len < 8) return kIncomplete;
  const size_t window = len < kMaxHeaderLen ? len : kMaxHeaderLen;
  // The whole CR LF CR LF must lie inside the window, so a returned length never exceeds
  // kMaxHeaderLen.
  const long at = FindBytes(data, window, "\r\n\r\n");
  if (at >= 0) return at + 4;
  // Tried only once no empty line was found, so the regular ending wins.
  if (const size_t end = RangeLinePartEnd(data, window); end > 0) return static_cast<long>(end);
  return len >= kMaxHeaderLen ? kTooLong : kIncomplete;
}

size_t CHttpRspHeaderParser::RangeLinePartEnd(const uint8_t* data, size_t len) const {
  const std::string& b = m_strNextBoundary;
  if (b.empty()) return 0;
  // With a 20-byte boundary the first 30 bytes are searched: it may start at offset 10 at the
  // latest.
  const long at = FindBytes(data, std::min(len, b.size() + kBoundaryLead), b.c_str());
  if (at < 0) return 0;
  const size_t from = static_cast<size_t>(at) + b.size();
  // Matched with this exact spelling, case included, unlike the lookups in GetAttrValue.
  const long range = FindBytes(data + from, len - from, kPartRangeField);
  if (range < 0) return 0;
  const size_t line = from + static_cast<size_t>(range);
  const long eol = FindBytes(data + line, std::min(len - line, kRangeLineMax), "\r\n");
  if (eol < 0) return 0;
  const size_t end = line + static_cast<size_t>(eol) + 2;
  // Two more bytes tell this form from a header whose empty line has not arrived yet (that one
  // ends at the first CR LF CR LF).
  return len >= end + 2 ? end : 0;
}

size_t CHttpRspHeaderParser::ParseBuffer(const uint8_t* data, size_t len, size_t headerLen) {
  Reset();
  if (!data || headerLen == 0 || headerLen > len) return 0;
  const std::string text(reinterpret_cast<const char*>(data), headerLen);
  m_nHeaderLen = headerLen;
  size_t lines = 0;
  const long http = FindBytes(data, headerLen < 80 ? headerLen : 80, "HTTP/");
  if (http < 0) {
    // A part header of a multipart answer: no status line.
    m_nStatus = 206;
    m_strVersion = "1.1";
  } else {
    const size_t start = static_cast<size_t>(http);
    const size_t eol = text.find("\r\n", start);
    if (eol == std::string::npos) return 0;
    const size_t sp = text.find(' ', start);
    // "HTTP/1.1 200 OK" has its blank at start + 8, which gives version "1.1". The version needs
    // at least two characters, so "HTTP/2 200" is refused.
    if (sp == std::string::npos || sp >= eol || sp <= start + 6) return 0;
    m_strVersion = text.substr(start + 5, sp - start - 5);
    size_t i = sp + 1;
    uint64_t status = 0;
    // The status must be followed by a blank or the end of the line; "200x" is refused.
    if (!ReadNumber(text, i, status) || status < 100 || status > 999 || (i < eol && text[i] != ' ')) return 0;
    m_nStatus = static_cast<int>(status);
    // The reason is cut to 50 bytes.
    m_strReason = i < eol ? text.substr(i + 1, eol - i - 1 < 50 ? eol - i - 1 : 50) : std::string();
    m_bFullHeader = true;
    lines = eol + 2;
  }
  while (lines < text.size()) {
    size_t eol = text.find("\r\n", lines);
    // A last line without CR LF runs to the end of the text, and the step below then ends the
    // loop.
    if (eol == std::string::npos) eol = text.size();
    const size_t colon = text.find(':', lines);
    // The first colon splits the line, so a value may hold more of them. A line without one, such
    // as a part's boundary line, is skipped; the colon found may belong to a later line, hence the
    // check against eol.
    if (colon != std::string::npos && colon < eol) {
      const std::string name = Lower(Trim(text.substr(lines, colon - lines)));
      if (!name.empty()) m_mapFields[name] = Trim(text.substr(colon + 1, eol - colon - 1));
    }
    lines = eol + 2;
  }
  return headerLen;
}

std::string CHttpRspHeaderParser::GetAttrValue(const std::string& name) const {
  auto it = m_mapFields.find(Lower(name));
  return it == m_mapFields.end() ? std::string() : it->second;
}

std::string CHttpRspHeaderParser::GetBoundryValue() const {
  const std::string type = GetAttrValue("Content-Type");
  const size_t at = Lower(type).find("boundary=");
  if (at == std::string::npos) return std::string();
  // Lower keeps the length, so the offset also fits the original text, whose case the boundary
  // must keep. 9 is the length of "boundary=".
  std::string b = type.substr(at + 9);
  const size_t semi = b.find(';');
  if (semi != std::string::npos) b = b.substr(0, semi);
  b = Trim(b);
  if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
  return b;
}

uint64_t CHttpRspHeaderParser::GetContentLength() const {
  const std::string v = GetAttrValue("Content-Length");
  size_t i = 0;
  uint64_t n = 0;
  // The number must fill the whole value: "12a" counts as 0.
  return ReadNumber(v, i, n) && i == v.size() ? n : 0;
}

// "bytes 100-199/1000" gives start 100, end 199, total 1000 and returns 100. After a return of 0
// the outputs may be partly filled, so test the result before using them.
uint64_t CHttpRspHeaderParser::GetContentRange(uint64_t& start, uint64_t& end, uint64_t& total) const {
  start = end = total = 0;
  std::string v = GetAttrValue("Content-Range");
  if (v.empty()) {
    total = GetContentLength();
    if (total == 0) return 0;
    end = total - 1;
    return total;
  }
  // A value that starts with a digit has no unit word; otherwise everything up to the first blank
  // is dropped.
  if (v[0] < '0' || v[0] > '9') {
    const size_t blank = v.find(' ');
    if (blank == std::string::npos) return 0;
    v = Trim(v.substr(blank + 1));
  }
  size_t i = 0;
  if (!ReadNumber(v, i, start) || i >= v.size() || v[i] != '-') return 0;
  ++i;
  if (!ReadNumber(v, i, end) || i >= v.size() || v[i] != '/') return 0;
  ++i;
  if (i < v.size() && v[i] == '*') total = 0;
  else if (!ReadNumber(v, i, total)) return 0;
  if (end < start) return 0;
  return end - start + 1;  // both below 10^18: no overflow
}

std::string CHttpRspHeaderParser::GetVEXOSecret(Transform transform) const {
  const std::string w = GetAttrValue("Warning");
  const size_t at = w.find("VE");
  // Requires all 8 digits to be there, which keeps the indexes below (at most at + 9) inside the
  // string.
  if (at == std::string::npos || at + 2 + 8 > w.size()) return std::string();
  uint8_t bytes[4];
  for (int k = 0; k < 4; ++k) {
    const int hi = HexDigit(w[at + 2 + 2 * k]), lo = HexDigit(w[at + 3 + 2 * k]);
    if (hi < 0 || lo < 0) return std::string();
    bytes[k] = static_cast<uint8_t>(hi * 16 + lo);
  }
  // Without a transform "VE0A1b2C3d" comes back as "0a1b2c3d".
  if (transform) transform(bytes, 4);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool CHttpRspHeaderParser::IsHaveMultiPart() const {
  return Lower(GetAttrValue("Content-Type")).find("multipart") != std::string::npos;
}

// The value must be exactly "keep-alive", in any case. A missing field gives false, whatever the
// HTTP version.
bool CHttpRspHeaderParser::IsConnectionKeepAlive() const { return Lower(GetAttrValue("Connection")) == "keep-alive"; }

std::string CHttpRspHeaderParser::GetLastModify() const { return GetAttrValue("Last-Modified"); }
