#include "udx/UdxBuff.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "crypto/ZrIdea.h"
#include "port/PortTick.h"
#include "udx/UdxAssert.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRecycle = false;  // every object from the allocator, so use after free is caught
#else
constexpr bool kRecycle = true;
#endif
constexpr int kLocalMax = 64;  // blocks a thread keeps
constexpr int kMove = 32;      // blocks moved to or from the shared stack at once
constexpr size_t kSharedMax = 4096;

// Blocks shared between threads (a packet is often made on one thread and freed on another).
// Made once and never destroyed, so threads that end after it would be see it still.
struct SharedBlocks {
  std::mutex mu;
  std::vector<void*> blocks;
};
SharedBlocks& Shared() {
  static SharedBlocks* s = new SharedBlocks();
  return *s;
}

struct LocalBlocks {
  void* blocks[kLocalMax];
  int n = 0;
  ~LocalBlocks() {
    SharedBlocks& s = Shared();
    std::lock_guard<std::mutex> g(s.mu);
    while (n > 0) {
      void* p = blocks[--n];
      if (s.blocks.size() < kSharedMax) s.blocks.push_back(p);
      else ::operator delete(p);
    }
  }
};
thread_local LocalBlocks t_blocks;

}  // namespace

void* CUdxBuff::operator new(size_t size) {
  void* p = operator new(size, std::nothrow);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* CUdxBuff::operator new(size_t size, const std::nothrow_t&) noexcept {
  if (!kRecycle || size != sizeof(CUdxBuff)) return ::operator new(size, std::nothrow);
  LocalBlocks& l = t_blocks;
  if (l.n == 0) {
    SharedBlocks& s = Shared();
    std::lock_guard<std::mutex> g(s.mu);
    while (l.n < kMove && !s.blocks.empty()) {
      l.blocks[l.n++] = s.blocks.back();
      s.blocks.pop_back();
    }
  }
  if (l.n > 0) return l.blocks[--l.n];
  return ::operator new(size, std::nothrow);
}

void CUdxBuff::operator delete(void* p, size_t size) {
  if (p == nullptr) return;
  if (!kRecycle || size != sizeof(CUdxBuff)) {
    ::operator delete(p);
    return;
  }
  LocalBlocks& l = t_blocks;
  if (l.n == kLocalMax) {
    SharedBlocks& s = Shared();
    std::lock_guard<std::mutex> g(s.mu);
    for (int i = 0; i < kMove; ++i) {
      void* b = l.blocks[--l.n];
      if (s.blocks.size() < kSharedMax) s.blocks.push_back(b);
      else ::operator delete(b);
    }
  }
  l.blocks[l.n++] = p;
}

CUdxBuff::CUdxBuff() {
  UseInlineBlock(m_inline, kInlineCap);
  m_dwTick = GetTickCount();
}

uint8_t* CUdxBuff::GetHead() {
  uint8_t* pHead = GetBuff();
  UDX_ASSERT(pHead);
  return pHead + 2;
}

int CUdxBuff::Attatch(const uint8_t* data, int len) {
  if (data == nullptr || len < UDX_HEAD_LEN) return 0;
  uint8_t* p = ChangePoint(len);
  std::memcpy(p, data, static_cast<size_t>(len));
  if (UdxCheckSumOk(p)) return 1;
  // Not plain: try the head-key decipherment of bytes 2.. and check again.
  CZrIdea::Idea_Decrypto_UseHeadKey(p, len, 2);
  return UdxCheckSumOk(p) ? 1 : 0;
}

void CUdxBuff::PatchTimeCode(bool encipher) {
  UDX_ASSERT_MSG(GetLen() > static_cast<int>(sizeof(_UdpHead)), "GetLen() > sizeof(_UdpHead)");
  UdxPatchTimeCode(GetBuff(), GetLen());
  if (encipher) CZrIdea::Idea_Encrypto_UseHeadKey(GetBuff(), GetLen(), 2);
}

void CUdxBuff::Reset() {
  m_bAcked = 0;
  m_nNackCount = 0;
  m_nSendCount = 0;
  m_nState = STATE_NEW;
  m_nType = 0;
  m_bFastResend = 0;
  m_dwRto = 0;
  m_dwQuickSend = 0;
  m_dwMaxSendSeq = 0;
  m_pOwner = nullptr;
  m_dwTick = GetTickCount();
}
