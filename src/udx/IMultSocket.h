// A link as the rest of the transport sees it (one per peer address, owning the protocol engine
// of that peer), with its debug text and the connect data it sends in the handshake.
#pragma once

#include <sys/socket.h>

#include <cstdint>

class CUdxInfo;
class CUdxSocket;
class IUdxSink;
struct UdxCfg;

class IDebug {
 public:
  virtual void Test1() {}
  virtual void Test2() {}
  virtual void Test3() {}
  virtual void Test4() {}
  virtual const char* GetDebugStr() = 0;  // a 1024-byte text
  virtual void SetDebugStr(const char* text) = 0;

 protected:
  ~IDebug() = default;
};

class ISubUdx : public IDebug {
 protected:
  ~ISubUdx() = default;
};

// The connect data a link carries in its handshake (at most 1268 bytes).
class IUdxConnectData {
 public:
  virtual int PutData(const uint8_t* data, int len) = 0;  // 0 refuses more than 1268 bytes
  virtual uint8_t* GetByte() = 0;
  virtual int GetLen() = 0;

 protected:
  ~IUdxConnectData() = default;
};

class IMultSocket : public ISubUdx {
 public:
  virtual bool IsConnected() = 0;
  virtual int GetBuffWindow() = 0;
  virtual void SetBuffWindow(int packets) = 0;
  virtual void ClearBuffWindow() = 0;
  virtual bool IsFullBuffs() = 0;
  virtual void Close() = 0;
  virtual int SendBuff(uint8_t* data, int len) = 0;  // data packets (type 7)
  virtual int SendMsg(uint8_t* data, int len) = 0;   // one message (type 10)
  virtual int GetLocalAddr(sockaddr& addr) = 0;
  virtual int GetRemoteAddr(sockaddr& addr) = 0;
  virtual void SetSink(IUdxSink* sink) = 0;
  virtual CUdxInfo* GetUdxInfo() = 0;
  virtual UdxCfg* GetUdxCfg() = 0;
  virtual IUdxConnectData* GetIConnectData() = 0;
  virtual uint64_t GetKey() = 0;
  virtual ~IMultSocket() = default;
  // The protocol engine of this link (the data thread hands it delivered packets).
  virtual CUdxSocket* GetUdxSocket() = 0;
};
