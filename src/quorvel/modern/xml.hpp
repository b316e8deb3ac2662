#pragma once
// Materials (with texture images) and styles read from the XML files of the ZIP container.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/raw/raw_parsed.hpp"
#include "quorvel/format/zip.hpp"

namespace quorvel {

// An XML element's opening tag found by name: its attribute text and, for items, the body.
struct XmlElement {
  std::string_view attributes;
  std::string_view body;
};

// First `<prefix:name\b ...>` (any case, optional namespace prefix).
std::optional<XmlElement> find_element(std::string_view text, std::string_view name);
// Every non-overlapping `<item ...>body</item>`, shortest body, in order.
std::vector<XmlElement> find_items(std::string_view text);
// The integer text right after the first `<variant...>` opening tag, if any.
std::optional<std::string_view> find_variant(std::string_view text);
// Decoded value of the first `name="..."` attribute, or empty.
std::string attr(std::string_view attributes, std::string_view name);
// Replaces the five named entities and numeric references by their UTF-8 text.
std::string decode_xml_entities(std::string_view text);
// The part after the last '/'.
std::string basename(const std::string& path);

// Builds the materials of every materials/.../material.xml entry, in archive order, and the
// layer colours of materials named Layer_<name>. A damaged material file or texture image
// throws SkpParseError (Zip::get).
void read_materials(const Zip& zip, RawParsed& out);
// Builds one style per styles/.../style.xml entry holding a style element; a damaged one
// throws.
void read_styles(const Zip& zip, RawParsed& out);

}  // namespace quorvel
