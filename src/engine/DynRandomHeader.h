// Old name of the wire unit's packet header, kept for the test servers that include it.
// Engine code includes engine/wire/DynRandomHeader.h.
#pragma once

#include "engine/wire/DynRandomHeader.h"
