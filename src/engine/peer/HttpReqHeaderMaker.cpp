/*
 * Builds an HTTP GET request header from fields that Reset puts at their defaults. Ranges gather
 * in one string over the AddRange calls until the next Reset, and MakeHttpHeader only reads the
 * fields, so it can be called again.
 */
#include "engine/peer/HttpReqHeaderMaker.h"

void CHttpReqHeaderMaker::Reset() {
  m_strMethod = "GET";
  m_strPath.clear();
  m_strVersion = "1.1";
  m_strUserAgent = "Mozilla/5.0 (compatible; vexo)";
  m_strAccept = "*/*";
  m_strHost.clear();
  m_strRanges.clear();
  m_strConnection = "Keep-Alive";
  m_strExtra.clear();
}

void CHttpReqHeaderMaker::AddRange(uint64_t start, uint64_t end) {
  if (!m_strRanges.empty()) m_strRanges += ",";
  // AddRange(0, 99) and then AddRange(200, 0) leave "0-99,200- " in the list.
  m_strRanges += std::to_string(start) + "-";
  m_strRanges += end == 0 ? std::string(" ") : std::to_string(end);
}

std::string CHttpReqHeaderMaker::MakeHttpHeader() const {
  std::string h = m_strMethod + " " + m_strPath + " HTTP/" + m_strVersion + "\r\n";
  h += "User-Agent: " + m_strUserAgent + "\r\n";
  h += "Accept: " + m_strAccept + "\r\n";
  h += "Host: " + m_strHost + "\r\n";
  if (!m_strRanges.empty()) h += "Range: bytes=" + m_strRanges + "\r\n";
  h += "Connection: " + m_strConnection + "\r\n";
  h += "Proxy-Connection: " + m_strConnection + "\r\n";
  if (!m_strExtra.empty()) h += m_strExtra;
  h += "\r\n";
  return h;
}
