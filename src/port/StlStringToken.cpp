// Tokenizer over a private copy of a text, split at a delimiter string.
#include "port/StlStringToken.h"

void CStlStringToken::Init(const std::string& text, const std::string& delim) {
  // Only spaces are trimmed, not tabs; a text of nothing but spaces ends up with no tokens.
  const size_t first = text.find_first_not_of(' ');
  m_strText = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') - first + 1);
  m_strDelim = delim;
  m_vecPos.clear();
  m_vecLen.clear();
  m_nIndex = 0;
  if (m_strText.empty()) return;
  if (m_strDelim.empty()) {
    m_vecPos.push_back(0);
    m_vecLen.push_back(m_strText.size());
    return;
  }
  size_t pos = 0;
  // One leading delimiter is skipped: with "," the text ",a,,b," yields "a", "" and "b", so inner
  // empty fields count but nothing is added after a final delimiter.
  if (m_strText.compare(0, m_strDelim.size(), m_strDelim) == 0) pos = m_strDelim.size();
  for (;;) {
    const size_t hit = m_strText.find(m_strDelim, pos);
    if (hit == std::string::npos) break;
    m_vecPos.push_back(pos);
    m_vecLen.push_back(hit - pos);
    pos = hit + m_strDelim.size();
  }
  if (pos < m_strText.size()) {
    m_vecPos.push_back(pos);
    m_vecLen.push_back(m_strText.size() - pos);
  }
}

void CStlStringToken::Init(const char* text, const char* delim) {
  Init(std::string(text ? text : ""), std::string(delim ? delim : ""));
}

// An empty string means either an empty field or no tokens left.
std::string CStlStringToken::GetNextToken() {
  if (m_nIndex >= m_vecPos.size()) return std::string();
  const size_t i = m_nIndex++;
  return m_strText.substr(m_vecPos[i], m_vecLen[i]);
}

// Delimiters stay in and the index does not move: after "a" is taken from "a,b,c" this gives
// "b,c".
std::string CStlStringToken::GetRemainContent() const {
  if (m_nIndex >= m_vecPos.size()) return std::string();
  return m_strText.substr(m_vecPos[m_nIndex]);
}
