/*
 * Turns the bytes of a Fragments document into plain values that tests can compare. Bytes from
 * disk go through document_bytes first, since world_triangles and read_document take the inflated
 * buffer. The first follows each sample to its transform, material and shell and gives sorted
 * triangles in world space. The second gathers the items and builds a lookup by local id, through
 * which guids and relations are then attached, and copies the spatial tree and the metadata.
 */
#include "support/document_reading.hpp"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "quorvel/export/fragments_generated.h"
#include "support/json_reader.hpp"

namespace testing_support {

namespace fb = quorvel::fragments_fb;

std::vector<std::uint8_t> document_bytes(const std::vector<std::uint8_t>& file) {
  // 0x78 is the usual first byte of a zlib stream. Bytes that start otherwise, or are fewer than
  // two, are taken as already inflated and returned unchanged.
  if (file.size() < 2 || file[0] != 0x78) return file;
  std::vector<std::uint8_t> out;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::runtime_error("inflateInit");
  z.next_in = const_cast<Bytef*>(file.data());
  z.avail_in = static_cast<uInt>(file.size());
  std::vector<std::uint8_t> piece(1 << 20);
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    z.next_out = piece.data();
    z.avail_out = static_cast<uInt>(piece.size());
    status = inflate(&z, Z_NO_FLUSH);
    // A stream cut short also ends here: once its input is used up, inflate makes no progress and
    // returns Z_BUF_ERROR, so the loop cannot run forever.
    if (status != Z_OK && status != Z_STREAM_END) {
      inflateEnd(&z);
      throw std::runtime_error("not a zlib stream");
    }
    // avail_out is the room left unused, so only the bytes written in this round are appended.
    out.insert(out.end(), piece.data(), piece.data() + (piece.size() - z.avail_out));
  }
  inflateEnd(&z);
  return out;
}

std::vector<WorldTriangle> world_triangles(const std::vector<std::uint8_t>& document) {
  const fb::Model& model = *fb::GetModel(document.data());
  const fb::Meshes& meshes = *model.meshes();
  std::vector<WorldTriangle> out;
  for (const fb::Sample* sample : *meshes.samples()) {
    const fb::Transform& t = *meshes.global_transforms()->Get(sample->item());
    const fb::Material& m = *meshes.materials()->Get(sample->material());
    // A sample does not name its shell directly: it names a representation, whose id is the
    // position in shells.
    const fb::Shell& shell = *meshes.shells()->Get(meshes.representations()->Get(sample->representation())->id());
    const double x[3] = {t.x_direction().x(), t.x_direction().y(), t.x_direction().z()};
    const double y[3] = {t.y_direction().x(), t.y_direction().y(), t.y_direction().z()};
    // Only two axes are stored; the third is their cross product. With x = (1,0,0) and y = (0,1,0)
    // it is (0,0,1).
    const double z[3] = {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
    const double o[3] = {t.position().x(), t.position().y(), t.position().z()};
    auto corner = [&](std::uint32_t index, double* at) {
      const fb::FloatVector& p = *shell.points()->Get(index);
      for (int k = 0; k < 3; ++k) at[k] = o[k] + x[k] * p.x() + y[k] * p.y() + z[k] * p.z();
    };
    // One side each, its corners turned to start at the least: a two-sided triangle draws what
    // two one-sided ones wound both ways draw.
    auto side = [&](std::array<double, 9> corners) {
      // The corners are turned, never reordered, because their order carries the winding. For
      // corners A, B, C with C least, the result is C, A, B, which still faces the same way.
      WorldTriangle tri;
      int least = 0;
      for (int c = 1; c < 3; ++c) {
        if (std::lexicographical_compare(corners.begin() + 3 * c, corners.begin() + 3 * c + 3,
                                         corners.begin() + 3 * least, corners.begin() + 3 * least + 3)) {
          least = c;
        }
      }
      for (int c = 0; c < 3; ++c) {
        std::copy_n(corners.begin() + 3 * ((least + c) % 3), 3, tri.corners.begin() + 3 * c);
      }
      tri.colour = {m.r(), m.g(), m.b(), m.a()};
      out.push_back(tri);
    };
    // Generic because plain and big shells keep their profiles in vectors of different types. A
    // null vector adds nothing.
    auto add = [&](auto* profiles) {
      if (!profiles) return;
      for (const auto* profile : *profiles) {
        std::array<double, 9> corners{};
        for (int c = 0; c < 3; ++c) corner(profile->indices()->Get(c), corners.data() + 3 * c);
        side(corners);
        if (m.rendered_faces() == fb::RenderedFaces::Two) {
          // Swapping the second and third corners reverses the winding, which gives the back side
          // its own entry.
          std::swap_ranges(corners.begin() + 3, corners.begin() + 6, corners.begin() + 6);
          side(corners);
        }
      }
    };
    if (shell.type() == fb::ShellType::Big) {
      add(shell.big_profiles());
    } else {
      add(shell.profiles());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// A null node gives a default ReadTreeNode, with an empty category and local_id -1. Children keep
// their stored order.
ReadTreeNode tree_of(const fb::SpatialStructure* node) {
  ReadTreeNode out;
  if (!node) return out;
  if (node->category()) out.category = node->category()->str();
  if (node->local_id()) out.local_id = *node->local_id();
  if (node->children()) {
    for (const fb::SpatialStructure* child : *node->children()) out.children.push_back(tree_of(child));
  }
  return out;
}

// Numbers go through std::to_string, so the number 1.5 becomes "1.500000" while the integer 1
// becomes "1". Null, array and object values give empty text.
std::string value_text(const Json& value) {
  switch (value.type) {
    case Json::Type::string: return value.string;
    case Json::Type::integer: return std::to_string(value.integer);
    case Json::Type::number: return std::to_string(value.number);
    case Json::Type::boolean: return value.boolean ? "true" : "false";
    default: return "";
  }
}

}  // namespace

ReadDocument read_document(const std::vector<std::uint8_t>& document) {
  const fb::Model& model = *fb::GetModel(document.data());
  ReadDocument out;
  const auto* local_ids = model.local_ids();
  for (flatbuffers::uoffset_t k = 0; k < local_ids->size(); ++k) {
    ReadItem item;
    item.local_id = local_ids->Get(k);
    item.category = model.categories()->Get(k)->str();
    // Attributes are optional and may cover fewer items than local_ids; the items past their end
    // keep an empty map.
    if (model.attributes() && k < model.attributes()->size()) {
      for (const auto* text : *model.attributes()->Get(k)->data()) {
        const Json attribute = parse_json(text->str());
        // Each text is a JSON array with the name first and the value second. A name that occurs
        // again replaces the earlier value.
        item.attributes[attribute.items.at(0).string] = value_text(attribute.items.at(1));
      }
    }
    // The position is taken before the push, so it is the index the item is about to get. The
    // lookup must be complete before the guid and relation loops below use it.
    out.index[item.local_id] = out.items.size();
    out.items.push_back(std::move(item));
  }
  for (flatbuffers::uoffset_t k = 0; k < model.item_guids()->size(); ++k) {
    // guid_items holds local ids, not positions. An id that belongs to no item makes at() throw.
    out.items[out.index.at(model.guid_items()->Get(k))].guid = model.item_guids()->Get(k)->str();
  }
  for (flatbuffers::uoffset_t k = 0; k < model.relations()->size(); ++k) {
    ReadItem& holder = out.items[out.index.at(static_cast<std::uint32_t>(model.relation_items()->Get(k)))];
    for (const auto* text : *model.relations()->Get(k)->data()) {
      const Json relation = parse_json(text->str());
      std::vector<std::uint32_t>& ids = holder.relations[relation.items.at(0).string];
      // Element 0 is the relation's name and the rest are local ids, so ["R", 5, 8] appends 5 and
      // 8 under "R".
      for (std::size_t j = 1; j < relation.items.size(); ++j) {
        ids.push_back(static_cast<std::uint32_t>(relation.items[j].integer));
      }
    }
  }
  // mesh_items holds item positions, which local_ids turns into local ids.
  for (const std::uint32_t item : *model.meshes()->mesh_items()) out.with_geometry.push_back(local_ids->Get(item));
  out.tree = tree_of(model.spatial_structure());
  out.metadata = model.metadata()->str();
  return out;
}

}  // namespace testing_support
