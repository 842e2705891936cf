// Owned payloads of thread messages: a heap object in a message's wParam that belongs to the
// message. The handler takes it; a message dropped (its film gone, its thread ending) frees it.
// The message keeps its five fields; core/EngineMessages.h says which messages own a payload.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/core/EngineMessages.h"
#include "port/PortThread.h"

class IEngineFileSession;

class CThreadPayload {
 public:
  virtual ~CThreadPayload() = default;
};

// A payload holding one value.
template <typename T>
class TThreadPayload final : public CThreadPayload {
 public:
  explicit TThreadPayload(T v) : value(std::move(v)) {}
  T value;
};

// A payload holding one reference on a reference-counted object (AddRef taken by the poster),
// released with the payload.
template <typename T>
class TRefPayload final : public CThreadPayload {
 public:
  explicit TRefPayload(T* p) : m_p(p) {}
  ~TRefPayload() override {
    if (m_p) m_p->Release();
  }
  TRefPayload(const TRefPayload&) = delete;
  TRefPayload& operator=(const TRefPayload&) = delete;
  T* Get() const { return m_p; }

 private:
  T* m_p;
};

// The bytes of a tracker's announce reply to a film (messages 1639 and 1640), with four zero
// bytes of slack after them.
struct TRACKER_REPLY_PAYLOAD final : public CThreadPayload {
  TRACKER_REPLY_PAYLOAD(const uint8_t* pData, int nLen)
      : value(pData, pData + (nLen > 0 ? nLen : 0)), nLength(nLen > 0 ? nLen : 0) {
    value.resize(value.size() + 4, 0);
  }
  std::vector<uint8_t> value;
  int nLength;
};

// Posts a message whose wParam is the payload, which belongs to the message from then on.
// nMsgID must be one that owns its payload. Returns the post's result.
int PostOwnedMsg(CPortThread* pThread, int32_t nMsgID, std::unique_ptr<CThreadPayload> payload, intptr_t lParam,
                 intptr_t pTarget);

// Posts a message to a film's thread with the film as target, taking one reference on the film
// for the message (the pool thread drops it once the message is handled or dropped); pFilm null
// posts to the thread itself. 0 without a thread (the payload is freed then).
int PostFilmMsg(CPortThread* pThread, IEngineFileSession* pFilm, int32_t nMsgID, intptr_t wParam, intptr_t lParam);
int PostOwnedFilmMsg(CPortThread* pThread, IEngineFileSession* pFilm, int32_t nMsgID,
                     std::unique_ptr<CThreadPayload> payload, intptr_t lParam);

// In the handler: takes the payload out of the message (the message then owns nothing). Null
// when the message carries none or a payload of another type (which is freed).
template <typename T>
std::unique_ptr<T> TakeOwnedMsg(tagPortThreadMsg& msg) {
  if (!IsOwnedPayloadMsg(msg.nMsgID) || msg.wParam == 0) return nullptr;
  std::unique_ptr<CThreadPayload> base(reinterpret_cast<CThreadPayload*>(msg.wParam));
  msg.wParam = 0;
  T* typed = dynamic_cast<T*>(base.get());
  if (!typed) return nullptr;
  base.release();
  return std::unique_ptr<T>(typed);
}

// Frees the payload a message still owns (nothing for a message that owns none or whose payload
// was taken).
void DropOwnedMsg(tagPortThreadMsg& msg);
