#pragma once
// Escaping of message text for the command's JSON lines.
#include <string>
#include <string_view>

namespace quorvel {

// Escapes quotation marks, backslashes and control bytes; bytes 0x80 and above pass unchanged.
std::string json_escape(std::string_view text);

}  // namespace quorvel
