// Packets of the query and registration protocol: request builders (magic, CRC, command, nonce,
// body) and length-checked readers of the answers. Shared by the client and the test servers.
#pragma once

#include <cstdint>
#include <string>

// The 8-byte protocol magic at the start of every request and answer.
inline constexpr uint8_t kVXQueryMagic[8] = {0x56, 0x58, 0x51, 0x52, 0x17, 0x5A, 0xC3, 0x01};

enum : uint32_t {
  VXQ_CMD_FILE_NAME = 50,
  VXQ_ANS_FILE_NAME = 51,
  VXQ_CMD_NEXT_FILE = 52,
  VXQ_ANS_NEXT_FILE = 53,
  VXQ_CMD_BACK_FILE = 54,
  VXQ_ANS_BACK_FILE = 55,
  VXQ_CMD_REGISTER = 100,
  VXQ_ANS_REGISTER = 101,
  VXQ_CMD_POP_URL = 110,
  VXQ_ANS_POP_URL = 111,
  VXQ_CMD_TRACKER_LIST = 112,
  VXQ_ANS_TRACKER_LIST = 113,
};

constexpr int VXQ_HEAD_LEN = 20;      // magic, CRC, command or code, nonce
constexpr int VXQ_BUF_LEN = 1536;     // request and reply buffers
constexpr int VXQ_REGISTER_LEN = 62;  // before the MAC list
constexpr int VXQ_REGISTER_ANSWER_MIN = 30;
constexpr int VXQ_TRACKER_LIST_LEN = 64;
constexpr int VXQ_TRACKER_ANSWER_MIN = 62;
constexpr int VXQ_FILE_NAME_LEN = 61;
constexpr int VXQ_FILE_ANSWER_MIN = 20;
constexpr int VXQ_POP_URL_LEN = 56;
constexpr int VXQ_POP_ANSWER_MIN = 32;
constexpr int VXQ_HASH_TEXT_LEN = 32;

// The command a request carries and the answer code that belongs to it (0 for an unknown one).
uint32_t VXQAnswerCodeFor(uint32_t command);

// Request builders. Each writes magic, command, nonce and body into out (cap bytes), then the
// CRC of bytes 12 to the end into bytes 8 to 11, and returns the length; 0 when a text is
// missing or too long, or the request does not fit.
int VXQBuildRegister(uint32_t nonce, const char* md5Text, int operChap, int subOperChap, char subtype,
                     const char* macList, const char* text1, const char* text2, uint8_t* out, int cap);
int VXQBuildTrackerList(uint32_t nonce, uint32_t uid, const uint8_t peerId[20], int a, int b, int c, int d,
                        uint8_t* out, int cap);
int VXQBuildFileName(uint32_t nonce, uint64_t size, const char* hashText, uint8_t* out, int cap);
// command is VXQ_CMD_NEXT_FILE or VXQ_CMD_BACK_FILE.
int VXQBuildNeighbourFile(uint32_t command, uint32_t nonce, uint64_t size, const char* hashText, const char* name,
                          uint8_t* out, int cap);
int VXQBuildPopUrl(uint32_t nonce, const uint8_t peerId[20], int operChap, int subOperChap, int kind, bool a, bool b,
                   uint8_t* out, int cap);

// Writes magic, code and nonce at the head of a packet and its CRC; used by the servers for
// answers, and by the builders above.
void VXQSeal(uint8_t* pkt, int len, uint32_t codeOrCommand, uint32_t nonce);
// CRC-32 of bytes 12 to the end, as carried in bytes 8 to 11.
uint32_t VXQCrc(const uint8_t* pkt, int len);
bool VXQHasMagic(const uint8_t* pkt, int len);

struct VXQHead {
  uint32_t crc = 0;
  uint32_t code = 0;
  uint32_t nonce = 0;
};
// Magic and length only; false for anything shorter than the head or without the magic.
bool VXQParseHead(const uint8_t* pkt, int len, VXQHead& out);
// An answer is accepted when its magic, code, echoed nonce and CRC are right.
bool VXQAcceptAnswer(const uint8_t* pkt, int len, uint32_t expectedCode, uint32_t nonce);

struct VXQRegisterAnswer {
  uint32_t uid = 0;
  uint32_t externalIp = 0;  // host order
  uint16_t externalPort = 0;
};
bool VXQParseRegisterAnswer(const uint8_t* pkt, int len, VXQRegisterAnswer& out);

struct VXQUpgradeInfo {
  uint32_t externalIp = 0;  // host order
  uint16_t externalPort = 0;
  uint32_t values[3] = {};  // bytes 26 to 37
  std::string hashText;     // bytes 38 to 57 as Base32 text
  uint32_t value58 = 0;
  std::string texts[4];
  bool hasLists = false;
  uint32_t flag = 0;
  int32_t number = 0;
  uint32_t extraValues[5] = {};
  std::string lists[3];  // dotted addresses joined by '|'
};
// Reads answer 113. Lists that are cut short (a count or text that runs past the end) are
// refused and leave every list empty.
bool VXQParseTrackerListAnswer(const uint8_t* pkt, int len, VXQUpgradeInfo& out);

struct VXQFileAnswer {
  std::string link;
  uint32_t numbers[3] = {};
  std::string name;  // bytes as sent (GB 18030 or code page 936)
};
bool VXQParseFileAnswer(const uint8_t* pkt, int len, VXQFileAnswer& out);

struct VXQPopAnswer {
  int values[3] = {};
  std::string address;
};
bool VXQParsePopAnswer(const uint8_t* pkt, int len, VXQPopAnswer& out);

// True when text is a dotted IPv4 address (four decimal parts of 0 to 255).
bool VXQIsDottedAddress(const std::string& text);
