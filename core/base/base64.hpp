#pragma once
// Base64 with the standard alphabet, padded, without line breaks.
#include <string>
#include <string_view>

namespace sk {

std::string base64_encode(std::string_view bytes);

}  // namespace sk
