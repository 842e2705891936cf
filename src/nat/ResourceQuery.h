// CResourceQuery: reserves a test channel on the NAT-test server before a NAT test, by the
// enciphered text exchange on the server's reservation port (request, challenge, proof, result).
#pragma once

#include <atomic>
#include <cstdint>

#include "nat/CryptOp.h"

// The single operation of the reservation client.
class IResClnSink {
 public:
  // Runs the whole exchange on the calling thread until the channel is ready or *pStop is set
  // (nWakeFd, when not -1, becomes readable when the stop is asked, to end the wait at once).
  // 1 when the channel is ready, 0 otherwise.
  virtual int subroutine(const std::atomic<bool>* pStop, int nWakeFd) = 0;

 protected:
  ~IResClnSink() = default;
};

// A challenge as read from the server: key bytes and data characters.
struct RES_CHALLENGE {
  static constexpr int kMaxKey = 8;
  static constexpr int kMaxData = 10;
  int nKeyLen = 0;
  uint8_t key[kMaxKey] = {};
  int nDataLen = 0;
  uint8_t data[kMaxData] = {};
};

class CResourceQuery : public IResClnSink {
 public:
  enum : int {
    kStateRequest = 1,        // channel request to send
    kStateWaitChallenge = 2,  // request sent
    kStateIdentity = 3,       // identity answer to send
    kStateWaitResult = 4,     // identity sent
    kStateBusy = 5,
    kStateReady = 6,
  };
  static constexpr int kKeyLen = 5;
  static constexpr int kRequestTextLen = 33;
  static constexpr int kRecvBufLen = 50;  // the longest datagram taken is one byte shorter
  static constexpr int kBusyTextLen = 22;

  // dwServerIP in host order; dwAddrIP (host order) is used when the device's own address is
  // unknown. pCommKey: the 5-byte message key (null: the built-in one).
  CResourceQuery(uint32_t dwServerIP, uint16_t wServerPort, uint32_t dwSessionTick, uint32_t dwAddrIP,
                 const uint8_t* pCommKey = nullptr);
  ~CResourceQuery();
  CResourceQuery(const CResourceQuery&) = delete;
  CResourceQuery& operator=(const CResourceQuery&) = delete;

  int subroutine(const std::atomic<bool>* pStop, int nWakeFd) override;
  // A new server and session tick for the next exchange.
  void SetTarget(uint32_t dwServerIP, uint16_t wServerPort, uint32_t dwSessionTick);

  int GetState() const { return m_nState; }
  uint32_t GetBusyTime() const { return m_dwBusyTime; }

  // The request text ("%s%1X%08X%08X%02X%s" with "REQUEST" around it) into out (34 bytes with
  // the terminator). dwAddrIP is in host order and written as the word whose lowest byte is
  // the address's first number. Returns 33, or 0 when kind or proof length does not fit.
  static int BuildRequestText(char* pOut, int nKind, uint32_t dwAddrIP, uint32_t dwSessionTick, int nProofLen);
  // A deciphered challenge: "IDENTITY", key length (2 hex digits, 1..8), key, data length (2 hex
  // digits, at most 10), data, with "IDENTITY" found again from the ninth character on; every
  // field must lie inside the text. True when it is one.
  static bool ParseChallenge(const uint8_t* pText, int nLen, RES_CHALLENGE& out);
  // "BUSYNOW", 8 hex digits, "BUSYNOW" (exactly 22 characters).
  static bool ParseBusy(const uint8_t* pText, int nLen, uint32_t& dwWaitMs);
  // The identity answer for a challenge: the request text with kind 2 and proof length M + 1
  // under the message key, then the data under the challenge's key. Returns its length, or 0.
  int BuildIdentity(const RES_CHALLENGE& ch, uint8_t* pOut, int nCap) const;

 private:
  bool OnSend();
  bool OnTick();
  void OnReceive();
  bool SendBuffer();

  CCryptOp m_crypt;
  uint8_t m_commKey[kKeyLen] = {};
  int m_nState = 0;
  int m_nTicks = 0;
  int m_fd = -1;
  uint8_t m_sendBuf[64] = {};
  int m_nSendLen = 0;
  uint8_t m_recvText[kRecvBufLen] = {};
  uint32_t m_dwServerIP;
  uint16_t m_wServerPort;
  uint32_t m_dwDeviceIP = 0;  // the address written into the requests, host order
  uint32_t m_dwAddrIP;
  uint32_t m_dwSessionTick;
  uint32_t m_dwBusyTime = 0;
};

// The one current reservation: made unless one exists (which then takes the new server and
// tick), returned through ppOut. The server address and port must not be 0. 1, or 0 when they are.
int startresourcerequest(IResClnSink** ppOut, uint32_t dwServerIP, uint16_t wServerPort, uint32_t dwSessionTick,
                         uint32_t dwAddrIP, const uint8_t* pCommKey = nullptr);
// Deletes the current reservation (closing its socket), if any.
void stopresourcerequest();
