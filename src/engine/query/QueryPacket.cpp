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

// Reads a zero-terminated text at pos; -1 when the packet ends before its zero byte.
int ReadText(const uint8_t* data, int len, int pos, std::string& out) {
  if (pos < 0 || pos >= len) return -1;
  const void* z = std::memchr(data + pos, 0, static_cast<size_t>(len - pos));
  if (!z) return -1;
  const int end = static_cast<int>(static_cast<const uint8_t*>(z) - data);
  out.assign(reinterpret_cast<const char*>(data + pos), static_cast<size_t>(end - pos));
  return end + 1;
}

// As ReadText, but a text cut by the end of the packet is taken as far as it goes.
int ReadTextLoose(const uint8_t* data, int len, int pos, std::string& out) {
  out.clear();
  if (pos >= len) return len;
  const int next = ReadText(data, len, pos, out);
  if (next >= 0) return next;
  out.assign(reinterpret_cast<const char*>(data + pos), static_cast<size_t>(len - pos));
  return len;
}

std::string IpText(uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." + std::to_string((ip >> 8) & 0xFF) +
         "." + std::to_string(ip & 0xFF);
}

size_t BoundedLen(const char* s, size_t max) { return strnlen(s, max + 1); }

// Copies a text with its zero byte at out+pos; false when it does not fit before cap.
bool PutText(uint8_t* out, int cap, int& pos, const char* text) {
  const size_t n = std::strlen(text);
  if (n + 1 > static_cast<size_t>(cap - pos)) return false;
  std::memcpy(out + pos, text, n + 1);
  pos += static_cast<int>(n) + 1;
  return true;
}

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
  if (!pkt || len < 12) return 0;
  return Crc().Get_CRC(pkt + 12, static_cast<size_t>(len - 12));
}

void VXQSeal(uint8_t* pkt, int len, uint32_t codeOrCommand, uint32_t nonce) {
  std::memcpy(pkt, kVXQueryMagic, 8);
  PutBE32(pkt + 12, codeOrCommand);
  PutBE32(pkt + 16, nonce);
  PutBE32(pkt + 8, VXQCrc(pkt, len));
}

bool VXQHasMagic(const uint8_t* pkt, int len) { return pkt && len >= 8 && std::memcmp(pkt, kVXQueryMagic, 8) == 0; }

bool VXQParseHead(const uint8_t* pkt, int len, VXQHead& out) {
  if (len < VXQ_HEAD_LEN || !VXQHasMagic(pkt, len)) return false;
  out.crc = GetBE32(pkt + 8);
  out.code = GetBE32(pkt + 12);
  out.nonce = GetBE32(pkt + 16);
  return true;
}

bool VXQAcceptAnswer(const uint8_t* pkt, int len, uint32_t expectedCode, uint32_t nonce) {
  VXQHead h;
  if (!VXQParseHead(pkt, len, h)) return false;
  return h.code == expectedCode && h.nonce == nonce && h.crc == VXQCrc(pkt, len);
}

int VXQBuildRegister(uint32_t nonce, const char* md5Text, int operChap, int subOperChap, char subtype,
                     const char* macList, const char* text1, const char* text2, uint8_t* out, int cap) {
  if (!md5Text || !out || cap < VXQ_REGISTER_LEN) return 0;
  std::memset(out, 0, VXQ_REGISTER_LEN);
  const size_t n = BoundedLen(md5Text, 32);
  if (n > 32) return 0;
  std::memcpy(out + 20, md5Text, n);
  PutBE32(out + 52, static_cast<uint32_t>(operChap));
  PutBE32(out + 56, static_cast<uint32_t>(subOperChap));
  out[60] = static_cast<uint8_t>(subtype);
  out[61] = 0;
  int pos = VXQ_REGISTER_LEN;
  if (!PutText(out, cap, pos, macList ? macList : "")) return 0;
  if (text1 && text2) {
    if (!PutText(out, cap, pos, text1) || !PutText(out, cap, pos, text2)) return 0;
  }
  VXQSeal(out, pos, VXQ_CMD_REGISTER, nonce);
  return pos;
}

int VXQBuildTrackerList(uint32_t nonce, uint32_t uid, const uint8_t peerId[20], int a, int b, int c, int d,
                        uint8_t* out, int cap) {
  if (!peerId || !out || cap < VXQ_TRACKER_LIST_LEN) return 0;
  std::memset(out, 0, VXQ_TRACKER_LIST_LEN);
  PutBE32(out + 20, uid);
  std::memcpy(out + 24, peerId, 20);
  PutBE32(out + 44, static_cast<uint32_t>(a));
  PutBE32(out + 48, static_cast<uint32_t>(b));
  PutBE32(out + 52, 1);
  PutBE32(out + 56, static_cast<uint32_t>(c));
  PutBE32(out + 60, static_cast<uint32_t>(d));
  VXQSeal(out, VXQ_TRACKER_LIST_LEN, VXQ_CMD_TRACKER_LIST, nonce);
  return VXQ_TRACKER_LIST_LEN;
}

namespace {

int BuildFileHead(uint8_t* out, int cap, uint64_t size, const char* hashText) {
  if (!hashText || !out || cap < VXQ_FILE_NAME_LEN) return 0;
  const size_t n = BoundedLen(hashText, VXQ_HASH_TEXT_LEN);
  if (n == 0 || n > VXQ_HASH_TEXT_LEN) return 0;
  std::memset(out, 0, VXQ_FILE_NAME_LEN);
  PutBE64(out + 20, size);
  std::memcpy(out + 28, hashText, n);  // bytes up to 60 stay zero: the text's end
  return VXQ_FILE_NAME_LEN;
}

}  // namespace

int VXQBuildFileName(uint32_t nonce, uint64_t size, const char* hashText, uint8_t* out, int cap) {
  const int len = BuildFileHead(out, cap, size, hashText);
  if (len == 0) return 0;
  VXQSeal(out, len, VXQ_CMD_FILE_NAME, nonce);
  return len;
}

int VXQBuildNeighbourFile(uint32_t command, uint32_t nonce, uint64_t size, const char* hashText, const char* name,
                          uint8_t* out, int cap) {
  if (command != VXQ_CMD_NEXT_FILE && command != VXQ_CMD_BACK_FILE) return 0;
  int pos = BuildFileHead(out, cap, size, hashText);
  if (pos == 0) return 0;
  if (!PutText(out, cap, pos, name ? name : "")) return 0;
  VXQSeal(out, pos, command, nonce);
  return pos;
}

int VXQBuildPopUrl(uint32_t nonce, const uint8_t peerId[20], int operChap, int subOperChap, int kind, bool a, bool b,
                   uint8_t* out, int cap) {
  if (!peerId || !out || cap < VXQ_POP_URL_LEN) return 0;
  std::memset(out, 0, VXQ_POP_URL_LEN);
  std::memcpy(out + 20, peerId, 20);
  PutBE32(out + 40, static_cast<uint32_t>(operChap));
  PutBE32(out + 44, static_cast<uint32_t>(subOperChap));
  PutBE32(out + 48, static_cast<uint32_t>(kind));
  PutBE32(out + 52, (a ? 1u : 0u) | (b ? 2u : 0u));
  VXQSeal(out, VXQ_POP_URL_LEN, VXQ_CMD_POP_URL, nonce);
  return VXQ_POP_URL_LEN;
}

bool VXQParseRegisterAnswer(const uint8_t* pkt, int len, VXQRegisterAnswer& out) {
  if (!pkt || len < VXQ_REGISTER_ANSWER_MIN) return false;
  out.uid = GetBE32(pkt + 20);
  out.externalIp = GetBE32(pkt + 24);
  out.externalPort = GetBE16(pkt + 28);
  return true;
}

bool VXQParseTrackerListAnswer(const uint8_t* pkt, int len, VXQUpgradeInfo& out) {
  if (!pkt || len < VXQ_TRACKER_ANSWER_MIN) return false;
  out = VXQUpgradeInfo();
  out.externalIp = GetBE32(pkt + 20);
  out.externalPort = GetBE16(pkt + 24);
  out.values[0] = GetBE32(pkt + 26);
  out.values[1] = GetBE32(pkt + 30);
  out.values[2] = GetBE32(pkt + 34);
  char text[kHashTextBufLen];
  HashToString(pkt + 38, text);
  out.hashText = text;
  out.value58 = GetBE32(pkt + 58);
  int pos = 62;
  for (auto& t : out.texts) pos = ReadTextLoose(pkt, len, pos, t);
  if (pos >= len) return true;  // the answer ends after the fourth text: no lists
  // 8 bytes not read, a flag, an integer and five values before the lists.
  if (len - pos < 36) return true;
  out.flag = GetBE32(pkt + pos + 8);
  out.number = static_cast<int32_t>(GetBE32(pkt + pos + 12));
  for (int i = 0; i < 5; ++i) out.extraValues[i] = GetBE32(pkt + pos + 16 + 4 * i);
  pos += 36;
  std::string first;
  ReadTextLoose(pkt, len, pos, first);
  std::string lists[3];
  if (LooksLikeTextLists(first)) {
    for (auto& l : lists) {
      pos = ReadText(pkt, len, pos, l);
      if (pos < 0) return true;  // a list cut short: none are taken
    }
  } else {
    for (auto& l : lists) {
      if (len - pos < 4) return true;
      const uint32_t count = GetBE32(pkt + pos);
      pos += 4;
      if (count > static_cast<uint32_t>(len - pos) / 4) return true;
      for (uint32_t i = 0; i < count; ++i, pos += 4) {
        if (!l.empty()) l += '|';
        l += IpText(GetBE32(pkt + pos));
      }
    }
  }
  for (int i = 0; i < 3; ++i) out.lists[i] = std::move(lists[i]);
  out.hasLists = true;
  return true;
}

bool VXQParseFileAnswer(const uint8_t* pkt, int len, VXQFileAnswer& out) {
  if (!pkt || len < VXQ_FILE_ANSWER_MIN) return false;
  out = VXQFileAnswer();
  if (len == VXQ_FILE_ANSWER_MIN) return true;
  int pos = ReadTextLoose(pkt, len, 20, out.link);
  for (auto& n : out.numbers) {
    std::string s;
    pos = ReadTextLoose(pkt, len, pos, s);
    n = static_cast<uint32_t>(std::atol(s.c_str()));
  }
  ReadTextLoose(pkt, len, pos, out.name);
  return true;
}

bool VXQParsePopAnswer(const uint8_t* pkt, int len, VXQPopAnswer& out) {
  if (!pkt || len < VXQ_POP_ANSWER_MIN) return false;
  out = VXQPopAnswer();
  if (len == VXQ_POP_ANSWER_MIN) return true;
  for (int i = 0; i < 3; ++i) out.values[i] = static_cast<int>(GetBE32(pkt + 20 + 4 * i));
  ReadTextLoose(pkt, len, 32, out.address);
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
