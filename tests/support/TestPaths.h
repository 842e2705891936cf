// The checkout's and the build tree's paths that test code reaches (programs it starts, resources,
// reference pictures). The build names each one relative to its root, "S:tests/app" in the
// checkout and "B:apps/vexo/vexo" in the build tree (the macros VEXO_SOURCE_DIR, VEXO_PEER_BIN
// and the like expand to VexoTestPath("...")), so that no compiled test unit holds where the
// checkout is and the compiler cache serves a clone at another path. The roots themselves are
// compiled into one small source of the test support library.
#pragma once

// The absolute path of a rooted name ("S:..." or "B:..."; the root alone when nothing follows the
// colon); any other text is returned as it is. The text returned lives as long as the program.
const char* VexoTestPath(const char* rooted);
