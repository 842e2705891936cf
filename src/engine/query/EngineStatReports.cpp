// The engine's statistics reports, sent through the running tracker session.
#include "engine/query/EngineStatReports.h"

#include <cstdint>
#include <memory>

#include "engine/core/EngineContext.h"
#include "engine/core/EngineServices.h"
#include "engine/query/StatReport.h"

namespace {

// Each report is built into a zeroed buffer and sent when the engine runs; dropped otherwise.
class CEngineStatReports final : public IEngineStatReports {
 public:
  explicit CEngineStatReports(CEngineContext& ctx) : m_ctx(ctx) {}

  void iOSNotifySet(const char* pToken, bool bFlag) override {
    // Capturing by reference is sound because Send runs the builder before it returns; pToken is
    // not needed after that.
    Send(STAT_REPORT_NOTIFY_SET, [&](uint8_t* b, int n) { return StatBuildNotifyReport(pToken, bFlag, b, n); });
  }
  void iOSNotifyUnSet(const char* pToken, bool bFlag) override {
    // The payload is built exactly as for iOSNotifySet; only the report type tells the two apart.
    Send(STAT_REPORT_NOTIFY_UNSET, [&](uint8_t* b, int n) { return StatBuildNotifyReport(pToken, bFlag, b, n); });
  }
  void clickReport(const char* p1, const char* p2, unsigned v) override {
    Send(STAT_REPORT_CLICK, [&](uint8_t* b, int n) { return StatBuildClickReport(p1, p2, v, b, n); });
  }
  void playEndReport(const char* p, unsigned v1, unsigned v2) override {
    Send(STAT_REPORT_PLAY_END, [&](uint8_t* b, int n) { return StatBuildPlayEndReport(p, v1, v2, b, n); });
  }
  void playerSessionReport(unsigned v1, unsigned v2) override {
    Send(STAT_REPORT_PLAYER_SESSION, [&](uint8_t* b, int n) { return StatBuildPlayerSessionReport(v1, v2, b, n); });
  }
  void adshowReport(int a, int b, int c, int d, const char* p1, int e, const char* p2) override {
    // The buffer is called buf here because b is already one of the report's values.
    Send(STAT_REPORT_AD_SHOW,
         [&](uint8_t* buf, int n) { return StatBuildAdShowReport(a, b, c, d, p1, e, p2, buf, n); });
  }

 private:
  template <typename Build>
  void Send(uint16_t type, Build build) {
    // s comes from tracker, so tracker has to stay in scope until the send below is done.
    CTrackerSessionUse tracker(m_ctx);
    ITrackerSession* s = tracker.Get();
    if (!s) return;
    uint8_t payload[STAT_MAX_PAYLOAD] = {};
    const int n = build(payload, STAT_MAX_PAYLOAD);
    // A builder result of 0 or less sends nothing. Otherwise only the n bytes built go out, not
    // the whole buffer: a result of 12 sends 12 bytes.
    if (n > 0) s->SendMsg2StatServer(type, reinterpret_cast<const char*>(payload), n);
  }

  CEngineContext& m_ctx;
};

}  // namespace

std::unique_ptr<IEngineStatReports> MakeEngineStatReports(CEngineContext& ctx) {
  // The reports keep a reference to ctx, which must therefore outlive them.
  return std::make_unique<CEngineStatReports>(ctx);
}
