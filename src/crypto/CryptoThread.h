// What a thread that used the cipher and hash library does before it ends, when nobody joins it:
// the library's state for that thread goes with the thread's work, not with its exit.
#pragma once

// On the ending thread, after its last use of the library: frees what the library keeps for the
// thread (its error queue, its random generators). The library frees it by itself only as the
// thread exits, which for a thread nobody joins may come after the process began to exit: the
// state is then lost (and the leak checker of a sanitized build reports it).
void CryptoThreadEnd();
