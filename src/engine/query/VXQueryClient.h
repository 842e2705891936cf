// CVXQueryClient: asks the query or registration server one question and waits for the answer,
// over UDP, then TCP to the same port, then TCP to the fallback port (80) behind a text preamble.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/ZrIdea.h"
#include "engine/query/QueryPacket.h"

struct sockaddr_in;

// Well-known ports of the two servers and the fallback.
constexpr unsigned short VXQ_REGISTER_PORT = 1863;
constexpr unsigned short VXQ_QUERY_PORT = 1865;
constexpr unsigned short VXQ_FALLBACK_PORT = 80;

class CVXQueryClient {
 public:
  // headerMode non-zero: requests go behind header10 and are enciphered with its key; else
  // under the default key. cancelFlag (may be null) ends every wait with result 0 once set.
  CVXQueryClient(signed char headerMode, const unsigned char* header10, const std::atomic<bool>* cancelFlag);
  virtual ~CVXQueryClient();
  CVXQueryClient(const CVXQueryClient&) = delete;
  CVXQueryClient& operator=(const CVXQueryClient&) = delete;

  // Local address (host order, 0 = any) and port the sockets try to bind first.
  void SetLocalIPPort(unsigned ip, unsigned short port);
  // The last answer came over TCP; the port-80 path was used.
  bool IsUseTcpConnect() const { return m_bUseTcp; }
  bool IsUsePort80() const { return m_bUsePort80; }

  // Settings with the system's defaults: the fallback TCP port (80), the wait step of every
  // poll (100 ms; the waits are 5 x 20 steps over UDP, 50 to connect, 80 to read), and the
  // cipher of the plain envelope (the built-in default key).
  void SetFallbackPort(unsigned short port) { m_wFallbackPort = port; }
  void SetPollInterval(unsigned ms) { m_nPollMs = ms ? ms : 1; }
  void SetDefaultCipher(const CZrIdea& cipher) { m_ideaDefault = cipher; }

  // Registration (command 100): the new user id, 0 when unanswered; externalIp (host order)
  // and externalPort are filled from the answer.
  unsigned RegisterNewUID(const char* host, unsigned short port, const char* md5Text, int operChap, int subOperChap,
                          const char* macList, const char* text1, const char* text2, char subtype, unsigned& externalIp,
                          unsigned short& externalPort);
  // Tracker list (command 112); asks host2 as well when host gave no accepted answer.
  bool GetUpgradeInfo(const char* host, const char* host2, unsigned short port, unsigned uid,
                      const unsigned char* peerId20, int a, int b, int c, int d, VXQUpgradeInfo& out);
  // Film name (50), next part (52), previous part (54), pop-up address (110). Each returns 0
  // when the hash text is missing or longer than 32 characters or the wait was cancelled, -1
  // when nothing arrived, 1 for an accepted answer, and the answer's length when one arrived
  // but was not accepted (the outputs then stay empty).
  int TranslateFileName(const char* host, unsigned short port, uint64_t size, const char* hash, std::string& link,
                        unsigned& n1, unsigned& n2, unsigned& n3, std::string& name);
  int TranslateNextFileUrl(const char* host, unsigned short port, uint64_t size, const char* hash, const char* curName,
                           std::string& link, unsigned& n1, unsigned& n2, unsigned& n3, std::string& name);
  int TranslateBackFileUrl(const char* host, unsigned short port, uint64_t size, const char* hash, const char* curName,
                           std::string& link, unsigned& n1, unsigned& n2, unsigned& n3, std::string& name);
  int GetAllInOnePopUrl(const char* host, unsigned short port, const unsigned char* peerId20, int operChap,
                        int subOperChap, int kind, bool a, bool b, std::string& address, int& n1, int& n2, int& n3);

  // Sends one sealed request and waits for its answer (the answer code and nonce are taken
  // from the request). Returns the answer's length (the answer is then in GetReply()), 0 when
  // cancelled, -1 when nothing arrived or the host does not resolve.
  int SendPacket2Server(const uint8_t* request, int length, const char* preamble, const char* host, unsigned short port,
                        int minimumReply);
  const uint8_t* GetReply() const { return m_vecReply.data(); }

 private:
  int AskFile(uint32_t command, const char* host, unsigned short port, uint64_t size, const char* hash,
              const char* curName, std::string& link, unsigned& n1, unsigned& n2, unsigned& n3, std::string& name);
  bool Cancelled() const;
  // Waits up to ms for the socket to be ready for events; true when it is.
  bool WaitReady(int fd, short events, unsigned ms) const;
  // Envelope of the request into m_vecSend; its length.
  int Envelope(const uint8_t* request, int length);
  // Deciphers an enveloped answer in place; the plain answer is copied to m_vecReply. Its
  // length, or -1.
  int OpenReply(uint8_t* data, int len);
  int TryUdp(const sockaddr_in& server, int envLen, int minimumReply);
  int TryTcp(const sockaddr_in& server, int envLen, const char* preamble, bool port80);
  int OpenSocket(int type);

  signed char m_cHeaderMode;
  unsigned char m_Header[10];
  CZrIdea m_ideaDefault;
  const std::atomic<bool>* m_pCancel;
  uint32_t m_dwBindIp = 0;
  unsigned short m_wBindPort = 0;
  bool m_bUseTcp = false;
  bool m_bUsePort80 = false;
  unsigned short m_wFallbackPort = VXQ_FALLBACK_PORT;
  unsigned m_nPollMs = 100;
  uint32_t m_dwExpectCode = 0;
  uint32_t m_dwExpectNonce = 0;
  std::vector<uint8_t> m_vecSend;
  std::vector<uint8_t> m_vecReply;
};
