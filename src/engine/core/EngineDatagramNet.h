// The network an engine's UDP endpoint lives on when it is not the host's: whole swarms of
// engines in one process exchange their datagrams through one (a simulated network in virtual
// time). An engine on such a network opens no socket of the host: no UDP or TCP listener, no
// TCP link to a peer or tracker; its tracker, negotiation and reliable-UDP traffic all goes
// through the net.
#pragma once

#include <netinet/in.h>

#include <cstdint>

class IEngineDatagramReceiver {
 public:
  // A datagram for the endpoint. Called on the net's delivering thread with no lock of the net
  // held; the receiver copies what it keeps and hands the work to a thread of its own.
  virtual void OnDatagram(const sockaddr_in& from, const uint8_t* data, int len) = 0;

 protected:
  ~IEngineDatagramReceiver() = default;
};

class IEngineDatagramNet {
 public:
  virtual ~IEngineDatagramNet() = default;
  // Datagrams to addr go to rx from now on. False when addr is taken.
  virtual bool Bind(const sockaddr_in& addr, IEngineDatagramReceiver* rx) = 0;
  // Nothing more goes to addr's receiver once this returns (a delivery under way ends first).
  virtual void Unbind(const sockaddr_in& addr) = 0;
  // Any thread: a datagram from the bound address from. The bytes sent, or -1.
  virtual int SendTo(const sockaddr_in& from, const sockaddr_in& to, const uint8_t* data, int len) = 0;
};
