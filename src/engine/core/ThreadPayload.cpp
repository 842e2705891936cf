// Owned payloads of thread messages.
#include "engine/core/ThreadPayload.h"

#include <cassert>

#include "engine/core/EngineServices.h"

int PostOwnedMsg(CPortThread* pThread, int32_t nMsgID, std::unique_ptr<CThreadPayload> payload, intptr_t lParam,
                 intptr_t pTarget) {
  assert(IsOwnedPayloadMsg(nMsgID) && "IsOwnedPayloadMsg(nMsgID)");
  // On this return the payload is still held by the unique_ptr, which frees it; after release()
  // below it belongs to the message.
  if (!pThread) return 0;
  return pThread->PostThreadMsg(nMsgID, reinterpret_cast<intptr_t>(payload.release()), lParam, pTarget);
}

int PostFilmMsg(CPortThread* pThread, IEngineFileSession* pFilm, int32_t nMsgID, intptr_t wParam, intptr_t lParam) {
  if (!pThread) return 0;
  // The reference is taken before the post, as the receiving thread may handle the message before
  // PostThreadMsg returns.
  if (pFilm) pFilm->AddRef();
  return pThread->PostThreadMsg(nMsgID, wParam, lParam, reinterpret_cast<intptr_t>(pFilm));
}

int PostOwnedFilmMsg(CPortThread* pThread, IEngineFileSession* pFilm, int32_t nMsgID,
                     std::unique_ptr<CThreadPayload> payload, intptr_t lParam) {
  assert(IsOwnedPayloadMsg(nMsgID) && "IsOwnedPayloadMsg(nMsgID)");
  // Tested here as well as in PostFilmMsg, because there the payload would already be released and
  // would leak.
  if (!pThread) return 0;
  return PostFilmMsg(pThread, pFilm, nMsgID, reinterpret_cast<intptr_t>(payload.release()), lParam);
}

void DropOwnedMsg(tagPortThreadMsg& msg) {
  if (!IsOwnedPayloadMsg(msg.nMsgID) || msg.wParam == 0) return;
  delete reinterpret_cast<CThreadPayload*>(msg.wParam);
  // Zeroing wParam makes a second drop, or a later TakeOwnedMsg, find nothing to free.
  msg.wParam = 0;
}
