// HTTP_SOURCE_STATE: what a peer in HTTP mode keeps: its hosts and paths, the byte ranges to
// ask for, the answers in flight and the one being read (range, boundaries), and counters.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "engine/peer/HttpRspHeaderParser.h"

struct HTTP_SOURCE_STATE {
  // What a request asked for: the answers of one connection come back in this order.
  enum RequestKind : uint8_t { kFilmRanges = 0, kHashList = 1 };
  // Redirects followed without a good answer in between before the peer is dropped.
  static constexpr int kMaxRedirects = 5;
  // A closed HTTP source connects again after this long, at most this many times in a row
  // without a good answer.
  static constexpr uint64_t kReconnectDelayMs = 2000;
  static constexpr int kMaxSilentConnects = 10;
  // Pipelining depth in HTTP mode at full speed, and the least an HTTP source keeps then.
  static constexpr uint16_t kFastDepth = 10;
  static constexpr uint16_t kSourceMinDepth = 32;
  // Depth of an HTTP source (re)connecting after keep-alive was found off or requests went
  // unanswered: the whole window when the film has few peers, else after one good answer, else
  // this figure over the good answers (at most kSourceMinDepth).
  static constexpr uint16_t kReconnectDepthFewPeers = 1280;
  static constexpr uint16_t kReconnectDepthAfterOne = 512;
  static constexpr int kReconnectFewPeers = 2;

  // [0] the primary host (a seed server's own address), [1] the alternative one a redirect
  // named. Host texts are "name:port"; paths start with "/".
  std::string strHost[2], strPath[2];
  std::string strUserAgent;   // the source's own user agent ("" none)
  bool bAlternative = false;  // use [1]
  bool bHttpSource = false;   // fetches ranges of a plain URL (not a seed server's /ss paths)
  bool bKeepAlive = true;
  bool bHashPending = false;  // the block-hash list is to be asked on this connection
  bool bHashAsked = false;
  int nRequests = 0, nGoodResponses = 0;  // this connection
  int nRedirects = 0;
  int nConnects = 0;          // connects since the last good answer
  int nGoodResponsesAll = 0;  // on every connection
  uint64_t u64ReconnectTick = 0;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;  // sorted; inclusive ends
  std::deque<RequestKind> inFlight;
  std::string strServerToken;
  // The answer (or multipart part) being read.
  std::string strBoundary;  // set while the parts of a multipart answer are read
  bool bInAnswer = false;   // a header was read and its body is being cut
  bool bHashAnswer = false;
  uint64_t u64ContentLen = 0, u64Consumed = 0, u64RangeStart = 0;
  CHttpRspHeaderParser parser;

  const std::string& Host() const { return strHost[bAlternative ? 1 : 0]; }
  const std::string& Path() const { return strPath[bAlternative ? 1 : 0]; }
  // Forgets the answers in flight and the one being read (a new connection).
  void ClearAnswer() {
    strBoundary.clear();
    bInAnswer = bHashAnswer = false;
    u64ContentLen = u64Consumed = u64RangeStart = 0;
    inFlight.clear();
    parser.Reset();
    bHashAsked = false;
  }
};
