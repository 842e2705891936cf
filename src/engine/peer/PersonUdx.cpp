// CPerson: peer links over reliable UDP.
#include "engine/peer/Person.h"

// The reliable-UDP start: no stream is opened here, so callers fall back to TCP.
int CPerson::StartUdxConnect(uint32_t, uint16_t) { return 0; }
