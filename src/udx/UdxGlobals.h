// The transport's process-wide objects: the tick source and the pools of packet buffers and of
// packet-copy lists, each created on first use and counted by the managers that use them.
#pragma once

#include "udx/FrameTimer.h"
#include "udx/Ref.h"
#include "udx/TransBuff.h"
#include "udx/UdxBuff.h"

// Released packets the packet pool keeps in its 5 s quarantine at most; beyond it they are freed.
constexpr int kUdxBuffPoolMaxFree = 4096;

CFrameTimer* GetTimer();
CTemplRefPool<CUdxBuff>* GetUdxBuffPool();
CTemplRefPool<CTransBuff>* GetTransBuffPool();

// One reference on each of the three (a manager's creation); GlobalRelease drops them in the
// order trans-buffer pool, packet pool, timer. An object whose count reaches 0 empties itself and
// goes; the accessors then make fresh ones on their next call.
void GlobalAddRef();
void GlobalRelease();

// A packet buffer from the packet pool, holding one reference for the caller.
CUdxBuff* GetEmptyUdxBuff();
