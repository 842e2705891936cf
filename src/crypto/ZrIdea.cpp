/*
 * Builds IDEA keys and IVs from a user id, a password, caller data or the clear head of a packet,
 * and runs the chained cipher with them. The instance calls leave the stored key and IV unchanged,
 * so each one starts its chain afresh from the same IV. The head-key calls use no object: they
 * derive a temporary pair from the buffer's first bytes, which stay clear so that the receiver can
 * derive the same pair.
 */
#include "crypto/ZrIdea.h"

#include <cstdio>
#include <cstring>

#include "crypto/BuiltinKeys.h"
#include "crypto/IdeaChain.h"

namespace {

uint16_t GetWord(const unsigned char* p, int i) { return static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)); }

void PutWord(unsigned char* p, int i, uint16_t w) {
  p[2 * i] = static_cast<unsigned char>(w);
  p[2 * i + 1] = static_cast<unsigned char>(w >> 8);
}

// p[i] += v, a 16-bit addition whose carry is dropped.
void AddWord(unsigned char* p, int i, uint16_t v) { PutWord(p, i, static_cast<uint16_t>(GetWord(p, i) + v)); }

void PutU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t GetU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

CZrIdea::CZrIdea() {
  std::memset(m_Key, 0, sizeof(m_Key));
  std::memset(m_IV, 0, sizeof(m_IV));
}

CZrIdea::~CZrIdea() = default;

void CZrIdea::SetKeyByUIDAndPwd(uint32_t uid, const char* pwd) {
  if (pwd == nullptr || pwd[0] == '\0') pwd = vexo_keys::kIdeaUidPwdFallback;
  // Without this a shorter password would leave bytes of an earlier, longer one in the key.
  std::memset(m_Key, 0, sizeof(m_Key));
  PutU32(m_Key, uid);
  std::memcpy(m_Key + 4, pwd, strnlen(pwd, 12));
  PutU32(m_IV, uid);
  PutU32(m_IV + 4, uid << 8);  // the top 8 bits are dropped
}

void CZrIdea::SetKeyByUID(uint32_t uid) {
  PutU32(m_Key, uid);
  std::memcpy(m_Key + 4, vexo_keys::kIdeaUidText, 12);
  PutU32(m_IV, uid);
  // Shifted right here but left in SetKeyByUIDAndPwd: uid 0x12345678 gives 0x00123456 here and
  // 0x34567800 there.
  PutU32(m_IV + 4, uid >> 8);
}

int CZrIdea::SetKeyByData(const unsigned char* data, int len) {
  if (data == nullptr || len < 8) {
    std::fprintf(stderr, "CZrIdea::SetKeyByData: %d bytes of key data, at least 8 needed\n", len);
    return 0;
  }
  unsigned char key[16] = {};
  std::memcpy(key, data, len < 16 ? static_cast<size_t>(len) : 16);
  // Missing key bytes are zero before the mixing. With len 8, words 5, 6 and 7 become copies of
  // words 1, 3 and 2, and word 4 stays zero.
  if (len < 16) {
    AddWord(key, 5, GetWord(key, 1));
    AddWord(key, 6, GetWord(key, 3));
    AddWord(key, 7, GetWord(key, 2));
  }
  unsigned char iv[8];
  // Bytes from 16 on serve as the IV only when all eight are present; lengths 16 to 23 take the
  // derived IV and ignore them.
  if (len >= 24) {
    std::memcpy(iv, data + 16, 8);
  } else {
    const uint32_t d0 = GetU32(data);
    const uint32_t d1 = GetU32(data + 4);
    PutWord(iv, 0, static_cast<uint16_t>((d0 & 0xFFFF) + GetWord(key, 7)));
    PutWord(iv, 1, static_cast<uint16_t>((d0 >> 16) + GetWord(key, 5)));
    PutWord(iv, 2, static_cast<uint16_t>((d1 & 0xFFFF) + GetWord(key, 6)));
    PutWord(iv, 3, static_cast<uint16_t>((d1 >> 16) + GetWord(key, 4)));
  }
  std::memcpy(m_Key, key, sizeof(m_Key));
  std::memcpy(m_IV, iv, sizeof(m_IV));
  return 1;
}

void CZrIdea::SetDefaultKey() { SetKey(vexo_keys::kIdeaDefaultKey, vexo_keys::kIdeaDefaultIV); }

void CZrIdea::SetKey(const unsigned char* key16, const unsigned char* iv8) {
  if (key16) std::memcpy(m_Key, key16, sizeof(m_Key));
  if (iv8) std::memcpy(m_IV, iv8, sizeof(m_IV));
}

int CZrIdea::Idea_Encrypto(unsigned char* buf, int len) const {
  if (len <= 0 || buf == nullptr) return 0;
  // Success is len here but 0 in Idea_Decrypto, so the two results cannot be tested alike.
  return IdeaEncode(buf, len, m_Key, m_IV) == 0 ? len : 0;
}

int CZrIdea::Idea_Decrypto(unsigned char* buf, int len) const { return IdeaDecode(buf, len, m_Key, m_IV); }

void CZrIdea::DeriveHeadKey(const unsigned char* head, int n, unsigned char key16[16], unsigned char iv8[8]) {
  const uint16_t* c = vexo_keys::kIdeaHeadKeyAdd;
  // The defaults go in first and show through wherever the head is too short: with n = 10, key
  // bytes 10 to 15 start from the default key.
  std::memcpy(key16, vexo_keys::kIdeaDefaultKey, 16);
  std::memcpy(iv8, vexo_keys::kIdeaDefaultIV, 8);
  std::memcpy(key16, head, n < 16 ? static_cast<size_t>(n) : 16);
  if (n >= 16) {
    // Bytes 16..23 of a long head are the IV (all of it from 24 bytes on).
    std::memcpy(iv8, head + 16, n < 24 ? static_cast<size_t>(n - 16) : 8);
  } else {
    std::memcpy(iv8, head, n < 8 ? static_cast<size_t>(n) : 8);
    AddWord(key16, 5, static_cast<uint16_t>(GetWord(key16, 0) + c[0]));
    AddWord(key16, 6, static_cast<uint16_t>(GetWord(key16, 1) + c[1]));
    AddWord(key16, 7, static_cast<uint16_t>(GetWord(key16, 2) + c[2]));
  }
  // Runs after the key mixing on purpose, since it reads key words 5 to 7 in their final state.
  // Heads of 16 to 23 bytes come here too, with their partial IV already copied.
  if (n < 24) {
    AddWord(iv8, 0, static_cast<uint16_t>(GetWord(key16, 7) + c[3]));
    AddWord(iv8, 1, static_cast<uint16_t>(GetWord(key16, 5) + c[4]));
    AddWord(iv8, 2, static_cast<uint16_t>(GetWord(key16, 6) + c[5]));
    AddWord(iv8, 3, static_cast<uint16_t>(GetWord(key16, 4) + c[6]));
  }
}

int CZrIdea::Idea_Encrypto_UseHeadKey(unsigned char* buf, int len, int n) {
  if (buf == nullptr || n < 2 || n >= len) return 0;
  unsigned char key[16], iv[8];
  DeriveHeadKey(buf, n, key, iv);
  return IdeaEncode(buf + n, len - n, key, iv) == 0 ? len : 0;
}

int CZrIdea::Idea_Decrypto_UseHeadKey(unsigned char* buf, int len, int n) {
  if (buf == nullptr || n < 2 || n >= len) return 0;
  unsigned char key[16], iv[8];
  DeriveHeadKey(buf, n, key, iv);
  return IdeaDecode(buf + n, len - n, key, iv) == 0 ? len : 0;
}
