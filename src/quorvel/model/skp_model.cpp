/*
 * Turns a RawParsed into an SkpModel, moving the large parts and resolving ids to names or
 * positions on the way. build_model converts the definitions first, then the root through the same
 * function, then layers, pages, dimensions and materials. The layer name table in the raw result
 * must stay intact until instances and pages have been converted, because both look names up in
 * it. Materials are stored by position, and material_index maps each resolved id to such a
 * position for the lookup methods at the end.
 */
#include "quorvel/model/build_model.hpp"

#include <fstream>
#include <stdexcept>
#include <utility>

namespace quorvel {
namespace {

// The layer's name, or its id as text where the model names no layer so.
std::string layer_of(const RawInstance& instance, const RawParsed& raw) {
  // No layer id gives an empty string, while an id without a name, say 12, gives "12".
  if (!instance.layer_id) return {};
  const auto found = raw.layer_names.find(*instance.layer_id);
  return found != raw.layer_names.end() ? found->second : std::to_string(*instance.layer_id);
}

Instance instance(RawInstance&& raw, const RawParsed& parsed) {
  return Instance{std::move(raw.name),
                  raw.definition_id,
                  guid_text(raw),
                  std::vector<double>(raw.transform.begin(), raw.transform.end()),
                  layer_of(raw, parsed),
                  dynamic_attributes(raw),
                  attribute_dictionaries(raw),
                  raw.material_id,
                  raw.draw_flag};
}

// Follows layer_order and looks up colour and visibility by name. A name without a colour is left
// out, and one without a hidden entry counts as visible.
std::vector<Layer> layers(const RawParsed& raw) {
  std::vector<Layer> out;
  for (const auto& name : raw.layer_order) {
    auto color = raw.layer_colors.find(name);
    if (color == raw.layer_colors.end()) continue;
    auto hidden = raw.layer_hidden.find(name);
    out.push_back({name, color->second, hidden != raw.layer_hidden.end() && hidden->second});
  }
  return out;
}

std::vector<Page> pages(std::vector<RawPage>&& raw_pages,
                        const std::map<std::int64_t, std::string>& layer_names) {
  std::vector<Page> out;
  out.reserve(raw_pages.size());
  for (auto& raw : raw_pages) {
    Page page{std::move(raw.name), raw.eye, raw.target, raw.up, raw.fov, raw.orthographic,
              raw.ortho_height, {}};
    for (auto id : raw.layer_ids) {
      // An id without a name is dropped here, whereas layer_of falls back to the id as text.
      auto found = layer_names.find(id);
      if (found != layer_names.end()) page.hidden_layers.push_back(found->second);
    }
    out.push_back(std::move(page));
  }
  return out;
}

// Converts the dimensions held by the parse result itself; those inside a geometry store already
// have the model's type and are moved over by definition().
std::vector<Dimension> dimensions(std::vector<RawDimension>&& raw_dimensions) {
  std::vector<Dimension> out;
  out.reserve(raw_dimensions.size());
  for (auto& raw : raw_dimensions) {
    out.push_back({std::move(raw.text), false, raw.start, raw.end, raw.value,
                   raw.point_a, raw.point_b});
  }
  return out;
}

// Keeps the low eight bits without clamping: 255 stays 255, 256 becomes 0 and -1 becomes 255.
std::uint8_t low_byte(std::int32_t value) { return static_cast<std::uint8_t>(value); }

// One model material per entry of materials_by_key; returns each raw material's position
// (a raw material under several keys keeps its last one).
std::map<const RawMaterial*, std::size_t> add_materials(SkpModel& model, RawParsed& raw) {
  std::map<const RawMaterial*, std::size_t> position;
  std::size_t next = 0;
  // This pass must visit and skip the same entries as the one below, so that next matches the
  // index each material gets in model.materials. With keys A and C sharing one raw material and B
  // holding another, three materials are added and the shared one has position 2.
  for (const auto& [key, material] : raw.materials_by_key) {
    if (material) position[material.get()] = next++;
  }
  for (const auto& [key, material] : raw.materials_by_key) {
    if (!material) continue;  // a reader never stores one; skip rather than crash
    RawMaterial& m = *material;
    // The name is copied, not moved, because the same raw material may come up again under another
    // key. The id stays empty until index_material_ids fills it.
    Material out{m.name,
                 {low_byte(m.red), low_byte(m.green), low_byte(m.blue), low_byte(m.alpha)},
                 m.opacity,
                 std::nullopt,
                 std::nullopt,
                 m.colorized,
                 m.colorize_type};
    if (m.texture) {
      const auto& t = *m.texture;
      out.texture = Texture{t.file_name, t.x_scale, t.y_scale, t.image};
    }
    model.materials.push_back(std::move(out));
  }
  return position;
}

// Resolves each id through its name to a raw material, and through the raw pointer to a position.
// Names are tried in materials_by_key first, then in materials. A material found only in the
// second map has no position unless it is also stored under some key, and its id then stays out of
// the index.
void index_material_ids(SkpModel& model, const RawParsed& raw,
                        const std::map<const RawMaterial*, std::size_t>& position) {
  for (const auto& [id, name] : raw.material_names) {
    const RawMaterial* found = nullptr;
    if (auto it = raw.materials_by_key.find(name); it != raw.materials_by_key.end()) {
      found = it->second.get();
    } else if (auto it2 = raw.materials.find(name); it2 != raw.materials.end()) {
      found = it2->second.get();
    }
    auto at = found ? position.find(found) : position.end();
    if (at == position.end()) continue;
    Material& material = model.materials[at->second];
    // If ids 3 and 9 lead to the same material, its own id is 3, but both ids get an index entry.
    if (!material.id) material.id = id;  // ids come in ascending order: the lowest wins
    model.material_index[id] = at->second;
  }
}

}  // namespace

// Empties raw as it goes; parsed is only read, to name the layers of the instances.
Definition definition(std::int64_t id, RawDefinition&& raw, const RawParsed& parsed) {
  Definition out;
  out.id = id;
  out.guid = std::move(raw.guid);
  out.name = std::move(raw.name);
  out.flag_5d1b = raw.behaviour_flag_0;
  out.flag_5e1b = raw.behaviour_flag_1;
  out.flag_8315 = raw.is_image;
  out.description = std::move(raw.description);
  out.attribute_dictionaries = std::move(raw.attribute_dictionaries);
  GeometryStore& g = raw.geometry;
  // Checked before any geometry is read, so an unfinished store gives an exception rather than a
  // partial definition.
  if (!g.finished()) throw std::logic_error("model built from an unfinished geometry store");
  // Ids ascend in the store, so each map is filled from its end.
  for (std::uint32_t v = 0; v < g.positions.size(); ++v) {
    const Point3& p = g.positions[v];
    out.vertices.emplace_hint(out.vertices.end(), g.vertex_ids[v],
                              Vertex{g.vertex_ids[v], p[0], p[1], p[2]});
  }
  for (std::uint32_t e = 0; e < g.edges.size(); ++e) {
    // A missing end becomes 0, the value Edge uses for no vertex. Flags of 0x09 set flag_bit0 and
    // flag_bit3 and leave flag_bit4 clear.
    const EdgeEnds ends = g.edge_ends(e);
    const std::uint8_t bits = g.edges[e].flags;
    out.edges.emplace_hint(out.edges.end(), g.edge_ids[e],
                           Edge{g.edge_ids[e], ends.start.value_or(0), ends.end.value_or(0),
                                (bits & 0x08) != 0, (bits & 0x10) != 0, (bits & 0x01) != 0});
  }
  for (std::uint32_t f = 0; f < g.faces.size(); ++f) {
    // The record is a local value, so its loops can be moved into the model without touching the
    // store.
    RawFace face = g.face_record(f);
    out.faces.emplace_hint(out.faces.end(), g.face_ids[f],
                           Face{g.face_ids[f], std::move(face.loops), face.normal,
                                face.front_material, face.back_material, face.front_uv,
                                face.back_uv, face.front_texture_flag, face.back_texture_flag,
                                face.draw_flag});
  }
  out.instances.reserve(g.instances.size());
  for (auto& r : g.instances) out.instances.push_back(instance(std::move(r), parsed));
  out.section_planes = std::move(g.section_planes);
  out.texts = std::move(g.texts);
  out.dimensions = std::move(g.dimensions);
  out.construction_lines = std::move(g.construction_lines);
  out.construction_points = std::move(g.construction_points);
  return out;
}

SkpModel build_model(RawParsed&& raw, const ParseOptions&) {
  SkpModel model;
  model.version = std::move(raw.version);
  model.units = std::move(raw.units);
  model.name = std::move(raw.model_name);
  model.description = std::move(raw.model_description);
  model.attribute_dictionaries = std::move(raw.model_attribute_dictionaries);
  // Each definition is moved out of raw while raw is also passed for its layer names, which this
  // conversion does not change.
  for (auto& [id, def] : raw.definitions) {
    model.definitions.emplace(id, definition(id, std::move(def), raw));
  }
  // The root geometry is wrapped as a RawDefinition so that it gets the same conversion and the
  // same finished check, under id 0.
  model.root_definition = definition(
      0, RawDefinition{raw.root_name, raw.root_definition_name, false, false, false,
                       std::move(raw.root)},
      raw);
  model.layers = layers(raw);
  model.pages = pages(std::move(raw.pages), raw.layer_names);
  model.dimensions = dimensions(std::move(raw.dimensions));
  // add_materials runs first, as its result is an argument, so model.materials is complete before
  // positions are used to index it.
  index_material_ids(model, raw, add_materials(model, raw));
  model.styles = std::move(raw.styles);
  return model;
}

Material* SkpModel::material_by_id(std::int64_t id) {
  // The index stores positions, so it holds only while materials is neither reordered nor
  // shortened.
  auto found = material_index.find(id);
  return found != material_index.end() ? &materials[found->second] : nullptr;
}

const Material* SkpModel::material_by_id(std::int64_t id) const {
  auto found = material_index.find(id);
  return found != material_index.end() ? &materials[found->second] : nullptr;
}

// A material appears once for each of its indexed ids, and one without an indexed id does not
// appear. The result is ordered by id, unlike material_index.
std::map<std::int64_t, Material*> SkpModel::materials_by_id() {
  std::map<std::int64_t, Material*> out;
  for (const auto& [id, at] : material_index) out.emplace(id, &materials[at]);
  return out;
}

std::map<std::int64_t, const Material*> SkpModel::materials_by_id() const {
  std::map<std::int64_t, const Material*> out;
  for (const auto& [id, at] : material_index) out.emplace(id, &materials[at]);
  return out;
}

void Texture::save(const std::filesystem::path& path) const {
  // Checked before the file is opened, since opening truncates and would empty an existing file.
  if (!image) throw std::logic_error("Texture '" + file_name + "' has no image data");
  // Binary mode keeps newline bytes in the image from being translated on Windows.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("Cannot open texture output: " + path.string());
  out.write(reinterpret_cast<const char*>(image->data()),
            static_cast<std::streamsize>(image->size()));
  out.close();  // a full disk may only show when the buffer is flushed
  // Stream errors persist, so this one check covers a failed write as well as a failed flush or
  // close.
  if (out.fail()) throw std::runtime_error("Failed to write texture: " + path.string());
}

}  // namespace quorvel
