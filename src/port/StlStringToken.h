// Tokenizer over a private copy of a text, split at a delimiter string; used on
// "host[:port]/path" texts where the first token is the host and the rest is the path.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CStlStringToken {
 public:
  CStlStringToken() = default;
  CStlStringToken(const std::string& text, const std::string& delim) { Init(text, delim); }

  // Keeps a copy of the text with spaces removed from both ends and splits it at every
  // occurrence of `delim`: a delimiter at the very start makes no leading empty token,
  // consecutive delimiters make empty tokens, and the part after the last delimiter is a
  // token when it is not empty. An empty delimiter leaves the whole text as one token.
  // Resets the next-token index. Null texts count as empty.
  void Init(const std::string& text, const std::string& delim);
  void Init(const char* text, const char* delim);

  // The next token, or an empty text when none is left; advances.
  std::string GetNextToken();
  // The text from the start of the next token to the end (delimiters included), or an empty
  // text when none is left; does not advance.
  std::string GetRemainContent() const;

  size_t GetTokenCount() const { return m_vecPos.size(); }

 private:
  std::string m_strText;
  std::string m_strDelim;
  std::vector<size_t> m_vecPos;  // start of each token in m_strText
  std::vector<size_t> m_vecLen;  // length of each token
  size_t m_nIndex = 0;           // next token to hand out
};
