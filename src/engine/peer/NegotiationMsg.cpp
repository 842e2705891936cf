// The bodies of relayed negotiation messages: writers and bounds-checked readers.
#include "engine/peer/NegotiationMsg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "port/WireCursor.h"

// Commas past the limit stay in the last field: "a,b,c" with maxFields 2 gives "a" and "b,c".
// Empty fields are kept, so "a," gives "a" and "", and field numbers stay fixed.
std::vector<std::string> NegSplitText(const uint8_t* body, int len, size_t maxFields) {
  std::vector<std::string> out;
  // No fields at all, which each text reader refuses as too few.
  if (!body || len <= 0 || maxFields == 0) return out;
  const void* zero = std::memchr(body, 0, static_cast<size_t>(len));
  const size_t n = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - body) : static_cast<size_t>(len);
  const std::string text(reinterpret_cast<const char*>(body), n);
  size_t start = 0;
  for (;;) {
    // One place is held back for the rest of the text; once just that one is left, the search
    // stops.
    const size_t comma = out.size() + 1 < maxFields ? text.find(',', start) : std::string::npos;
    if (comma == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

uint32_t NegNumber(const std::string& field) {
  // strtoll saturates on overflow; the cast keeps the low 32 bits of either print of an IP.
  return static_cast<uint32_t>(std::strtoll(field.c_str(), nullptr, 10));
}

namespace {

// Takes five fields in a row starting at first, without a range check: the caller must have made
// sure that first + 4 exists. Ports keep their low 16 bits.
void ReadAddr(const std::vector<std::string>& f, size_t first, NEG_ADDR_INFO& a) {
  a.nNatType = static_cast<int>(NegNumber(f[first]));
  a.dwExternalIP = NegNumber(f[first + 1]);
  a.wExternalPort = static_cast<uint16_t>(NegNumber(f[first + 2]));
  a.dwLocalIP = NegNumber(f[first + 3]);
  a.wLocalPort = static_cast<uint16_t>(NegNumber(f[first + 4]));
}

std::string Cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// IPs are printed as signed numbers, which NegNumber turns back into the same 32 bits. The longest
// text is 47 characters (three numbers of 11, two ports of 5, four commas), so it fits the buffer.
std::string AddrText(const NEG_ADDR_INFO& a) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%d,%d,%d,%d,%d", a.nNatType, static_cast<int32_t>(a.dwExternalIP), a.wExternalPort,
                static_cast<int32_t>(a.dwLocalIP), a.wLocalPort);
  return buf;
}

bool Given(const char* s) { return s && *s; }

}  // namespace

// Fields 0 and 1 are not read; 2 to 6 are the sender, 7 the hash, 8 to 12 the receiver. Those make
// the 13 required fields, and later ones count only when present.
bool NegReadDownloadFileReq(const uint8_t* body, int len, NEG_DOWNLOAD_REQ& out) {
  const std::vector<std::string> f = NegSplitText(body, len, 32);
  if (f.size() < 13) return false;
  // Cleared only after the count check, so a refused body leaves out as it was, and absent
  // optional fields read as defaults.
  out = NEG_DOWNLOAD_REQ();
  out.nFields = static_cast<int>(f.size());
  ReadAddr(f, 2, out.sender);
  out.strHash = Cut(f[7], 40);
  ReadAddr(f, 8, out.receiver);
  // Both numbers or neither: with exactly 14 fields, field 13 is ignored and both stay 0.
  if (f.size() >= 15) {
    out.nField13 = NegNumber(f[13]);
    out.nField14 = NegNumber(f[14]);
  }
  if (f.size() >= 16) {
    out.bHasVendor = true;
    out.strVendor = Cut(f[15], 2);
  }
  if (f.size() >= 17) {
    out.bHasTransport = true;
    out.strTransport = Cut(f[16], 8);
  }
  return true;
}

bool NegReadDownloadFileRsp(const uint8_t* body, int len, NEG_DOWNLOAD_RSP& out) {
  // The limit of 10 makes field 9 the last one, so a peer list that holds commas stays whole.
  const std::vector<std::string> f = NegSplitText(body, len, 10);
  if (f.size() < 8) return false;
  out = NEG_DOWNLOAD_RSP();
  out.nFields = static_cast<int>(f.size());
  out.nCode = NegNumber(f[0]);
  ReadAddr(f, 2, out.responder);
  out.strPayload = Cut(f[7], 40);
  if (f.size() >= 9) {
    // Field 8 has two meanings, told apart by length: up to 8 characters it is a vendor code, from
    // 9 on it is the peer list itself.
    if (f[8].size() < 9) {
      out.bHasVendor = true;
      out.strVendor = Cut(f[8], 2);
    } else {
      out.strPeerList = f[8];
    }
  }
  // A tenth field replaces a list taken from field 8.
  if (f.size() >= 10) out.strPeerList = f[9];
  return true;
}

// The hash comes first here, so the sender's addresses are fields 1 to 5, and six fields are
// enough.
bool NegReadRetryConnect(const uint8_t* body, int len, NEG_RETRY_CONNECT& out) {
  const std::vector<std::string> f = NegSplitText(body, len, 16);
  if (f.size() < 6) return false;
  out = NEG_RETRY_CONNECT();
  out.nFields = static_cast<int>(f.size());
  out.strHash = Cut(f[0], 40);
  ReadAddr(f, 1, out.sender);
  if (f.size() >= 7) out.nValue = NegNumber(f[6]);
  if (f.size() >= 8) {
    out.bHasVendor = true;
    out.strVendor = Cut(f[7], 2);
  }
  if (f.size() >= 9) {
    out.bHasTransport = true;
    out.strTransport = Cut(f[8], 8);
  }
  return true;
}

bool NegReadDownloadFileRsp2(const uint8_t* body, int len, NEG_DOWNLOAD_RSP2& out) {
  CWireReader r(body, len);
  // Filled locally and copied out only at the end, so a short body does not change out.
  NEG_DOWNLOAD_RSP2 rsp;
  rsp.nCode = r.GetBE32();
  // The two bytes NegWriteDownloadFileRsp2 writes as zeros.
  r.Skip(2);
  rsp.responder.nNatType = static_cast<int>(r.GetBE32());
  rsp.responder.dwExternalIP = r.GetBE32();
  rsp.responder.wExternalPort = r.GetBE16();
  rsp.responder.dwLocalIP = r.GetBE32();
  rsp.responder.wLocalPort = r.GetBE16();
  r.GetBytes(rsp.infoHash, 20);
  if (!r.ok()) return false;  // shorter than kNegRsp2FixedLen
  // What follows the 42 fixed bytes is the list; with nothing left, pList stays null and the
  // length 0.
  if (r.Remaining() > 0) {
    rsp.nListLen = static_cast<int>(r.Remaining());
    rsp.pList = r.Take(r.Remaining());
  }
  out = rsp;
  return true;
}

// One hash, five address fields and two zeros make the eight fields 7 to 14. A null hash leaves
// its field empty but keeps its comma.
std::string NegWriteRequestPayload(const char* hashText, const NEG_ADDR_INFO& receiver) {
  return std::string(hashText ? hashText : "") + "," + AddrText(receiver) + ",0,0";
}

std::string NegWriteDownloadFileReq(const NEG_ADDR_INFO& me, const char* payload, const char* vendor,
                                    const char* transport) {
  // The comma and vendor field are written even when vendor is null, so that transport still lands
  // in field 16.
  std::string s = "0,0," + AddrText(me) + "," + (payload ? payload : "") + "," + (vendor ? vendor : "");
  if (Given(transport)) s += std::string(",") + transport;
  return s;
}

// Code 7 starts the text with "7,0,". The vendor field is written even when empty, which keeps
// extra in field 9.
std::string NegWriteDownloadFileRsp(uint32_t code, const NEG_ADDR_INFO& me, const char* payload, const char* vendor,
                                    const char* extra) {
  std::string s =
      std::to_string(code) + ",0," + AddrText(me) + "," + (payload ? payload : "") + "," + (vendor ? vendor : "");
  if (Given(extra)) s += std::string(",") + extra;
  return s;
}

std::string NegWriteRetryConnect(const char* hashText, const NEG_ADDR_INFO& me, uint32_t value, const char* vendor,
                                 const char* transport) {
  std::string s = std::string(hashText ? hashText : "") + "," + AddrText(me) + "," + std::to_string(value) + "," +
                  (vendor ? vendor : "");
  if (Given(transport)) s += std::string(",") + transport;
  return s;
}

std::vector<uint8_t> NegWriteDownloadFileRsp2(uint32_t code, const NEG_ADDR_INFO& me, const uint8_t infoHash[20],
                                              const uint8_t* list, int listLen) {
  // A negative length, or a length without bytes, sends the message without a list.
  if (listLen < 0 || (listLen > 0 && !list)) listLen = 0;
  std::vector<uint8_t> b;
  CWireWriter w(b);
  w.Reserve(kNegRsp2FixedLen + static_cast<size_t>(listLen));  // 42 + a non-negative int fits a size_t
  w.PutBE32(code);
  w.Zeros(2);
  w.PutBE32(static_cast<uint32_t>(me.nNatType));
  w.PutBE32(me.dwExternalIP);
  w.PutBE16(me.wExternalPort);
  w.PutBE32(me.dwLocalIP);
  w.PutBE16(me.wLocalPort);
  // A missing hash is written as zeros to hold its 20 bytes; otherwise the reader would take list
  // bytes for it.
  if (infoHash) w.PutBytes(infoHash, 20);
  else w.Zeros(20);
  // No length is written for the list: the reader takes the remaining bytes of the message.
  w.PutBytes(list, static_cast<size_t>(listLen));
  return b;
}
