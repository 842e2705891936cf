// Old name of the public per-film callbacks, kept for the test support that includes it.
// Code includes engine/IFileSessionSink.h.
#pragma once

#include "engine/IFileSessionSink.h"
