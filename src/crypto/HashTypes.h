// Fixed-size digest values shared by the hash wrappers and their users:
// plain byte arrays, so they copy with memcpy and sit inside packed records.
#pragma once

typedef unsigned char SHA1_V[20];  // SHA-1 value
typedef unsigned char MD4_V[16];   // MD5 value
