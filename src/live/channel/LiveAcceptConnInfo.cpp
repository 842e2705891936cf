// _tagACCEPT_CONN_INFO: closing a refused accepted connection.
#include "live/channel/LiveAcceptConnInfo.h"

#include <unistd.h>

#include "engine/ILiveEngineServices.h"

// Both handles are cleared once handed off, so a second call on the same record does nothing.
void CloseAcceptedConn(_tagACCEPT_CONN_INFO& info, ILiveEngineServices* pServices) {
  if (info.nSocket >= 0) {
    ::close(info.nSocket);
    info.nSocket = -1;
  }
  if (info.pUdxConn) {
    pServices->AddDelayDestroyUdxConn(info.pUdxConn);
    info.pUdxConn = nullptr;
  }
}
