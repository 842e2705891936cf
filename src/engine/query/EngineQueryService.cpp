// The engine's query service over CVXQueryClient.
#include "engine/query/EngineQueryService.h"

#include <atomic>
#include <memory>

#include "engine/core/EngineContext.h"
#include "engine/core/EngineServices.h"
#include "engine/core/PeerId.h"
#include "engine/query/VXQueryClient.h"

namespace {

// Answers the work thread's registration, tracker-list, film and pop-up questions, each with a
// CVXQueryClient of its own. A method constructs the client with the caller's cancel flag, has
// Prepare load the context's settings into it, asks, and passes the answer out. Only the context
// reference is kept between calls, so a changed setting counts from the next question on.
// Registration goes to the host in m_addrReg, the other questions to the one in m_addrQuery.
class CEngineQueryService final : public IEngineQueryService {
 public:
  explicit CEngineQueryService(CEngineContext& ctx) : m_ctx(ctx) {}

  int GetTrackerList(const std::atomic<bool>* pCancel, TRACKER_LIST_RESULT& out) override {
    CVXQueryClient c(m_ctx.m_bDynCryptoUse.load() ? 1 : 0, m_ctx.m_szPacketHeader, pCancel);
    Prepare(c);
    uint8_t peerId[20];
    // No length is passed, so the buffer must have room for the whole id; VXQBuildTrackerList puts
    // exactly 20 bytes of it in the request.
    m_ctx.GetPeerID(reinterpret_cast<char*>(peerId));
    VXQUpgradeInfo u;
    // The answer is read into a local first, so a failed question returns 0 and leaves out
    // untouched.
    if (!c.GetUpgradeInfo(m_ctx.m_addrQuery.strHost.c_str(), nullptr, m_ctx.m_addrQuery.wPort, 0, peerId, 0, 0, 0, 0, u))
      return 0;
    out.dwExternalIP = u.externalIp;
    out.wExternalPort = u.externalPort;
    // VXQParseTrackerListAnswer sets the three lists together or not at all; a list cut short
    // leaves all of them empty.
    for (int i = 0; i < 3; ++i) out.strLists[i] = u.lists[i];
    out.nNumber = u.number;
    // Read from the same client after the question, so it tells how this very answer came.
    out.bOverUdp = !c.IsUseTcpConnect();
    return 1;
  }

  uint32_t RegisterNewUID(const std::atomic<bool>* pCancel, const char* pFirstMacMd5, const char* pAllMacs,
                          uint32_t& dwExternalIP) override {
    dwExternalIP = 0;
    CVXQueryClient c(m_ctx.m_bDynCryptoUse.load() ? 1 : 0, m_ctx.m_szPacketHeader, pCancel);
    Prepare(c);
    char clientText[kAppTextBuf];
    char versionText[kAppTextBuf];
    // Neither call argument carries a size, so both buffers need the full kAppTextBuf. Only the
    // first text is used afterwards, for the subtype and the request.
    m_ctx.AskAppVersion(clientText, versionText);
    const char subtype = GetClientSubType(clientText);
    unsigned ip = 0;
    unsigned short port = 0;
    const unsigned uid =
        c.RegisterNewUID(m_ctx.m_addrReg.strHost.c_str(), m_ctx.m_addrReg.wPort, pFirstMacMd5, m_ctx.m_nOperChap,
                         m_ctx.m_nSubOperChap, pAllMacs, clientText, nullptr, subtype, ip, port);
    // The address is passed on only with a nonzero uid; after a failed registration the caller
    // sees the 0 set at the top.
    if (uid) dwExternalIP = ip;
    return uid;
  }

  int TranslateFileName(const std::atomic<bool>* pCancel, uint64_t u64Size, const char* pHash,
                        QUERY_FILE_RESULT& out) override {
    CVXQueryClient c(m_ctx.m_bDynCryptoUse.load() ? 1 : 0, m_ctx.m_szPacketHeader, pCancel);
    Prepare(c);
    // The client writes straight into out, with no local copy as in GetTrackerList, so what out
    // holds after a failure is up to the client.
    return c.TranslateFileName(m_ctx.m_addrQuery.strHost.c_str(), m_ctx.m_addrQuery.wPort, u64Size, pHash, out.strLink,
                               out.dwNumbers[0], out.dwNumbers[1], out.dwNumbers[2], out.strName);
  }

  int TranslateNextFileUrl(const std::atomic<bool>* pCancel, uint64_t u64Size, const char* pHash, const char* pName,
                           QUERY_FILE_RESULT& out) override {
    CVXQueryClient c(m_ctx.m_bDynCryptoUse.load() ? 1 : 0, m_ctx.m_szPacketHeader, pCancel);
    Prepare(c);
    return c.TranslateNextFileUrl(m_ctx.m_addrQuery.strHost.c_str(), m_ctx.m_addrQuery.wPort, u64Size, pHash, pName,
                                  out.strLink, out.dwNumbers[0], out.dwNumbers[1], out.dwNumbers[2], out.strName);
  }

  int TranslateBackFileUrl(const std::atomic<bool>* pCancel, uint64_t u64Size, const char* pHash, const char* pName,
                           QUERY_FILE_RESULT& out) override {
    CVXQueryClient c(m_ctx.m_bDynCryptoUse.load() ? 1 : 0, m_ctx.m_szPacketHeader, pCancel);
    Prepare(c);
    // Same arguments and result fields as TranslateNextFileUrl; only the direction differs, so a
    // change to one usually belongs in both.
    return c.TranslateBackFileUrl(m_ctx.m_addrQuery.strHost.c_str(), m_ctx.m_addrQuery.wPort, u64Size, pHash, pName,
                                  out.strLink, out.dwNumbers[0], out.dwNumbers[1], out.dwNumbers[2], out.strName);
  }

  int GetAllInOnePopUrl(const std::atomic<bool>* pCancel, int nKind, bool bA, bool bB, QUERY_POP_RESULT& out) override {
    CVXQueryClient c(m_ctx.m_bDynCryptoUse.load() ? 1 : 0, m_ctx.m_szPacketHeader, pCancel);
    Prepare(c);
    uint8_t peerId[20];
    m_ctx.GetPeerID(reinterpret_cast<char*>(peerId));
    // The order of the two flags matters: VXQBuildPopUrl packs its pair into one integer, the
    // first worth 1 and the second 2, so false and true give 2.
    return c.GetAllInOnePopUrl(m_ctx.m_addrQuery.strHost.c_str(), m_ctx.m_addrQuery.wPort, peerId, m_ctx.m_nOperChap,
                               m_ctx.m_nSubOperChap, nKind, bA, bB, out.strAddress, out.nValues[0], out.nValues[1],
                               out.nValues[2]);
  }

 private:
  // Has to run before the client asks anything, since the constructor receives none of these
  // settings.
  void Prepare(CVXQueryClient& c) {
    c.SetLocalIPPort(m_ctx.m_dwLocalIP.load(), m_ctx.m_wLocalPort.load());
    c.SetDefaultCipher(m_ctx.m_ideaDefault);
    c.SetFallbackPort(m_ctx.m_wQueryFallbackPort.load());
    c.SetPollInterval(m_ctx.m_nQueryPollMs.load());
  }

  CEngineContext& m_ctx;
};

}  // namespace

std::unique_ptr<IEngineQueryService> MakeEngineQueryService(CEngineContext& ctx) {
  // The service holds ctx by reference, so the context must outlive it.
  return std::make_unique<CEngineQueryService>(ctx);
}
