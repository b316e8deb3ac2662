/*
 * Turns JSON text into a tree of Json values by recursive descent, and looks up members in that
 * tree. parse_json builds a Reader over the text, document asks parse_value for one value, and
 * nested arrays and objects call back into parse_value. The parse methods share one cursor, at_,
 * that only moves forward, so each has to leave it just past what it consumed. Syntax errors go
 * through fail, which throws with the cursor's offset, so no partial tree is returned.
 */
#include "support/json_reader.hpp"

#include <charconv>
#include <stdexcept>

namespace testing_support {
namespace {

class Reader {
 public:
  // Keeps only a view, so the text must outlive the Reader.
  explicit Reader(std::string_view text) : text_(text) {}

  // The text must hold exactly one value with nothing but whitespace around it: "1 2" fails at
  // offset 2, and empty text fails in peek.
  Json document() {
    Json value = parse_value(0);
    skip_space();
    if (at_ < text_.size()) fail("trailing text");
    return value;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("invalid JSON at offset " + std::to_string(at_) + ": " + what);
  }

  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
      ++at_;
  }

  // Skips whitespace first, leaving at_ on the returned character. literal, parse_string and
  // parse_number do not skip by themselves and rely on this.
  char peek() {
    skip_space();
    if (at_ >= text_.size()) fail("unexpected end");
    return text_[at_];
  }

  void expect(char c) {
    if (peek() != c) fail(std::string("expected '") + c + "'");
    ++at_;
  }

  // substr stops at the end of the text, so a cut-off "tru" compares unequal and fails instead of
  // reading too far.
  void literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) fail("bad literal");
    at_ += word.size();
  }

  // depth is the number of enclosing arrays and objects. The limit bounds the recursion, and with
  // it the stack: a value at depth 512 is accepted, one at 513 fails.
  Json parse_value(int depth) {
    if (depth > 512) fail("too deep");
    Json v;
    switch (peek()) {
      case 'n': literal("null"); return v;
      case 't': literal("true"); v.type = Json::Type::boolean; v.boolean = true; return v;
      case 'f': literal("false"); v.type = Json::Type::boolean; return v;
      case '"': v.type = Json::Type::string; v.string = parse_string(); return v;
      case '[': return parse_array(depth);
      case '{': return parse_object(depth);
      default: return parse_number();
    }
  }

  Json parse_array(int depth) {
    Json v;
    v.type = Json::Type::array;
    expect('[');
    // The empty array is handled before the loop, so a value is required after every comma: in
    // "[1,]" the ']' reaches parse_number and fails there.
    if (peek() == ']') return ++at_, v;
    for (;;) {
      v.items.push_back(parse_value(depth + 1));
      if (peek() == ']') return ++at_, v;
      expect(',');
    }
  }

  Json parse_object(int depth) {
    Json v;
    v.type = Json::Type::object;
    expect('{');
    if (peek() == '}') return ++at_, v;
    for (;;) {
      if (peek() != '"') fail("expected key");
      std::string key = parse_string();
      expect(':');
      // Duplicate keys are all kept in text order; operator[] then finds the first.
      v.members.emplace_back(std::move(key), parse_value(depth + 1));
      if (peek() == '}') return ++at_, v;
      expect(',');
    }
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits give at most 0xFFFF, so three bytes are enough. For example, 0x20AC becomes E2
  // 82 AC.
  void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string parse_string() {
    ++at_;  // opening quote
    std::string out;
    while (at_ < text_.size()) {
      // Unsigned, because with a signed char the bytes of UTF-8 sequences would be negative and
      // fail the control character test below.
      auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return out;
      if (c < 0x20) fail("control character in string");
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      // A backslash as the last character leaves the loop and is reported as an unterminated
      // string.
      if (at_ >= text_.size()) break;
      char e = text_[at_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (at_ + 4 > text_.size()) fail("short \\u escape");
          unsigned cp = 0;
          for (int k = 0; k < 4; ++k) {
            int h = hex(text_[at_++]);
            if (h < 0) fail("bad \\u escape");
            cp = cp * 16 + static_cast<unsigned>(h);
          }
          append_utf8(out, cp);  // surrogate pairs are not needed by these tests
          break;
        }
        default: fail("bad escape");
      }
    }
    fail("unterminated string");
  }

  // Walks the number grammar first and converts the matched token afterwards, so the conversion
  // functions never decide what is valid syntax.
  Json parse_number() {
    std::size_t start = at_;
    bool integral = true;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    auto digits = [&] {
      std::size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      if (at_ == from) fail("expected digits");
    };
    // Nothing more is taken after a leading zero, so "01" gives 0 and the caller rejects the
    // leftover 1.
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
    } else {
      digits();
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      integral = false;
      ++at_;
      digits();
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      integral = false;
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      digits();
    }
    std::string_view token = text_.substr(start, at_ - start);
    Json v;
    if (integral) {
      v.type = Json::Type::integer;
      // A value outside the 64-bit range, such as 9223372036854775808, fails here rather than
      // falling back to a double.
      auto r = std::from_chars(token.data(), token.data() + token.size(), v.integer);
      if (r.ec != std::errc()) fail("integer out of range");
      // Filled for integers too, so number can be read for either type; beyond 2^53 it may be
      // rounded while integer stays exact.
      v.number = static_cast<double>(v.integer);
    } else {
      v.type = Json::Type::number;
      v.number = std::stod(std::string(token));
    }
    return v;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

// The reference points into this object, so it must not be kept from a temporary parse result.
const Json& Json::operator[](std::string_view key) const {
  for (const auto& [k, v] : members) {
    if (k == key) return v;
  }
  throw std::out_of_range("no JSON member " + std::string(key));
}

bool Json::has(std::string_view key) const {
  for (const auto& member : members) {
    if (member.first == key) return true;
  }
  return false;
}

std::vector<std::string> Json::keys() const {
  std::vector<std::string> out;
  for (const auto& member : members) out.push_back(member.first);
  return out;
}

Json parse_json(std::string_view text) { return Reader(text).document(); }

}  // namespace testing_support
