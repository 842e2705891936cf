// Old name of the public per-film interface, kept for the test support that includes it.
// Code includes engine/IFileSessionBase.h.
#pragma once

#include "engine/IFileSessionBase.h"
