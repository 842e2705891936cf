// StringDecrypto: the plain text of an enciphered configuration text (a whole enciphered
// INI file, the enciphered field of a film link), with the built-in key tables.
#pragma once

#include <string>

// The plain text, or an empty text when the input does not decipher into the expected
// form (text before a last ',' that is not the first character). Null gives empty.
// No shared state: may run on any thread.
std::string StringDecrypto(const char* text);
std::string StringDecrypto(const std::string& text);
