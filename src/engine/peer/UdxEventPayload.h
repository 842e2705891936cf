// CUdxEventPayload: the owned payload of messages 1754 to 1757, a reliable-UDP event of one peer
// link: one reference on the peer and one on its connection, both dropped with the payload.
#pragma once

#include "engine/core/ThreadPayload.h"
#include "engine/peer/Connection.h"
#include "engine/peer/Person.h"

class CUdxEventPayload final : public CThreadPayload {
 public:
  // Takes over one reference on each (the poster took them).
  CUdxEventPayload(CPerson* pPerson, CConnection* pConn) : m_pPerson(pPerson), m_pConn(pConn) {}
  ~CUdxEventPayload() override {
    if (m_pConn) m_pConn->Release();
    if (m_pPerson) m_pPerson->Release();
  }
  CUdxEventPayload(const CUdxEventPayload&) = delete;
  CUdxEventPayload& operator=(const CUdxEventPayload&) = delete;
  CPerson* Person() const { return m_pPerson; }
  CConnection* Conn() const { return m_pConn; }

 private:
  CPerson* m_pPerson;
  CConnection* m_pConn;
};
