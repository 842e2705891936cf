// The numbered messages of the engine's threads: the film-session (pool) threads and the work
// thread, with what each carries, and which ones own their payload (core/ThreadPayload.h).
#pragma once

#include <cstdint>

// Messages of the pool threads. A film-addressed message carries its film (IEngineFileSession*)
// as target and holds one reference on it, which the pool thread drops after handling
// (PostFilmMsg). "owned": wParam is a CThreadPayload the message owns.
enum : int32_t {
  FSM_MSG_SET_PLAYING_POS = 1624,
  FSM_MSG_PAUSE = 1631,
  FSM_MSG_RESUME = 1632,
  FSM_MSG_DOWNLOAD_RSP = 1635,  // wParam: user id, lParam: answer code
  FSM_MSG_FINISH = 1637,
  FSM_MSG_TRACKER_UDP_REPLY = 1639,  // owned: the reply's bytes
  FSM_MSG_TRACKER_TCP_REPLY = 1640,  // owned: the reply's bytes
  FSM_MSG_DESTROY_REQUEST = 1646,    // wParam: the sink asking, lParam: delete the files
  FSM_MSG_DESTROY_CONFIRM = 1647,
  FSM_MSG_DESTROY_PERSON = 1648,   // wParam: the peer (owned by the film's peer set)
  FSM_MSG_UDX_CONNECT = 1754,      // owned: the peer and its connection; lParam: error code
  FSM_MSG_UDX_SEND = 1755,         // owned: as 1754
  FSM_MSG_UDX_CLOSE = 1756,        // owned: as 1754; lParam: error code
  FSM_MSG_UDX_RECEIVE = 1757,      // owned: as 1754
  FSM_MSG_ACCEPT_CONN = 1824,      // owned: the accepted link (its descriptor closed when dropped)
  FSM_MSG_DOWNLOAD_REQ = 1825,     // owned: DOWNLOAD_REQ_INFO
  FSM_MSG_PEER_INFO = 1826,        // owned: the text-form peer list
  FSM_MSG_RETRY_CONN = 1829,       // owned: RETRY_CONN_NOTIFY_INFO
  FSM_MSG_ZRS_PEER_LIST = 1830,    // owned: the binary peer records
  FSM_MSG_ACCEPT_SESSION = 1874,   // wParam: the new film, with the engine's reference; target 0
  FSM_MSG_DESTROY_SESSION = 1875,  // wParam: the film; target 0
  FSM_MSG_RELEASE_SESSION = 1876,  // wParam: the film, whose last reference goes; target 0
  FSM_MSG_TCP_SYN_CONNECT = 2084,  // owned: the peer granted a TCP connect (a reference on it)
  FSM_MSG_ANNOUNCE_ALL = 2184,     // target 0
  FSM_MSG_READ_FILE = 2194,        // wParam: the waiting reader's request (the reader's own)
};

// Messages of the work thread.
enum : int32_t {
  WORK_MSG_TRANSLATE_NAME = 2174,  // owned: the hash text; lParam: film size (low 32 bits)
  WORK_MSG_TRANSLATE_NEXT = 2175,  // owned: the hash text and the name; lParam: as above
  WORK_MSG_TRANSLATE_BACK = 2176,
  WORK_MSG_POP_URL = 2177,      // wParam: kind, lParam: flag a, target: flag b
  WORK_MSG_UDP_NOTCONN = 2189,  // from the UDP receive thread
  WORK_MSG_NAT_RESULT = 2204,   // wParam: the NAT test, lParam: NAT type found (0 = none)
};

// True for the messages whose wParam is an owned CThreadPayload.
constexpr bool IsOwnedPayloadMsg(int32_t nMsgID) {
  switch (nMsgID) {
    case FSM_MSG_TRACKER_UDP_REPLY:
    case FSM_MSG_TRACKER_TCP_REPLY:
    case FSM_MSG_ACCEPT_CONN:
    case FSM_MSG_DOWNLOAD_REQ:
    case FSM_MSG_PEER_INFO:
    case FSM_MSG_RETRY_CONN:
    case FSM_MSG_ZRS_PEER_LIST:
    case FSM_MSG_TCP_SYN_CONNECT:
    case FSM_MSG_UDX_CONNECT:
    case FSM_MSG_UDX_SEND:
    case FSM_MSG_UDX_CLOSE:
    case FSM_MSG_UDX_RECEIVE:
    case WORK_MSG_TRANSLATE_NAME:
    case WORK_MSG_TRANSLATE_NEXT:
    case WORK_MSG_TRANSLATE_BACK: return true;
    default: return false;
  }
}
