// The manager's UDP socket: its own (bound by Create) or shared (Attach). Datagrams sent from the
// socket thread gather in a batch that leaves with one system call, consecutive ones of one size
// to one peer as a single segmented send; other threads send at once. In read mode the socket
// thread also reads it, many datagrams per call.
#pragma once

#include <netinet/in.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "udx/IRowUdp.h"
#include "udx/UdxPacket.h"

class CLocalUdp : public IRowUdp {
 public:
  static constexpr int kBatch = 64;                                     // datagrams per flush
  static constexpr int kSlotBytes = UDX_CONNECT_MIN + UDX_MAX_DATALEN;  // largest datagram batched

  CLocalUdp();
  ~CLocalUdp() override;
  CLocalUdp(const CLocalUdp&) = delete;
  CLocalUdp& operator=(const CLocalUdp&) = delete;

  // A socket of our own bound to any address and port (host order); read mode on. False when it
  // cannot be made or bound (one diagnostic line).
  bool Create(uint16_t port);
  // Shares fd (refuses -1); replaces a descriptor attached earlier without closing it.
  bool Attach(int fd, bool bRead);
  // Whether Close closes the descriptor (a shared socket stays open for its owner otherwise).
  void SetCloseOnClose(bool on) { m_bCloseOnClose = on; }
  // Forgets the descriptor, closing it when close-on-close is set; turns segmented receive off on
  // a descriptor that stays open.
  void Close();
  // Returns the descriptor without closing it.
  int Dettach();
  int GetFd() const { return m_fd.load(std::memory_order_acquire); }
  bool IsReadMode() const { return m_bRead.load(std::memory_order_acquire); }
  // The address the descriptor is bound to; false when there is none.
  bool GetBoundAddr(sockaddr_in& out) const;

  // The thread whose sends are batched (the socket thread), or none.
  void SetBatchThread(bool on);

  // --- IRowUdp
  // From the batch thread: queued for the next Flush (1). From any other thread: sent now
  // (1 when all of it left, 0 otherwise).
  int __SendUdxBuff(sockaddr* to, uint8_t* data, int len) override;
  void PostIORequst(bool, bool) override {}
  void SetRead(bool on) override { m_bRead.store(on, std::memory_order_release); }

  // Batch thread: sends what gathered.
  void Flush();
  // Batch thread, read mode: one read of up to a few buffers without waiting; each datagram goes
  // to sink, and what the sink sent in answer (acknowledgements) leaves after each buffer, so a
  // long batch does not hold them back. The datagrams read.
  int ReadDatagrams(IRowUdpSink* sink);

  // Figures for benchmarks and tests.
  uint64_t GetSendCalls() const { return m_u64SendCalls; }
  uint64_t GetDatagramsSent() const { return m_u64Datagrams; }
  uint64_t GetDatagramsDropped() const { return m_u64Dropped; }

 private:
  struct Slot {
    sockaddr_in to;
    int len;
  };
  bool IsBatchThread() const;
  void EnableSegmentedReceive(int fd, bool on);
  // Sends the datagrams of msgs[from, count) one system call at a time as the socket takes them.
  void SendMessages(struct mmsghdr* msgs, int count, int fd);

  std::atomic<int> m_fd{-1};
  std::atomic<bool> m_bRead{false};
  // Used by the threads that attach and close, never by the socket thread.
  bool m_bCloseOnClose = true;
  int m_nRetiredFd = -1;              // our own socket replaced by an attach, closed at Close
  std::atomic<bool> m_bGroOn{false};  // our own socket reads coalesced datagrams
  std::atomic<bool> m_bGso{true};
  std::atomic<bool> m_bHasBatchThread{false};
  pthread_t m_batchThread{};

  // Batch (batch thread only).
  std::vector<uint8_t> m_slotData;  // kBatch * kSlotBytes
  Slot m_slots[kBatch];
  int m_nSlots = 0;

  // Reading (batch thread only; set up on its first read).
  std::vector<uint8_t> m_recvData;
  int m_nRecvBufs = 0;
  int m_nRecvBufBytes = 0;

  uint64_t m_u64SendCalls = 0;
  uint64_t m_u64Datagrams = 0;
  uint64_t m_u64Dropped = 0;
};
