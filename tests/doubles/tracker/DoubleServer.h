// The shared socket loop of the test servers lives in doubles/common; this name stays for the
// tests that include it from here.
#pragma once

#include "doubles/common/DoubleServer.h"
