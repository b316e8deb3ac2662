/*
 * Turns a JsonValue tree into text by appending to one string that is passed down through the
 * recursion. to_json_string starts write_value at depth 0, and arrays and objects call it again
 * one level deeper. Keys and string values both go through append_json_string, so escaping is
 * decided in one place.
 */
#include "quorvel/export/json.hpp"

#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "quorvel/base/text.hpp"

namespace quorvel {
namespace {

// Plain strings rather than a string stream: a stream sets up the C++ locale, which nothing else
// in a conversion needs.
void write_newline_indent(std::string& out, int indent, int depth) {
  if (indent <= 0) return;
  out += '\n';
  out.append(static_cast<std::size_t>(indent) * depth, ' ');
}

// The case numbers are the positions of the alternatives in JsonValue::Kind; reordering that
// variant means renumbering them.
void write_value(std::string& out, const JsonValue& value, int indent, int depth) {
  switch (value.kind.index()) {
    case 0: out += "null"; return;
    case 1: out += (std::get<bool>(value.kind) ? "true" : "false"); return;
    case 2: {
      char buf[24];
      // to_chars writes no terminating zero, so the end it returns bounds the append; the longest
      // value takes 20 characters.
      const auto end = std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(value.kind)).ptr;
      out.append(buf, end);
      return;
    }
    case 3: {
      char buf[40];
      // 17 significant digits are enough to read the same double back: 0.1 is written as
      // 0.10000000000000001, and 2.0 as 2.
      std::snprintf(buf, sizeof buf, "%.17g", std::get<double>(value.kind));
      out += buf;
      return;
    }
    case 4: append_json_string(out, std::get<std::string>(value.kind)); return;
    case 5: {
      const auto& items = std::get<JsonValue::Array>(value.kind);
      out += '[';
      // An empty array stays [] even when indenting.
      if (!items.empty()) {
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (i) out += ',';
          write_newline_indent(out, indent, depth + 1);
          write_value(out, items[i], indent, depth + 1);
        }
        write_newline_indent(out, indent, depth);
      }
      out += ']';
      return;
    }
    case 6: {
      const auto& members = std::get<JsonValue::Object>(value.kind);
      out += '{';
      if (!members.empty()) {
        for (std::size_t i = 0; i < members.size(); ++i) {
          if (i) out += ',';
          write_newline_indent(out, indent, depth + 1);
          append_json_string(out, members[i].first);
          out += ':';
          if (indent >= 1) out += ' ';
          write_value(out, members[i].second, indent, depth + 1);
        }
        write_newline_indent(out, indent, depth);
      }
      out += '}';
      return;
    }
  }
  // Reached when the variant holds no value after a failed assignment, as its index then matches
  // no case.
  throw std::logic_error("unreachable JsonValue::Kind");
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  // Names come from files as bytes: strict readers refuse a document with one bad sequence.
  for (unsigned char c : valid_utf8(text)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Keys are not checked for duplicates: a repeated key is written twice, and find returns the
// first.
void JsonValue::set(std::string key, JsonValue value) {
  std::get<Object>(kind).emplace_back(std::move(key), std::move(value));
}

void JsonValue::push(JsonValue value) { std::get<Array>(kind).push_back(std::move(value)); }

const JsonValue* JsonValue::find(const std::string& key) const {
  const auto* members = std::get_if<Object>(&kind);
  if (!members) return nullptr;
  // The pointer returned refers into the vector, so a later set on this object can invalidate it.
  for (const auto& [name, member] : *members) {
    if (name == key) return &member;
  }
  return nullptr;
}

std::string to_json_string(const JsonValue& value, int indent) {
  std::string out;
  write_value(out, value, indent, 0);
  return out;
}

}  // namespace quorvel
