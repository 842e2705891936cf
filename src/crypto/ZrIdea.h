// IDEA key object: the key schemes every enciphered packet, handshake and progress file of
// the engine and the transport is keyed by, and chaining-mode calls with its key and IV.
#pragma once

#include <cstdint>

class CZrIdea {
 public:
  CZrIdea();  // all-zero key and IV until one of the key-setting functions is called
  virtual ~CZrIdea();
  CZrIdea(const CZrIdea&) = default;
  CZrIdea& operator=(const CZrIdea&) = default;

  // Key bytes 0..3 = uid (little-endian), bytes 4..15 = the first min(length, 12) bytes of
  // pwd, the rest zero; a null or empty pwd uses vexo_keys::kIdeaUidPwdFallback.
  // IV = uid, then uid << 8, each as a 32-bit little-endian value.
  void SetKeyByUIDAndPwd(uint32_t uid, const char* pwd);
  // Key bytes 0..3 = uid, bytes 4..15 = vexo_keys::kIdeaUidText. IV = uid, then uid >> 8.
  void SetKeyByUID(uint32_t uid);
  // Key and IV derived from caller data (the random header of a control packet). Needs at
  // least 8 bytes: returns 0 and leaves the key as it was when data is null or len < 8.
  int SetKeyByData(const unsigned char* data, int len);
  // The built-in default key and IV (vexo_keys::kIdeaDefaultKey / kIdeaDefaultIV).
  void SetDefaultKey();
  // An explicit key and IV, for a deployment whose default key is a setting.
  void SetKey(const unsigned char* key16, const unsigned char* iv8);

  // IdeaEncode with this key and IV; returns len, or 0 (nothing done) when len <= 0 or buf is null.
  int Idea_Encrypto(unsigned char* buf, int len) const;
  // IdeaDecode with this key and IV; returns its result (0, or -1 when refused).
  int Idea_Decrypto(unsigned char* buf, int len) const;

  // Packet-head scheme: the first n bytes stay clear and key the rest. Requires
  // 2 <= n < len (and a buffer); otherwise returns 0 and changes nothing. Returns len.
  static int Idea_Encrypto_UseHeadKey(unsigned char* buf, int len, int n);
  static int Idea_Decrypto_UseHeadKey(unsigned char* buf, int len, int n);

  const unsigned char* GetKey() const { return m_Key; }  // 16 bytes
  const unsigned char* GetIV() const { return m_IV; }    // 8 bytes

 private:
  // Key and IV of the packet-head scheme from the n clear head bytes.
  static void DeriveHeadKey(const unsigned char* head, int n, unsigned char key16[16], unsigned char iv8[8]);

  unsigned char m_Key[16];
  unsigned char m_IV[8];
};
