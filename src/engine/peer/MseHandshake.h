// CMSEHandshake: the message-stream-encryption exchange of one link (either role) as a state
// machine over bytes: the key exchange, the engine's padding extension, VC and crypto select.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/peer/ARC4Context.h"
#include "engine/peer/MseKeyExchange.h"

// The keys both sides derive from the shared secret S and SKEY (the film's info hash).
struct MSE_KEYS {
  uint8_t req1[20];       // SHA1("req1", S): marks the start of the initiator's second message
  uint8_t skeyProof[20];  // SHA1("req2", SKEY) xor SHA1("req3", S)
  uint8_t keyA[20];       // SHA1("keyA", S, SKEY): the initiator sends with it
  uint8_t keyB[20];       // SHA1("keyB", S, SKEY): the receiver sends with it
};
void DeriveMseKeys(const uint8_t s96[96], const uint8_t skey20[20], MSE_KEYS& out);

class CMSEHandshake {
 public:
  enum Role { kReceiver = 0, kInitiator = 1 };
  enum Result { kFailed = -1, kWaiting = 0, kDone = 1 };
  enum Method { kMethodNone = 0, kMethodPlain = 1, kMethodRC4 = 2 };
  enum State { kStateNew = 0, kStateKeySent = 1, kStateKeyReceived = 2, kStateSecondSent = 3 };
  static constexpr size_t kKeyLen = DHKeyExchange::kKeyLen;
  static constexpr size_t kMaxPad = 512;
  static constexpr size_t kExtensionLen = 44;    // k, enciphered SKEY, enciphered peer id
  static constexpr size_t kDiscard = 1024;       // key stream dropped by each RC4 state
  static constexpr uint32_t kCryptoProvide = 3;  // plain and RC4
  // The receiver counts as done once this much of the initiator's stream follows its
  // second message (the enciphered peer handshake).
  static constexpr size_t kStreamStartLen = 68;

  // The initiator knows SKEY (the film's info hash); the receiver passes null and learns it
  // from the initiator's padding. ownPeerId20 rides in the own padding extension.
  CMSEHandshake(Role role, const uint8_t* skey20, const uint8_t* ownPeerId20);
  ~CMSEHandshake();
  CMSEHandshake(const CMSEHandshake&) = delete;
  CMSEHandshake& operator=(const CMSEHandshake&) = delete;

  // Initiator: a new key pair and the public-key message queued. False when the crypto
  // library fails (the handshake cannot run).
  bool Start();
  // Reads the peer's bytes at the front of data (everything unconsumed so far, in order).
  // *pConsumed gets the bytes taken from the front, which the caller drops before the next
  // call. Done leaves the peer's stream start unconsumed; a failure is final.
  Result Process(const uint8_t* data, size_t len, size_t* pConsumed);
  // Moves the bytes to send (in wire form) to the end of out.
  void TakeOutput(std::vector<uint8_t>& out);

  bool IsDone() const { return m_bDone; }
  bool IsInitiator() const { return m_eRole == kInitiator; }
  int GetState() const { return m_nState; }
  int GetSelectedMethod() const { return m_nMethod; }
  bool HasSkey() const { return m_bHasSkey; }
  const uint8_t* GetSkey() const { return m_Skey; }
  const uint8_t* GetRemotePeerId() const { return m_RemotePeerId; }

  // Receiver, once done: the initiator's stream start (data, len as for Process, at least
  // kStreamStartLen bytes) turned into what the peer link takes: its first 68 bytes
  // deciphered and the rest as the RC4 stream continues (RC4), or the initial payload
  // deciphered and the rest as sent (plain). False when len is too short.
  bool TakeStreamStart(const uint8_t* data, size_t len, std::vector<uint8_t>& out);
  // The two RC4 states for the link; both null when the link runs plain. The caller owns them.
  ARC4Encryptor* getAndResetEncryptor() { return m_pEncryptor.release(); }
  ARC4Decryptor* getAndResetDecryptor() { return m_pDecryptor.release(); }
  ARC4Encryptor* getEncryptor() const { return m_pEncryptor.get(); }

 private:
  bool SendPublicKey();
  bool MakeCiphers();
  Result ProcessInitiator(const uint8_t* data, size_t len, size_t* pConsumed);
  Result ProcessReceiver(const uint8_t* data, size_t len, size_t* pConsumed);
  Result Fail();
  void Decipher(const uint8_t* in, uint8_t* out, size_t n);
  void AppendEnciphered(const uint8_t* p, size_t n);
  void Finish();

  Role m_eRole;
  int m_nState = kStateNew;
  int m_nSteps = 0;  // the step flags below
  int m_nMethod = kMethodNone;
  bool m_bDone = false;
  bool m_bFailed = false;
  bool m_bHasSkey = false;
  DHKeyExchange m_dh;
  std::unique_ptr<ARC4Encryptor> m_pEncryptor;
  std::unique_ptr<ARC4Decryptor> m_pDecryptor;
  uint8_t m_Skey[20] = {};
  uint8_t m_OwnPeerId[20] = {};
  uint8_t m_RemotePeerId[20] = {};
  uint8_t m_Secret[kKeyLen] = {};
  MSE_KEYS m_keys = {};
  uint8_t m_ExpectedVC[8] = {};  // initiator: VC as the receiver's stream enciphers it
  uint16_t m_nPadLen = 0;        // PadC (receiver) or PadD (initiator) still to come
  uint16_t m_nIALen = 0;
  std::vector<uint8_t> m_vecOut;
};
