// Old name of the wire unit's byte helpers, kept for the test servers that include it.
// Engine code includes engine/wire/WireBytes.h.
#pragma once

#include "engine/wire/WireBytes.h"
