// CHttpRspHeaderParser: reads the header of an HTTP source's answer, or of one part of a
// multipart/byteranges answer: status, header fields, ranges, boundary and server token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class CHttpRspHeaderParser {
 public:
  // A header (or part header) must end within this many bytes; a longer one is refused.
  static constexpr size_t kMaxHeaderLen = 8192;
  // IsHttpHeaderComplete's answers besides a header length.
  static constexpr long kIncomplete = 0;
  static constexpr long kTooLong = -1;
  // Enciphers 4 bytes in place (the engine passes IDEA with the default key).
  using Transform = void (*)(uint8_t* bytes, int len);

  void Reset();
  // The boundary of the multipart answer being read and of the next one announced.
  void SetKnownBoundry(const std::string& current, const std::string& next);
  // The length of the header at the front of data (through its empty line): kIncomplete
  // while it may still end, kTooLong when no end lies within kMaxHeaderLen bytes. Under 8
  // bytes is incomplete. With a next boundary known, a part header without the empty line
  // also ends: the boundary within its length plus 10 bytes of the front, a "Content-range"
  // field after it, and that line's CR LF within 200 bytes of the field's name.
  long IsHttpHeaderComplete(const uint8_t* data, size_t len) const;
  // Parses the header of headerLen bytes at the front of data. A status line starting
  // "HTTP/" (found within the first 80 bytes) gives version, status and reason; a header
  // without one is a multipart part header (status 206, version "1.1"). 0 when a status
  // line is malformed, else headerLen.
  size_t ParseBuffer(const uint8_t* data, size_t len, size_t headerLen);

  int GetStatus() const { return m_nStatus; }
  const std::string& GetVersion() const { return m_strVersion; }
  const std::string& GetReason() const { return m_strReason; }
  bool IsFullHTTPHeader() const { return m_bFullHeader; }  // the header had a status line
  size_t GetHttpHeadLen() const { return m_nHeaderLen; }
  // A field's value (names match in any case; a later field replaces an earlier one).
  std::string GetAttrValue(const std::string& name) const;
  // The text after "boundary=" in Content-Type, up to ";" or the end ("" when none).
  std::string GetBoundryValue() const;
  // Content-Length (0 when absent or not a number).
  uint64_t GetContentLength() const;
  // Content-Range "bytes start-end/total" (the unit word optional, total "*" allowed as
  // unknown, 0). Without the field: start 0, end and total from Content-Length. Returns
  // end - start + 1; 0 when the field is unreadable, the end is 0 or lies before the start.
  uint64_t GetContentRange(uint64_t& start, uint64_t& end, uint64_t& total) const;
  // The server token: the 8 hexadecimal digits after the first "VE" in Warning, as 4
  // bytes run through the transform (when given) and written back as 8 lowercase digits
  // ("" when absent).
  std::string GetVEXOSecret(Transform transform) const;
  bool IsHaveMultiPart() const;
  bool IsConnectionKeepAlive() const;
  std::string GetLastModify() const;

 private:
  // Where a part header without the empty line ends (0: no such header, or not all there yet).
  size_t RangeLinePartEnd(const uint8_t* data, size_t len) const;
  static constexpr size_t kBoundaryLead = 10;
  static constexpr size_t kRangeLineMax = 200;
  static constexpr const char* kPartRangeField = "Content-range";

  int m_nStatus = 0;
  bool m_bFullHeader = false;
  std::string m_strVersion, m_strReason;
  std::map<std::string, std::string> m_mapFields;  // by lower-case name
  std::string m_strBoundary, m_strNextBoundary;
  size_t m_nHeaderLen = 0;
};
