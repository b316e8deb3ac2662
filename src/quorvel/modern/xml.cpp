#include "quorvel/modern/xml.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>

#include "quorvel/base/text.hpp"

// The element, attribute and entity patterns are matched by hand: the matching stays linear in
// the file size and uses no recursion, whatever a style or material file holds.
namespace quorvel {
namespace {

constexpr std::string_view::size_type npos = std::string_view::npos;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word(char c) { return is_alpha(c) || is_digit(c) || c == '_'; }
bool is_name_char(char c) { return is_word(c) || c == '.' || c == '-'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_caseless(std::string_view text, std::size_t at, std::string_view name) {
  if (at > text.size() || text.size() - at < name.size()) return false;
  for (std::size_t k = 0; k < name.size(); ++k) {
    if (lower(text[at + k]) != lower(name[k])) return false;
  }
  return true;
}

// End of `(?:[A-Za-z_][\w.-]*:)?name` starting at at, preferring the prefixed form as a
// backtracking matcher would; with word_boundary the name must not run on into a word char.
std::size_t tag_name_end(std::string_view text, std::size_t at, std::string_view name,
                         bool word_boundary) {
  auto accept = [&](std::size_t name_at) {
    if (!equals_caseless(text, name_at, name)) return npos;
    std::size_t end = name_at + name.size();
    if (word_boundary && end < text.size() && is_word(text[end])) return npos;
    return end;
  };
  if (at < text.size() && (is_alpha(text[at]) || text[at] == '_')) {
    std::size_t colon = at + 1;
    while (colon < text.size() && is_name_char(text[colon])) ++colon;
    if (colon < text.size() && text[colon] == ':') {
      std::size_t end = accept(colon + 1);
      if (end != npos) return end;
    }
  }
  return accept(at);
}

// Finds opening tags `<name...>` one after another; the first '>' after a position is cached so
// that many tags sharing one far '>' cost one scan.
class OpenTagScanner {
 public:
  OpenTagScanner(std::string_view text, std::string_view name, bool word_boundary)
      : text_(text), name_(name), word_boundary_(word_boundary) {}

  // Next opening tag at or after from: (position of '<', attribute begin, position of '>').
  // Returns false when no further tag can match.
  bool next(std::size_t from, std::size_t& open, std::size_t& attributes, std::size_t& close) {
    for (std::size_t lt = text_.find('<', from); lt != npos; lt = text_.find('<', lt + 1)) {
      std::size_t end = tag_name_end(text_, lt + 1, name_, word_boundary_);
      if (end == npos) continue;
      if (gt_ == npos || gt_ < end) gt_ = text_.find('>', end);
      if (gt_ == npos) return false;  // no '>' remains for this or any later tag
      open = lt;
      attributes = end;
      close = gt_;
      return true;
    }
    return false;
  }

 private:
  std::string_view text_;
  std::string_view name_;
  bool word_boundary_;
  std::size_t gt_ = npos;
};

// Position after the first closing tag `</prefix:item>` at or after from, and where it starts.
bool find_item_close(std::string_view text, std::size_t from, std::size_t& begin,
                     std::size_t& end) {
  for (std::size_t at = text.find("</", from); at != npos; at = text.find("</", at + 1)) {
    std::size_t name_end = tag_name_end(text, at + 2, "item", false);
    if (name_end != npos && name_end < text.size() && text[name_end] == '>') {
      begin = at;
      end = name_end + 1;
      return true;
    }
  }
  return false;
}

// Length of the entity `&...;` at the start of text and its replacement, or 0.
std::size_t match_entity(std::string_view text, std::string& replacement) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}};
  for (const auto& [entity, value] : kNamed) {
    if (text.substr(0, entity.size()) == entity) {
      replacement.assign(1, value);
      return entity.size();
    }
  }
  if (text.size() < 4 || text[1] != '#') return 0;
  bool hex = text[2] == 'x' || text[2] == 'X';
  std::size_t digits_at = hex ? 3 : 2;
  std::size_t end = digits_at;
  auto digit = [&](char c) {
    return is_digit(c) || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
  };
  while (end < text.size() && digit(text[end])) ++end;
  if (end == digits_at || end >= text.size() || text[end] != ';') return 0;
  std::uint64_t value = 0;
  auto [ptr, ec] =
      std::from_chars(text.data() + digits_at, text.data() + end, value, hex ? 16 : 10);
  if (ec != std::errc{} || ptr != text.data() + end) {
    replacement = std::string(text.substr(0, end + 1));  // too large: kept as written
  } else {
    replacement.clear();
    append_utf8(replacement, value);
  }
  return end + 1;
}

// Base-10 integer with leading space and sign, trailing text ignored; none when unconvertible.
std::optional<std::int32_t> to_int(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

double to_double(const std::string& text, double fallback) {
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || errno == ERANGE) return fallback;
  return value;
}

bool starts_with(const std::string& s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// For every folder, the first entry (in archive order) anywhere below it that can be a texture
// image: longer than 4 bytes and not .xml. Built once, so that each material's folder lookup
// costs the length of its name rather than a pass over all entries.
class FolderIndex {
 public:
  explicit FolderIndex(const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      if (name.size() <= 4 || ends_with(name, ".xml")) continue;
      Node* node = &root_;
      for (std::size_t begin = 0, slash; (slash = name.find('/', begin)) != std::string::npos;
           begin = slash + 1) {
        auto& child = node->children[name.substr(begin, slash - begin)];
        if (!child) child = std::make_unique<Node>(Node{{}, i});
        node = child.get();
      }
    }
  }

  // Index of the first candidate below folder, if any.
  std::optional<std::size_t> first_below(const std::string& folder) const {
    const Node* node = &root_;
    for (std::size_t begin = 0;;) {
      std::size_t slash = folder.find('/', begin);
      auto found = node->children.find(folder.substr(begin, slash - begin));
      if (found == node->children.end()) return std::nullopt;
      node = found->second.get();
      if (slash == std::string::npos) return node->first;
      begin = slash + 1;
    }
  }

 private:
  struct Node {
    std::unordered_map<std::string, std::unique_ptr<Node>> children;
    std::size_t first = 0;
  };
  Node root_;
};

// The texture's image bytes: by its file name, else the first other file of the folder, else
// the image element's path. A candidate that exists but is damaged fails the parse rather than
// falling through to the next one.
void find_texture_image(const Zip& zip, const FolderIndex& folders, const std::string& entry,
                        std::string_view xml, RawTexture& texture) {
  const std::string folder = entry.substr(0, entry.rfind('/'));
  if (!texture.file_name.empty()) texture.image = zip.get(folder + "/" + texture.file_name);
  if (texture.image) return;

  // The material file itself ends in .xml, so it is never the candidate.
  if (auto first = folders.first_below(folder)) {
    const std::string& name = zip.names()[*first];
    texture.image = zip.get(name);
    if (texture.file_name.empty()) texture.file_name = basename(name);
  }
  if (texture.image) return;

  auto image = find_element(xml, "image");
  if (!image) return;
  std::string path = attr(image->attributes, "path");
  path.erase(0, std::min(path.size(), path.find_first_not_of("./")));
  std::vector<std::string> candidates;
  if (!path.empty()) candidates.push_back(path);
  candidates.push_back(folder + "/" + path);
  for (const auto& candidate : candidates) {
    if (auto bytes = zip.get(candidate)) {
      texture.image = std::move(bytes);
      if (texture.file_name.empty()) texture.file_name = basename(candidate);
      return;
    }
  }
}

std::shared_ptr<RawMaterial> read_material(const Zip& zip, const FolderIndex& folders,
                                           const std::string& entry, std::string_view xml) {
  auto element = find_element(xml, "material");
  if (!element) return nullptr;
  auto material = std::make_shared<RawMaterial>();
  const std::string_view a = element->attributes;
  material->name = attr(a, "name");
  if (material->name.empty()) material->name = "unknown";
  material->red = to_int(attr(a, "colorRed")).value_or(128);
  material->green = to_int(attr(a, "colorGreen")).value_or(128);
  material->blue = to_int(attr(a, "colorBlue")).value_or(128);
  if (attr(a, "useTrans") == "1") {
    double t = to_double(attr(a, "trans"), 0.0);
    material->opacity = std::min(1.0, std::max(0.0, 1.0 - t));
  }
  material->colorized = attr(a, "type") == "2";
  material->colorize_type = to_int(attr(a, "colorizeType")).value_or(0);

  if (auto texture_element = find_element(xml, "texture")) {
    RawTexture texture;
    texture.file_name = attr(texture_element->attributes, "textureFilename");
    texture.x_scale = to_double(attr(texture_element->attributes, "xScale"), 0.0);
    texture.y_scale = to_double(attr(texture_element->attributes, "yScale"), 0.0);
    find_texture_image(zip, folders, entry, xml, texture);
    material->texture = std::move(texture);
  }
  return material;
}

// Style colours are written as one integer with red in its low byte: the default back face
// (164, 178, 187) is -4476252, and a "blue sky" is blue only read this way.
Rgb rgb_of(std::int64_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16)};
}

}  // namespace

std::optional<XmlElement> find_element(std::string_view text, std::string_view name) {
  OpenTagScanner scanner(text, name, true);
  std::size_t open, attributes, close;
  if (!scanner.next(0, open, attributes, close)) return std::nullopt;
  return XmlElement{text.substr(attributes, close - attributes), {}};
}

std::vector<XmlElement> find_items(std::string_view text) {
  std::vector<XmlElement> items;
  OpenTagScanner scanner(text, "item", true);
  std::size_t from = 0, open, attributes, close;
  while (scanner.next(from, open, attributes, close)) {
    std::size_t body_end, end;
    // No closing tag after this opening one means none after any later one either.
    if (!find_item_close(text, close + 1, body_end, end)) break;
    items.push_back({text.substr(attributes, close - attributes),
                     text.substr(close + 1, body_end - close - 1)});
    from = end;
  }
  return items;
}

std::optional<std::string_view> find_variant(std::string_view text) {
  OpenTagScanner scanner(text, "variant", false);
  std::size_t from = 0, open, attributes, close;
  std::size_t tried_close = npos;
  while (scanner.next(from, open, attributes, close)) {
    from = open + 1;
    if (close == tried_close) continue;  // same '>' as a failed tag: same outcome
    tried_close = close;
    std::size_t at = close + 1;
    while (at < text.size() && is_space(text[at])) ++at;
    std::size_t number = at;
    if (at < text.size() && text[at] == '-') ++at;
    std::size_t digits = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    if (at > digits) return text.substr(number, at - number);
  }
  return std::nullopt;
}

std::string attr(std::string_view attributes, std::string_view name) {
  const std::string_view& t = attributes;
  for (std::size_t q = 0; q < t.size(); ++q) {
    if (q > 0 && !is_space(t[q - 1])) continue;
    if (!equals_caseless(t, q, name)) continue;
    std::size_t at = q + name.size();
    while (at < t.size() && is_space(t[at])) ++at;
    if (at >= t.size() || t[at] != '=') continue;
    ++at;
    while (at < t.size() && is_space(t[at])) ++at;
    if (at >= t.size() || (t[at] != '"' && t[at] != '\'')) continue;
    std::size_t value = at + 1;
    std::size_t quote = t.find_first_of("\"'", value);
    if (quote == npos) return {};  // no closing quote here nor for any later candidate
    return decode_xml_entities(t.substr(value, quote - value));
  }
  return {};
}

std::string decode_xml_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string replacement;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t amp = text.find('&', at);
    if (amp == npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, amp - at));
    std::size_t length = match_entity(text.substr(amp), replacement);
    if (length == 0) {
      out.push_back('&');
      at = amp + 1;
    } else {
      out.append(replacement);
      at = amp + length;
    }
  }
  return out;
}

std::string basename(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void read_materials(const Zip& zip, RawParsed& out) {
  const FolderIndex folders(zip.names());
  for (const auto& entry : zip.names()) {
    if (!starts_with(entry, "materials/") || !ends_with(entry, "material.xml")) continue;
    auto bytes = zip.get(entry);
    if (!bytes) continue;
    auto material = read_material(zip, folders, entry, as_text(*bytes));
    if (!material) continue;

    std::size_t key_begin = std::string_view("materials/").size();
    std::string key = entry.substr(key_begin, entry.find('/', key_begin) - key_begin);
    out.materials_by_key[key] = material;
    out.materials[material->name] = material;

    if (starts_with(material->name, "Layer_")) {
      std::string layer = material->name.substr(6);
      if (!out.layer_colors.count(layer)) out.layer_order.push_back(layer);
      out.layer_colors[layer] = {static_cast<std::uint8_t>(material->red),
                                 static_cast<std::uint8_t>(material->green),
                                 static_cast<std::uint8_t>(material->blue)};
      out.layer_hidden[layer] = false;
    }
  }
}

void read_styles(const Zip& zip, RawParsed& out) {
  for (const auto& entry : zip.names()) {
    if (!starts_with(entry, "styles/") || !ends_with(entry, "style.xml")) continue;
    auto bytes = zip.get(entry);
    if (!bytes) continue;
    const std::string_view xml = as_text(*bytes);
    auto element = find_element(xml, "style");
    if (!element) continue;
    RawStyle style;
    style.name = attr(element->attributes, "name");
    for (const auto& item : find_items(xml)) {
      const std::string id = attr(item.attributes, "id");
      std::optional<Rgb>* color = id == "4000"   ? &style.color_4000
                                  : id == "4001" ? &style.color_4001
                                  : id == "2002" ? &style.front_face_color
                                  : id == "2003" ? &style.back_face_color
                                                 : nullptr;
      if (!color && id != "7011") continue;
      auto variant = find_variant(item.body);
      if (!variant) continue;
      // Out-of-range integers raise std::out_of_range, as the standard conversion does.
      const std::int64_t value = std::stoll(std::string(*variant));
      if (color) {
        *color = rgb_of(value);
      } else {
        style.color_by_layer = value != 0;
      }
    }
    out.styles.push_back(std::move(style));
  }
}

}  // namespace quorvel
