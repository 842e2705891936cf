// Fuzz target: the readers of query and registration answers (head, acceptance, registration,
// tracker lists in both forms, film answers, pop-up answers) and the request builders fed with
// texts taken from the input.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/query/QueryPacket.h"
#include "engine/query/StatReport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const int len = static_cast<int>(size);
  VXQHead h;
  VXQParseHead(data, len, h);
  VXQAcceptAnswer(data, len, VXQ_ANS_TRACKER_LIST, h.nonce);
  VXQRegisterAnswer r;
  VXQParseRegisterAnswer(data, len, r);
  VXQUpgradeInfo u;
  VXQParseTrackerListAnswer(data, len, u);
  VXQFileAnswer f;
  VXQParseFileAnswer(data, len, f);
  VXQPopAnswer p;
  VXQParsePopAnswer(data, len, p);
  // Texts from the input, into fixed buffers.
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<uint8_t> out(VXQ_BUF_LEN);
  const uint8_t peer[20] = {};
  VXQBuildRegister(1, text.c_str(), 0, 0, '-', text.c_str(), text.c_str(), text.c_str(), out.data(), VXQ_BUF_LEN);
  VXQBuildFileName(1, 1, text.c_str(), out.data(), VXQ_BUF_LEN);
  VXQBuildNeighbourFile(VXQ_CMD_NEXT_FILE, 1, 1, text.c_str(), text.c_str(), out.data(), VXQ_BUF_LEN);
  VXQBuildPopUrl(1, peer, 0, 0, 0, true, false, out.data(), VXQ_BUF_LEN);
  VXQIsDottedAddress(text);
  std::vector<uint8_t> stat(STAT_MAX_PAYLOAD);
  StatBuildNotifyReport(text.c_str(), true, stat.data(), STAT_MAX_PAYLOAD);
  StatBuildClickReport(text.c_str(), text.c_str(), 1, stat.data(), STAT_MAX_PAYLOAD);
  StatBuildAdShowReport(1, 2, 3, 4, text.c_str(), 5, text.c_str(), stat.data(), STAT_MAX_PAYLOAD);
  return 0;
}
