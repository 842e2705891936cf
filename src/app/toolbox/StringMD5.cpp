/*
 * Hashes text with MD5 through CMD5Wrapper.
 */
#include "app/toolbox/StringMD5.h"

#include "crypto/MD5Wrapper.h"

namespace app {

std::string StringMD5::md5(std::string_view text) { return CMD5Wrapper::GetMD5(text.data(), text.size()); }

// Empty text stays empty; md5 would hash zero bytes instead.
std::string StringMD5::stringFromMD5(std::string_view text) { return text.empty() ? std::string() : md5(text); }

}  // namespace app
