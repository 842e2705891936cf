// Packets of the query and registration protocol: builders and answer readers.
#include "engine/query/QueryPacket.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "crypto/CRC32.h"
#include "crypto/HashText.h"
#include "port/WireCursor.h"

namespace {

const CCRC32& Crc() {
  static const CCRC32 crc;
  return crc;
}

// As GetText, but a text cut by the end of the packet is taken as far as it goes.
void ReadTextLoose(CWireReader& r, std::string& out) {
  out.clear();
  CWireReader whole = r;
  if (whole.GetText(out)) {
    r = whole;
    return;
  }
  const size_t n = r.Remaining();
  if (n > 0) out.assign(reinterpret_cast<const char*>(r.Take(n)), n);
}

std::string IpText(uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." + std::to_string((ip >> 8) & 0xFF) +
         "." + std::to_string(ip & 0xFF);
}

size_t BoundedLen(const char* s, size_t max) { return strnlen(s, max + 1); }

// A text and its zero byte.
void PutText(CWireWriter& w, const char* text) { w.PutBytes(text, std::strlen(text) + 1); }

// The room a text takes with its zero byte (texts in memory are far shorter than SIZE_MAX).
size_t TextRoom(const char* text) { return std::strlen(text) + 1; }

// The text form is taken when a '|' among characters 2 to 18 of the first list follows a
// valid dotted address.
bool LooksLikeTextLists(const std::string& first) {
  const size_t last = std::min<size_t>(first.size(), 19);
  for (size_t i = last; i-- > 2;) {
    if (first[i] == '|' && VXQIsDottedAddress(first.substr(0, i))) return true;
  }
  return false;
}

}  // namespace

uint32_t VXQAnswerCodeFor(uint32_t command) {
  switch (command) {
    case VXQ_CMD_FILE_NAME:
    case VXQ_CMD_NEXT_FILE:
    case VXQ_CMD_BACK_FILE:
    case VXQ_CMD_REGISTER:
    case VXQ_CMD_POP_URL:
    case VXQ_CMD_TRACKER_LIST: return command + 1;
    default: return 0;
  }
}

uint32_t VXQCrc(const uint8_t* pkt, int len) {
  CWireReader r(pkt, len);
  r.Skip(12);
  if (!r.ok()) return 0;
  return Crc().Get_CRC(r.Rest(), r.Remaining());
}

void VXQSeal(uint8_t* pkt, int len, uint32_t codeOrCommand, uint32_t nonce) {
  CWireWriter w(pkt, len);
  w.Reserve(VXQ_HEAD_LEN);
  w.PutBytes(kVXQueryMagic, 8);
  w.Zeros(4);  // the CRC's place, written last
  w.PutBE32(codeOrCommand);
  w.PutBE32(nonce);
  if (!w.ok()) return;  // shorter than a head: nothing to seal
  CWireWriter crc(pkt + 8, 4);
  crc.PutBE32(VXQCrc(pkt, len));
}

bool VXQHasMagic(const uint8_t* pkt, int len) {
  CWireReader r(pkt, len);
  const uint8_t* magic = r.Take(8);
  return magic && std::memcmp(magic, kVXQueryMagic, 8) == 0;
}

bool VXQParseHead(const uint8_t* pkt, int len, VXQHead& out) {
  CWireReader r(pkt, len);
  const uint8_t* magic = r.Take(8);
  VXQHead h;
  h.crc = r.GetBE32();
  h.code = r.GetBE32();
  h.nonce = r.GetBE32();
  if (!r.ok() || std::memcmp(magic, kVXQueryMagic, 8) != 0) return false;
  out = h;
  return true;
}

bool VXQAcceptAnswer(const uint8_t* pkt, int len, uint32_t expectedCode, uint32_t nonce) {
  VXQHead h;
  if (!VXQParseHead(pkt, len, h)) return false;
  return h.code == expectedCode && h.nonce == nonce && h.crc == VXQCrc(pkt, len);
}

namespace {

// The length of a sealed request, or 0 when the cursor refused it.
int Seal(uint8_t* out, const CWireWriter& w, uint32_t command, uint32_t nonce) {
  if (!w.ok()) return 0;
  const int len = static_cast<int>(w.Offset());
  VXQSeal(out, len, command, nonce);
  return len;
}

}  // namespace

int VXQBuildRegister(uint32_t nonce, const char* md5Text, int operChap, int subOperChap, char subtype,
                     const char* macList, const char* text1, const char* text2, uint8_t* out, int cap) {
  if (!md5Text) return 0;
  const size_t n = BoundedLen(md5Text, 32);
  if (n > 32) return 0;
  if (!macList) macList = "";
  const bool texts = text1 && text2;
  CWireWriter w(out, cap);
  // Three texts in memory and 62 bytes: far below SIZE_MAX.
  w.Reserve(VXQ_REGISTER_LEN + TextRoom(macList) + (texts ? TextRoom(text1) + TextRoom(text2) : 0));
  w.Zeros(VXQ_HEAD_LEN);  // sealed last
  w.PutBytes(md5Text, n);
  w.Zeros(32 - n);
  w.PutBE32(static_cast<uint32_t>(operChap));
  w.PutBE32(static_cast<uint32_t>(subOperChap));
  w.Put8(static_cast<uint8_t>(subtype));
  w.Put8(0);
  PutText(w, macList);
  if (texts) {
    PutText(w, text1);
    PutText(w, text2);
  }
  return Seal(out, w, VXQ_CMD_REGISTER, nonce);
}

int VXQBuildTrackerList(uint32_t nonce, uint32_t uid, const uint8_t peerId[20], int a, int b, int c, int d,
                        uint8_t* out, int cap) {
  if (!peerId) return 0;
  CWireWriter w(out, cap);
  w.Reserve(VXQ_TRACKER_LIST_LEN);
  w.Zeros(VXQ_HEAD_LEN);
  w.PutBE32(uid);
  w.PutBytes(peerId, 20);
  w.PutBE32(static_cast<uint32_t>(a));
  w.PutBE32(static_cast<uint32_t>(b));
  w.PutBE32(1);
  w.PutBE32(static_cast<uint32_t>(c));
  w.PutBE32(static_cast<uint32_t>(d));
  return Seal(out, w, VXQ_CMD_TRACKER_LIST, nonce);
}

namespace {

// The head of a film request (the film's size and hash text) after room for more bytes
// behind it; false for a missing, empty or overlong hash text.
bool PutFileHead(CWireWriter& w, uint64_t size, const char* hashText, size_t more) {
  if (!hashText) return false;
  const size_t n = BoundedLen(hashText, VXQ_HASH_TEXT_LEN);
  if (n == 0 || n > VXQ_HASH_TEXT_LEN) return false;
  w.Reserve(VXQ_FILE_NAME_LEN + more);  // more is a text's room, far below SIZE_MAX - 61
  w.Zeros(VXQ_HEAD_LEN);
  w.PutBE64(size);
  w.PutBytes(hashText, n);
  w.Zeros(VXQ_FILE_NAME_LEN - 28 - n);  // the text's end: zeros up to byte 60
  return true;
}

}  // namespace

int VXQBuildFileName(uint32_t nonce, uint64_t size, const char* hashText, uint8_t* out, int cap) {
  CWireWriter w(out, cap);
  if (!PutFileHead(w, size, hashText, 0)) return 0;
  return Seal(out, w, VXQ_CMD_FILE_NAME, nonce);
}

int VXQBuildNeighbourFile(uint32_t command, uint32_t nonce, uint64_t size, const char* hashText, const char* name,
                          uint8_t* out, int cap) {
  if (command != VXQ_CMD_NEXT_FILE && command != VXQ_CMD_BACK_FILE) return 0;
  if (!name) name = "";
  CWireWriter w(out, cap);
  if (!PutFileHead(w, size, hashText, TextRoom(name))) return 0;
  PutText(w, name);
  return Seal(out, w, command, nonce);
}

int VXQBuildPopUrl(uint32_t nonce, const uint8_t peerId[20], int operChap, int subOperChap, int kind, bool a, bool b,
                   uint8_t* out, int cap) {
  if (!peerId) return 0;
  CWireWriter w(out, cap);
  w.Reserve(VXQ_POP_URL_LEN);
  w.Zeros(VXQ_HEAD_LEN);
  w.PutBytes(peerId, 20);
  w.PutBE32(static_cast<uint32_t>(operChap));
  w.PutBE32(static_cast<uint32_t>(subOperChap));
  w.PutBE32(static_cast<uint32_t>(kind));
  w.PutBE32((a ? 1u : 0u) | (b ? 2u : 0u));
  return Seal(out, w, VXQ_CMD_POP_URL, nonce);
}

bool VXQParseRegisterAnswer(const uint8_t* pkt, int len, VXQRegisterAnswer& out) {
  CWireReader r(pkt, len);
  r.Skip(VXQ_HEAD_LEN);
  VXQRegisterAnswer a;
  a.uid = r.GetBE32();
  a.externalIp = r.GetBE32();
  a.externalPort = r.GetBE16();
  if (!r.ok()) return false;  // shorter than VXQ_REGISTER_ANSWER_MIN
  out = a;
  return true;
}

namespace {

// The lists behind the four texts of answer 113, taken only when they come whole.
void ReadTrackerLists(CWireReader& r, VXQUpgradeInfo& info) {
  // 8 bytes not read, a flag, an integer and five values before the lists.
  if (r.Remaining() < 36) return;
  r.Skip(8);
  info.flag = r.GetBE32();
  info.number = static_cast<int32_t>(r.GetBE32());
  for (uint32_t& v : info.extraValues) v = r.GetBE32();
  CWireReader peek = r;
  std::string first;
  ReadTextLoose(peek, first);
  std::string lists[3];
  if (LooksLikeTextLists(first)) {
    for (auto& l : lists) {
      if (!r.GetText(l)) return;  // a list cut short: none are taken
    }
  } else {
    for (auto& l : lists) {
      const uint32_t count = r.GetBE32();
      if (!r.ok() || count > r.Remaining() / 4) return;
      for (uint32_t i = 0; i < count; ++i) {
        if (!l.empty()) l += '|';
        l += IpText(r.GetBE32());
      }
    }
  }
  for (int i = 0; i < 3; ++i) info.lists[i] = std::move(lists[i]);
  info.hasLists = true;
}

}  // namespace

bool VXQParseTrackerListAnswer(const uint8_t* pkt, int len, VXQUpgradeInfo& out) {
  CWireReader r(pkt, len);
  r.Skip(VXQ_HEAD_LEN);
  VXQUpgradeInfo info;
  info.externalIp = r.GetBE32();
  info.externalPort = r.GetBE16();
  for (uint32_t& v : info.values) v = r.GetBE32();
  const uint8_t* hash = r.Take(20);
  info.value58 = r.GetBE32();
  if (!r.ok()) return false;  // shorter than VXQ_TRACKER_ANSWER_MIN
  char text[kHashTextBufLen];
  HashToString(hash, text);
  info.hashText = text;
  for (auto& t : info.texts) ReadTextLoose(r, t);
  ReadTrackerLists(r, info);  // an answer that ends after the fourth text has no lists
  out = std::move(info);
  return true;
}

bool VXQParseFileAnswer(const uint8_t* pkt, int len, VXQFileAnswer& out) {
  CWireReader r(pkt, len);
  r.Skip(VXQ_HEAD_LEN);
  if (!r.ok()) return false;  // shorter than VXQ_FILE_ANSWER_MIN
  VXQFileAnswer a;
  ReadTextLoose(r, a.link);
  for (auto& n : a.numbers) {
    std::string s;
    ReadTextLoose(r, s);
    n = static_cast<uint32_t>(std::atol(s.c_str()));
  }
  ReadTextLoose(r, a.name);
  out = std::move(a);
  return true;
}

bool VXQParsePopAnswer(const uint8_t* pkt, int len, VXQPopAnswer& out) {
  CWireReader r(pkt, len);
  r.Skip(VXQ_HEAD_LEN);
  int values[3];
  for (int& v : values) v = static_cast<int>(r.GetBE32());
  if (!r.ok()) return false;  // shorter than VXQ_POP_ANSWER_MIN
  VXQPopAnswer a;
  // An answer of exactly the minimum length is taken as empty, its values unread.
  if (r.Remaining() > 0) {
    for (int i = 0; i < 3; ++i) a.values[i] = values[i];
    ReadTextLoose(r, a.address);
  }
  out = std::move(a);
  return true;
}

bool VXQIsDottedAddress(const std::string& text) {
  int parts = 0;
  size_t i = 0;
  while (i <= text.size()) {
    size_t digits = 0;
    unsigned v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      v = v * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || v > 255) return false;
    ++parts;
    if (i == text.size()) break;
    if (text[i] != '.' || parts == 4) return false;
    ++i;
  }
  return parts == 4;
}
