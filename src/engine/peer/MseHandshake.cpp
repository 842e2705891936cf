#include "engine/peer/MseHandshake.h"

#include <cstring>

#include "crypto/SHA1Wrapper.h"
#include "crypto/ZrIdea.h"
#include "port/WireCursor.h"

namespace {

// Receiver step flags.
enum : int { kReq1Found = 1, kProofRead = 2, kPadCRead = 4, kIALenRead = 8, kIARead = 16 };
// Initiator step flags.
enum : int { kVCFound = 32, kSelectRead = 64, kPadDRead = 128 };

void Sha1Of(const char* tag, const uint8_t* a, size_t aLen, const uint8_t* b, size_t bLen, uint8_t out20[20]) {
  CSHA1Wrapper sha;
  sha.Add(tag, 4);
  sha.Add(a, aLen);
  if (b) sha.Add(b, bLen);
  sha.Finish();
  SHA1_V v;
  sha.GetHash(v);
  std::memcpy(out20, v, 20);
}

// Index of the first occurrence of needle in hay, or -1.
long Find(const uint8_t* hay, size_t hayLen, const uint8_t* needle, size_t n) {
  if (hayLen < n) return -1;
  for (size_t i = 0; i + n <= hayLen; ++i)
    if (hay[i] == needle[0] && std::memcmp(hay + i, needle, n) == 0) return static_cast<long>(i);
  return -1;
}

// A padding length of 0 .. 512 from the random source.
uint16_t RandomPadLen() {
  uint8_t r[2] = {};
  DHKeyExchange::generateNonce(r, 2);
  return static_cast<uint16_t>(GetBE16(r) % (CMSEHandshake::kMaxPad + 1));
}

}  // namespace

void DeriveMseKeys(const uint8_t s96[96], const uint8_t skey20[20], MSE_KEYS& out) {
  Sha1Of("req1", s96, 96, nullptr, 0, out.req1);
  uint8_t req2[20], req3[20];
  Sha1Of("req2", skey20, 20, nullptr, 0, req2);
  Sha1Of("req3", s96, 96, nullptr, 0, req3);
  for (int i = 0; i < 20; ++i) out.skeyProof[i] = static_cast<uint8_t>(req2[i] ^ req3[i]);
  Sha1Of("keyA", s96, 96, skey20, 20, out.keyA);
  Sha1Of("keyB", s96, 96, skey20, 20, out.keyB);
}

CMSEHandshake::CMSEHandshake(Role role, const uint8_t* skey20, const uint8_t* ownPeerId20) : m_eRole(role) {
  if (skey20) {
    std::memcpy(m_Skey, skey20, 20);
    m_bHasSkey = true;
  }
  if (ownPeerId20) std::memcpy(m_OwnPeerId, ownPeerId20, 20);
}

CMSEHandshake::~CMSEHandshake() {
  std::memset(m_Secret, 0, sizeof m_Secret);
  std::memset(&m_keys, 0, sizeof m_keys);
}

bool CMSEHandshake::Start() {
  if (m_eRole != kInitiator || m_nState != kStateNew || !m_bHasSkey) return false;
  if (!m_dh.initialize()) return false;
  return SendPublicKey();
}

// The public value, then 0 .. 512 bytes of random padding whose first 44 bytes carry the
// engine's extension: a random k, then SKEY and the own peer id, each enciphered with IDEA
// keyed by k (the receiver learns the film from it).
bool CMSEHandshake::SendPublicKey() {
  uint8_t msg[kKeyLen + kMaxPad];
  if (!m_dh.getPublicKey(msg)) return false;
  const size_t pad = RandomPadLen();
  const size_t padLen = pad < kExtensionLen ? kExtensionLen : pad;
  if (!DHKeyExchange::generateNonce(msg + kKeyLen, padLen)) return false;
  uint8_t* ext = msg + kKeyLen;
  const uint32_t k = GetBE32(ext);
  CZrIdea idea;
  idea.SetKeyByUID(k);
  std::memcpy(ext + 4, m_Skey, 20);
  idea.Idea_Encrypto(ext + 4, 20);
  std::memcpy(ext + 24, m_OwnPeerId, 20);
  idea.Idea_Encrypto(ext + 24, 20);
  m_vecOut.insert(m_vecOut.end(), msg, msg + kKeyLen + padLen);
  m_nState = kStateKeySent;
  return true;
}

bool CMSEHandshake::MakeCiphers() {
  const uint8_t* sendKey = m_eRole == kInitiator ? m_keys.keyA : m_keys.keyB;
  const uint8_t* recvKey = m_eRole == kInitiator ? m_keys.keyB : m_keys.keyA;
  m_pEncryptor = std::make_unique<ARC4Encryptor>(sendKey, 20);
  m_pDecryptor = std::make_unique<ARC4Decryptor>(recvKey, 20);
  if (!m_pEncryptor->IsValid() || !m_pDecryptor->IsValid()) return false;
  m_pEncryptor->Discard(kDiscard);
  m_pDecryptor->Discard(kDiscard);
  return true;
}

CMSEHandshake::Result CMSEHandshake::Fail() {
  m_bFailed = true;
  m_pEncryptor.reset();
  m_pDecryptor.reset();
  return kFailed;
}

void CMSEHandshake::Decipher(const uint8_t* in, uint8_t* out, size_t n) {
  std::memcpy(out, in, n);
  m_pDecryptor->Decrypt(out, n);
}

void CMSEHandshake::AppendEnciphered(const uint8_t* p, size_t n) {
  const size_t at = m_vecOut.size();
  m_vecOut.insert(m_vecOut.end(), p, p + n);
  m_pEncryptor->Encrypt(m_vecOut.data() + at, n);
}

void CMSEHandshake::Finish() {
  m_bDone = true;
  // The initiator's link runs plain when the receiver chose plain (the receiver keeps its
  // decryptor until the initial payload is deciphered, TakeStreamStart).
  if (m_nMethod == kMethodPlain && m_eRole == kInitiator) {
    m_pEncryptor.reset();
    m_pDecryptor.reset();
  }
}

void CMSEHandshake::TakeOutput(std::vector<uint8_t>& out) {
  out.insert(out.end(), m_vecOut.begin(), m_vecOut.end());
  m_vecOut.clear();
}

CMSEHandshake::Result CMSEHandshake::Process(const uint8_t* data, size_t len, size_t* pConsumed) {
  *pConsumed = 0;
  if (m_bFailed) return kFailed;
  if (m_bDone) return kDone;
  if (!data && len > 0) return kWaiting;
  return m_eRole == kInitiator ? ProcessInitiator(data, len, pConsumed) : ProcessReceiver(data, len, pConsumed);
}

CMSEHandshake::Result CMSEHandshake::ProcessInitiator(const uint8_t* data, size_t len, size_t* pConsumed) {
  size_t off = 0;
  if (m_nState == kStateKeySent) {
    if (len < kKeyLen) return kWaiting;
    if (!m_dh.computeSecret(data, m_Secret)) return Fail();
    off = kKeyLen;
    m_nState = kStateKeyReceived;
    DeriveMseKeys(m_Secret, m_Skey, m_keys);
    if (!MakeCiphers()) return Fail();
    // VC as the receiver's fresh sending stream enciphers it: what to look for.
    ARC4Encryptor vc(m_keys.keyB, 20);
    vc.Discard(kDiscard);
    std::memset(m_ExpectedVC, 0, sizeof m_ExpectedVC);
    vc.Encrypt(m_ExpectedVC, sizeof m_ExpectedVC);
    // req1 and the SKEY proof in clear, then VC, crypto_provide, PadC and an empty IA.
    m_vecOut.insert(m_vecOut.end(), m_keys.req1, m_keys.req1 + 20);
    m_vecOut.insert(m_vecOut.end(), m_keys.skeyProof, m_keys.skeyProof + 20);
    const uint16_t padC = RandomPadLen();
    std::vector<uint8_t> second(8 + 4 + 2 + padC + 2, 0);
    PutBE32(second.data() + 8, kCryptoProvide);
    PutBE16(second.data() + 12, padC);
    AppendEnciphered(second.data(), second.size());
    m_nState = kStateSecondSent;
  }
  *pConsumed = off;
  if (m_nState != kStateSecondSent) return kWaiting;
  const uint8_t* p = data + off;
  size_t rem = len - off;
  if (!(m_nSteps & kVCFound)) {
    // The receiver's padding (at most 512 bytes) comes before the enciphered VC.
    const long at = Find(p, rem < kMaxPad + 8 ? rem : kMaxPad + 8, m_ExpectedVC, 8);
    if (at < 0) return rem >= kMaxPad + 8 ? Fail() : kWaiting;
    const size_t i = static_cast<size_t>(at);
    if (rem < i + 14) return kWaiting;
    uint8_t head[14];
    Decipher(p + i, head, sizeof head);  // VC, crypto_select, PadD length
    const uint32_t select = GetBE32(head + 8);
    if (select & 2) m_nMethod = kMethodRC4;
    else if (select & 1) m_nMethod = kMethodPlain;
    else return Fail();  // nothing we offered: no later byte can mend it
    m_nPadLen = GetBE16(head + 12);
    if (m_nPadLen > kMaxPad) return Fail();
    m_nSteps |= kVCFound | kSelectRead;
    off += i + 14;
    p += i + 14;
    rem -= i + 14;
    *pConsumed = off;
  }
  if (!(m_nSteps & kPadDRead)) {
    if (rem < m_nPadLen) return kWaiting;
    uint8_t pad[kMaxPad];
    Decipher(p, pad, m_nPadLen);
    off += m_nPadLen;
    *pConsumed = off;
    m_nSteps |= kPadDRead;
  }
  Finish();
  return kDone;
}

CMSEHandshake::Result CMSEHandshake::ProcessReceiver(const uint8_t* data, size_t len, size_t* pConsumed) {
  size_t off = 0;
  if (m_nState == kStateNew) {
    // The initiator's public value and the extension at the start of its padding.
    if (len < kKeyLen + kExtensionLen) return kWaiting;
    if (!m_dh.initialize() || !m_dh.computeSecret(data, m_Secret)) return Fail();
    const uint8_t* ext = data + kKeyLen;
    CZrIdea idea;
    idea.SetKeyByUID(GetBE32(ext));
    std::memcpy(m_Skey, ext + 4, 20);
    idea.Idea_Decrypto(m_Skey, 20);
    std::memcpy(m_RemotePeerId, ext + 24, 20);
    idea.Idea_Decrypto(m_RemotePeerId, 20);
    m_bHasSkey = true;
    DeriveMseKeys(m_Secret, m_Skey, m_keys);
    if (!SendPublicKey()) return Fail();
    off = kKeyLen;  // the extension stays: it is the start of the padding
    *pConsumed = off;
  }
  const uint8_t* p = data + off;
  size_t rem = len - off;
  if (!(m_nSteps & kReq1Found)) {
    const long at = Find(p, rem < kMaxPad + 20 ? rem : kMaxPad + 20, m_keys.req1, 20);
    if (at < 0) return rem >= kMaxPad + 20 ? Fail() : kWaiting;
    const size_t i = static_cast<size_t>(at);
    // req1, the SKEY proof, then VC, crypto_provide and the PadC length enciphered.
    if (rem < i + 54) return kWaiting;
    // A proof for another film: the padding's SKEY was not this exchange's.
    if (std::memcmp(p + i + 20, m_keys.skeyProof, 20) != 0) return Fail();
    if (!MakeCiphers()) return Fail();
    uint8_t head[14];
    Decipher(p + i + 40, head, sizeof head);
    static const uint8_t kZeroVC[8] = {};
    if (std::memcmp(head, kZeroVC, 8) != 0) return Fail();
    const uint32_t provide = GetBE32(head + 8);
    if (provide & 2) m_nMethod = kMethodRC4;
    else if (provide & 1) m_nMethod = kMethodPlain;
    else return Fail();
    m_nPadLen = GetBE16(head + 12);
    if (m_nPadLen > kMaxPad) return Fail();
    m_nSteps |= kReq1Found | kProofRead;
    off += i + 54;
    p += i + 54;
    rem -= i + 54;
    *pConsumed = off;
  }
  if (!(m_nSteps & kIALenRead)) {
    if (rem < static_cast<size_t>(m_nPadLen) + 2) return kWaiting;
    uint8_t pad[kMaxPad + 2];
    Decipher(p, pad, m_nPadLen + 2u);
    m_nIALen = GetBE16(pad + m_nPadLen);
    off += m_nPadLen + 2u;
    p += m_nPadLen + 2u;
    rem -= m_nPadLen + 2u;
    *pConsumed = off;
    m_nSteps |= kPadCRead | kIALenRead;
    // VC, crypto_select and PadD, enciphered.
    const uint16_t padD = RandomPadLen();
    std::vector<uint8_t> answer(8 + 4 + 2 + padD, 0);
    PutBE32(answer.data() + 8, static_cast<uint32_t>(m_nMethod));
    PutBE16(answer.data() + 12, padD);
    AppendEnciphered(answer.data(), answer.size());
    m_nState = kStateSecondSent;
  }
  // The initial payload is the start of the stream; done once the peer handshake is in.
  const size_t need = m_nMethod == kMethodPlain && m_nIALen > kStreamStartLen ? m_nIALen : kStreamStartLen;
  if (rem < need) return kWaiting;
  m_nSteps |= kIARead;
  Finish();
  return kDone;
}

bool CMSEHandshake::TakeStreamStart(const uint8_t* data, size_t len, std::vector<uint8_t>& out) {
  if (!m_bDone || m_eRole != kReceiver || !m_pDecryptor) return false;
  const size_t deciphered = m_nMethod == kMethodRC4 ? kStreamStartLen : m_nIALen;
  if (len < kStreamStartLen || len < deciphered) return false;
  out.assign(data, data + len);
  m_pDecryptor->Decrypt(out.data(), deciphered);
  if (m_nMethod == kMethodPlain) {
    m_pEncryptor.reset();
    m_pDecryptor.reset();
  }
  return true;
}
