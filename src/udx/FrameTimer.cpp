/*
 * Reads the system tick count anew on every call, caching nothing.
 */
#include "udx/FrameTimer.h"

#include "port/PortTick.h"

uint64_t CFrameTimer::GetTicks() const { return GetTickCount(); }
