/*
 * Releases OpenSSL's state for the calling thread; other threads keep theirs.
 */
#include "crypto/CryptoThread.h"

#include <openssl/crypto.h>

void CryptoThreadEnd() { OPENSSL_thread_stop(); }
