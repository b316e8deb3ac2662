#pragma once
// Writes synthetic legacy object archives for tests: tags, slot numbering as the reader counts
// it, string records and the records of the common classes.
//
//   LegacyArchiveWriter w(17, 40);        // version 17, first slot number 40
//   auto face = w.face({{0,0,0},{1,0,0},{1,1,0}});
//   Bytes file = legacy_file(17, w.bytes);
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorvel/legacy/archive.hpp"

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;
using Point = std::array<double, 3>;

class LegacyArchiveWriter {
 public:
  LegacyArchiveWriter(int version, std::uint32_t first_slot);

  Bytes bytes;
  int version;
  std::uint32_t next_slot;
  std::map<std::string, std::uint32_t> classes;
  std::map<std::string, std::uint16_t> schemas;  // schema written with a class record
  // Schema of the layer folder class when the layer managers write their root folder (the
  // model's and each definition's), none otherwise.
  std::optional<std::int32_t> layer_folder_schema;
  // Image of the definitions' thumbnails, written as a JPEG record when set (empty otherwise).
  std::optional<Bytes> thumbnail_jpeg;

  void u8(std::uint8_t v);
  void u16(std::uint16_t v);
  void u32(std::uint32_t v);
  void f64(double v);
  void doubles(std::initializer_list<double> values);
  void append(const Bytes& b);
  void zeros(std::size_t n);
  // A string record of an ASCII text.
  void string(std::string_view text);

  // Tag of a new object: the class record on first use, a class reference afterwards.
  // Returns the object's slot.
  std::uint32_t begin(const std::string& class_name);
  // A class reference to any slot (bound by the reader's hint when unknown).
  std::uint32_t class_ref(std::uint32_t class_slot);
  void back(std::uint32_t slot);  // long form from 0x7FFF on
  void null();

  // Null attribute container, plus the flag byte from version 17 on.
  void preamble();
  // A new attribute container holding the dictionaries that body writes, then the flag byte.
  void preamble_with(const std::function<void()>& body);
  // One dictionary: its name, the entries that body writes (key, type, value), the end.
  void dictionary(std::string_view name, const std::function<void()>& body = {});
  // The next definition written takes these attributes and this description.
  std::function<void()> definition_attributes;
  std::string definition_description;
  // The next definition written names this section plane active (a null reference otherwise).
  std::optional<std::uint32_t> active_section_plane;
  // The next instance written takes these attributes.
  std::function<void()> instance_attributes;
  // The next face written takes these attributes (its texture coordinates among them).
  std::function<void()> face_attributes;
  // Drawing word (material, hidden byte, bytes 5 and 6) and a layer reference word.
  void draw(std::uint16_t material = 0, std::uint8_t hidden = 0, std::uint16_t layer = 0,
            std::uint8_t byte5 = 0, std::uint8_t byte6 = 0);

  // The empty root layer folder that follows the active layer when layer_folder_schema is set.
  void root_layer_folder();

  std::uint32_t vertex(const Point& p);
  // A section plane with its plane and name.
  std::uint32_t section_plane(std::string_view name);
  // A face with one loop over new edges between the points (vertices shared inside the face).
  std::uint32_t face(const std::vector<Point>& points, std::uint16_t material = 0,
                     std::uint16_t layer = 0);
  std::uint32_t layer(std::string_view name, std::array<std::uint8_t, 3> rgb,
                      std::uint8_t hidden = 0);
  std::uint32_t material(std::string_view name, std::array<std::uint8_t, 4> rgba,
                         double transparency = 0.0, std::uint8_t use_transparency = 1);
  // A definition holding the entities written by body (which returns their count).
  template <typename Body>
  std::uint32_t definition(std::string_view name, Body body);
  // A textured material as textures of schema 4 and older write it: the image in place, with
  // no tag of its own.
  std::uint32_t inline_texture_material(std::string_view name, const Bytes& jpeg);
  // Bytes after a camera's title, by the camera schema written with its class record.
  std::size_t camera_tail() const;
  std::uint32_t instance(const std::string& class_name, std::uint32_t definition_slot,
                         std::string_view name, std::uint16_t material = 0,
                         std::uint16_t layer = 0, std::uint8_t hidden = 0);

 private:
  std::uint32_t definition_head();
  void definition_tail(std::string_view name);
};

// An archive over its own buffer, reading from offset 0.
struct ArchiveReader {
  Bytes buffer;
  quorvel::legacy::Archive archive;
  explicit ArchiveReader(Bytes b, int version = 17, std::uint64_t base = 1, std::uint64_t limit = 0)
      : buffer(std::move(b)), archive(quorvel::ByteView(buffer), 0, version, base, limit) {}
};

// Runs f and returns the message of the exception it throws ("" when none; "wrong type: ..."
// when it is not an E).
template <typename E = std::exception>
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    if constexpr (!std::is_same_v<E, std::exception>) {
      if (!dynamic_cast<const E*>(&e)) return std::string("wrong type: ") + e.what();
    }
    return e.what();
  }
  return "";
}

// An absolute offset as error messages write it: "0x" and lower-case hexadecimal digits.
std::string offset_text(std::uint64_t offset);

// A material whose texture is a CDib of dib_length (as declared) holding image; returns its slot.
std::uint32_t texture_material(LegacyArchiveWriter& w, std::string_view name,
                               std::uint32_t dib_length, const Bytes& image,
                               std::string_view file = "");

// A face's texture coordinates record: the two sides' mappings (3 x 3, row order), their flags
// set.
void face_texture_coords(LegacyArchiveWriter& w, const std::array<double, 9>& front,
                         const std::array<double, 9>& back);

// A scene page record (no object slot of its own) hiding the given layer slots; its camera's
// fields hold eye, target and up where given, else zeros.
void scene_page(LegacyArchiveWriter& w, std::string_view name, std::uint32_t flags,
                const std::vector<std::uint16_t>& hidden_layers, std::uint32_t marker,
                const std::optional<std::array<double, 9>>& view = std::nullopt);

// How a dimension end or a text leader sticks to the model.
enum class End { free_point, back_refs, new_vertex, new_instance_in_path, two_entities };
// One end: kind, a word, the point, two entities and an instance path to each.
void dimension_end(LegacyArchiveWriter& w, End kind, std::uint32_t definition);
// A font record of its own class; returns its slot.
std::uint32_t sk_font(LegacyArchiveWriter& w);
// Annotations that carry entities of their own: a linear dimension, a text and a radial
// dimension, each a new object; returns how many were written.
std::uint32_t annotations(LegacyArchiveWriter& w, std::uint32_t definition);

// What follows the top-level entities: no relationships, the active section plane, the shadow
// info (an entity's preamble, its time and a byte) and the location's name.
struct ModelTail {
  std::optional<std::uint32_t> active_section_plane;  // a null reference when unset
  bool long_reference = false;  // the plane named in the long form, whatever its slot
  std::function<void()> shadow_attributes;  // the shadow info's dictionaries, when set
};
void model_tail(LegacyArchiveWriter& w, const ModelTail& tail = {});

// One style of a style list, with the settings the scene reads (left out when unset).
struct StyleSpec {
  std::string name;
  std::optional<std::array<std::uint8_t, 3>> front, back;  // an integer item, a colour item
  std::optional<bool> by_layer;
  std::uint32_t odd_item_type = 0;  // an item of this type when set
};
// The model's style list as writers put it after the model: a count, the listed styles, a
// reference to the selected one (by index, or any slot when out of range) and the model's copy.
void style_list(LegacyArchiveWriter& w, const std::vector<StyleSpec>& listed, std::size_t selected,
                const StyleSpec& current);

// Header with the version text, then a model section: materials, layers, the definition
// anchor, definitions and the top-level entities as written by the callers.
Bytes legacy_file(int version, const Bytes& model_section, const Bytes& before_model = {});

// A version map record listing each class with its schema.
Bytes version_map(const std::map<std::string, std::int32_t>& schemas);

template <typename Body>
std::uint32_t LegacyArchiveWriter::definition(std::string_view name, Body body) {
  std::uint32_t slot = definition_head();
  std::size_t count_at = bytes.size() - 4;
  std::uint32_t count = body();
  for (int k = 0; k < 4; ++k) bytes[count_at + k] = static_cast<std::uint8_t>(count >> (8 * k));
  definition_tail(name);
  return slot;
}

}  // namespace testing_support
