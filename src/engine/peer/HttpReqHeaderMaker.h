// CHttpReqHeaderMaker: the GET request header an HTTP source peer sends (path, host, user
// agent, the merged byte-range list and keep-alive), built as text.
#pragma once

#include <cstdint>
#include <string>

class CHttpReqHeaderMaker {
 public:
  CHttpReqHeaderMaker() { Reset(); }
  // Method "GET", version "1.1", the engine's user agent, accept "*/*", connection
  // "Keep-Alive", no host, path, ranges or extra lines.
  void Reset();

  void SetUrlFilePath(const std::string& path) { m_strPath = path; }
  void SetHost(const std::string& host) { m_strHost = host; }
  void SetUserAgent(const std::string& ua) { m_strUserAgent = ua; }
  // Appends "start-end" to the range list (comma-separated); an end of 0 is an open range.
  void AddRange(uint64_t start, uint64_t end);
  bool HasRanges() const { return !m_strRanges.empty(); }
  // The header text, each line ending in CR LF, closed by an empty line.
  std::string MakeHttpHeader() const;

 private:
  std::string m_strMethod, m_strPath, m_strVersion, m_strUserAgent, m_strAccept, m_strHost, m_strRanges,
      m_strConnection, m_strExtra;
};
