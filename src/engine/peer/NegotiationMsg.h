// The bodies of the messages peers relay to each other through the tracker to negotiate a link:
// the text forms of kinds 1, 2 and 4 and the binary kind 5, written and read with every field checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Kinds carried at byte 56 of a relayed message.
enum : uint32_t {
  NEG_MSG_DOWNLOAD_REQ = 1,
  NEG_MSG_DOWNLOAD_RSP = 2,
  NEG_MSG_USE_RELAY = 3,
  NEG_MSG_RETRY_CONNECT = 4,
  NEG_MSG_DOWNLOAD_RSP2 = 5,
};

// Kind 5: the fixed part before the peer list.
constexpr int kNegRsp2FixedLen = 42;

// One side's addresses (IPs and ports host order).
struct NEG_ADDR_INFO {
  int nNatType = 0;
  uint32_t dwExternalIP = 0;
  uint16_t wExternalPort = 0;
  uint32_t dwLocalIP = 0;
  uint16_t wLocalPort = 0;
};

// Kind 1, download-file request.
struct NEG_DOWNLOAD_REQ {
  int nFields = 0;
  NEG_ADDR_INFO sender;
  std::string strHash;
  NEG_ADDR_INFO receiver;  // the receiver's addresses as the sender knows them (fields 8 to 12)
  uint32_t nField13 = 0, nField14 = 0;
  bool bHasVendor = false;
  std::string strVendor;  // at most 2 characters
  bool bHasTransport = false;
  std::string strTransport;  // at most 8 characters
};
// Kind 2, download-file response.
struct NEG_DOWNLOAD_RSP {
  int nFields = 0;
  uint32_t nCode = 0;
  NEG_ADDR_INFO responder;
  std::string strPayload;
  bool bHasVendor = false;
  std::string strVendor;
  std::string strPeerList;
};
// Kind 4, retry connect.
struct NEG_RETRY_CONNECT {
  int nFields = 0;
  std::string strHash;
  NEG_ADDR_INFO sender;
  uint32_t nValue = 0;
  bool bHasVendor = false;
  std::string strVendor;
  bool bHasTransport = false;
  std::string strTransport;
};
// Kind 5, binary download-file response with a peer list; pList points into the caller's bytes.
struct NEG_DOWNLOAD_RSP2 {
  uint32_t nCode = 0;
  NEG_ADDR_INFO responder;
  uint8_t infoHash[20] = {};
  const uint8_t* pList = nullptr;
  int nListLen = 0;
};

// A text body split at commas, up to its zero byte or its end; at most maxFields fields (the
// last keeps the rest of the text).
std::vector<std::string> NegSplitText(const uint8_t* body, int len, size_t maxFields);
// A decimal field as a 32-bit value: signed and unsigned prints of an IP give the same address.
uint32_t NegNumber(const std::string& field);

// Readers: false when the body has too few fields (kind 1: 13, kind 2: 8, kind 4: 6, kind 5:
// its fixed part).
bool NegReadDownloadFileReq(const uint8_t* body, int len, NEG_DOWNLOAD_REQ& out);
bool NegReadDownloadFileRsp(const uint8_t* body, int len, NEG_DOWNLOAD_RSP& out);
bool NegReadRetryConnect(const uint8_t* body, int len, NEG_RETRY_CONNECT& out);
bool NegReadDownloadFileRsp2(const uint8_t* body, int len, NEG_DOWNLOAD_RSP2& out);

// Writers. Texts carry no final zero byte (the sender adds it); null or empty optional parts
// are left out.
// Fields 7 to 14 of a request: the film and the receiver's addresses as the sender knows them.
std::string NegWriteRequestPayload(const char* hashText, const NEG_ADDR_INFO& receiver);
std::string NegWriteDownloadFileReq(const NEG_ADDR_INFO& me, const char* payload, const char* vendor,
                                    const char* transport);
std::string NegWriteDownloadFileRsp(uint32_t code, const NEG_ADDR_INFO& me, const char* payload, const char* vendor,
                                    const char* extra);
std::string NegWriteRetryConnect(const char* hashText, const NEG_ADDR_INFO& me, uint32_t value, const char* vendor,
                                 const char* transport);
std::vector<uint8_t> NegWriteDownloadFileRsp2(uint32_t code, const NEG_ADDR_INFO& me, const uint8_t infoHash[20],
                                              const uint8_t* list, int listLen);
