/*
 * Passes text through valid_utf8, then copies it byte by byte, replacing what a JSON string cannot
 * hold as it stands.
 */
#include "json_escape.hpp"

#include "quorvel/base/text.hpp"

namespace quorvel {

std::string json_escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  // Error messages quote names from the file, which may hold any bytes.
  for (char c : valid_utf8(text)) {
    // As a signed char, a byte from 0x80 up would be negative and pass the < 0x20 test below.
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0x0F];
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace quorvel
