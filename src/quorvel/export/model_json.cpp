/*
 * Maps a model, and a scene if one is given, onto a JsonValue tree and saves it as text. Each
 * small function converts one kind of item, and to_json assembles their results in the order the
 * members appear in the output. Definitions are written flat and name each other by id, while the
 * scene's nodes are nested. export_json adds only the file handling, so to_json can be used
 * without touching the disk.
 */
#include "quorvel/export/model_json.hpp"

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {
namespace {

JsonValue integer(std::int64_t value) { return JsonValue(value); }
// The cast picks the signed 64-bit constructor, so that counts are written as whole numbers.
JsonValue integer(std::size_t value) { return JsonValue(static_cast<std::int64_t>(value)); }

// JSON has no NaN or infinity; such values (possible in hostile files) are written as null.
JsonValue number(double value) { return std::isfinite(value) ? JsonValue(value) : JsonValue(); }

// A value that is not finite becomes null in its own place, so the array keeps its length and the
// other values their positions.
JsonValue numbers(const double* values, std::size_t count) {
  JsonValue out = JsonValue::array();
  for (std::size_t i = 0; i < count; ++i) out.push(number(values[i]));
  return out;
}

// Only the text of each value is written.
JsonValue strings(const AttributeDictionary& entries) {
  JsonValue out = JsonValue::object();
  for (const auto& [key, value] : entries) out.set(key, value.text);
  return out;
}

JsonValue attribute_dictionaries_to_json(const AttributeDictionaries& dictionaries) {
  JsonValue out = JsonValue::object();
  for (const auto& [name, entries] : dictionaries) out.set(name, strings(entries));
  return out;
}

JsonValue vertices_to_json(const Definition& d) {
  JsonValue out = JsonValue::array();
  for (const auto& [id, v] : d.vertices) {
    JsonValue item = JsonValue::object();
    item.set("id", integer(id));
    item.set("x", number(v.x));
    item.set("y", number(v.y));
    item.set("z", number(v.z));
    out.push(std::move(item));
  }
  return out;
}

JsonValue edges_to_json(const Definition& d) {
  JsonValue out = JsonValue::array();
  for (const auto& [id, e] : d.edges) {
    JsonValue item = JsonValue::object();
    item.set("id", integer(id));
    item.set("v1_id", integer(e.start));
    item.set("v2_id", integer(e.end));
    out.push(std::move(item));
  }
  return out;
}

JsonValue faces_to_json(const Definition& d) {
  JsonValue out = JsonValue::array();
  for (const auto& [id, f] : d.faces) {
    JsonValue loops = JsonValue::array();
    for (const auto& loop : f.loops) {
      JsonValue uses = JsonValue::array();
      for (const auto& use : loop) {
        JsonValue item = JsonValue::object();
        item.set("edge_id", integer(use.edge_id));
        // Any direction other than 1 is written as -1, 0 included, so readers meet just these two
        // values.
        item.set("orientation", integer(std::int64_t{use.direction == 1 ? 1 : -1}));
        uses.push(std::move(item));
      }
      loops.push(std::move(uses));
    }
    JsonValue item = JsonValue::object();
    item.set("id", integer(id));
    item.set("loops", std::move(loops));
    // The member is present even without a normal, as null, so that every face has the same shape.
    item.set("normal", f.normal ? numbers(f.normal->data(), 3) : JsonValue());
    out.push(std::move(item));
  }
  return out;
}

JsonValue instances_to_json(const Definition& d) {
  JsonValue out = JsonValue::array();
  for (const auto& instance : d.instances) {
    JsonValue item = JsonValue::object();
    item.set("name", instance.name);
    // An instance with no definition id gets null here; it is still listed, so the array matches
    // d.instances one for one.
    item.set("ref_idx", instance.definition_id ? integer(*instance.definition_id) : JsonValue());
    item.set("guid", instance.guid);
    // A flat array in the order the transform stores its numbers, with no rows marked.
    item.set("matrix", numbers(instance.transform.data(), instance.transform.size()));
    out.push(std::move(item));
  }
  return out;
}

// Instances refer to other definitions by id and are not expanded, so a definition placed a
// thousand times is still written out once. The three counts are the lengths of the arrays that
// follow them.
JsonValue definition_to_json(const Definition& d) {
  JsonValue out = JsonValue::object();
  out.set("id", integer(d.id));
  out.set("guid", d.guid);
  out.set("name", d.name);
  out.set("vertex_count", integer(d.vertices.size()));
  out.set("edge_count", integer(d.edges.size()));
  out.set("face_count", integer(d.faces.size()));
  out.set("vertices", vertices_to_json(d));
  out.set("edges", edges_to_json(d));
  out.set("faces", faces_to_json(d));
  out.set("instances", instances_to_json(d));
  return out;
}

// count must be at most 4, the number of keys, and rgba must hold that many bytes: layers pass 3
// and get no "a", materials pass 4. Channels are written as integers from 0 to 255.
JsonValue color_to_json(const std::uint8_t* rgba, std::size_t count) {
  static const char* const keys[] = {"r", "g", "b", "a"};
  JsonValue out = JsonValue::object();
  for (std::size_t i = 0; i < count; ++i) out.set(keys[i], integer(std::int64_t{rgba[i]}));
  return out;
}

JsonValue layer_to_json(const Layer& layer) {
  JsonValue out = JsonValue::object();
  out.set("name", layer.name);
  out.set("color", color_to_json(layer.color.data(), 3));
  out.set("hidden", layer.hidden);
  return out;
}

JsonValue material_to_json(const Material& material) {
  JsonValue out = JsonValue::object();
  out.set("name", material.name);
  out.set("color", color_to_json(material.color.data(), 4));
  out.set("transparency", number(material.opacity));
  return out;
}

JsonValue mesh_to_json(const MeshMetadata& mesh) {
  JsonValue out = JsonValue::object();
  out.set("name", mesh.name);
  out.set("definition_name", mesh.definition_name);
  out.set("layer", mesh.layer);
  out.set("position_mm", numbers(mesh.position_mm.data(), 3));
  out.set("properties", strings(mesh.dynamic_attributes));
  out.set("attribute_dictionaries", attribute_dictionaries_to_json(mesh.attribute_dictionaries));
  out.set("path", mesh.path);
  return out;
}

// Every member of a node object but "children", which comes last.
JsonValue node_fields_to_json(const InstanceNode& node) {
  JsonValue out = JsonValue::object();
  out.set("name", node.name);
  out.set("definition_name", node.definition_name);
  out.set("layer", node.layer);
  out.set("position_mm", numbers(node.position_mm.data(), 3));
  out.set("properties", strings(node.dynamic_attributes));
  out.set("attribute_dictionaries", attribute_dictionaries_to_json(node.attribute_dictionaries));
  return out;
}

// The node tree, with an explicit stack: hostile files can nest definitions very deeply.
JsonValue instance_node_to_json(const InstanceNode& root) {
  // A node whose children are still being converted: next is the index of the child to visit next,
  // and children collects the finished ones in order. For a root with children A and B, the stack
  // holds root, then root and A, then root, then root and B, then root again, which is then closed
  // and returned.
  struct Open {
    const InstanceNode* node;
    std::size_t next;
    JsonValue object;
    JsonValue children;
  };
  std::vector<Open> stack;
  stack.push_back({&root, 0, node_fields_to_json(root), JsonValue::array()});
  while (true) {
    Open& top = stack.back();
    if (top.next < top.node->children.size()) {
      // next moves on before the push, because the push may reallocate the stack and leave top
      // dangling; the continue then takes a new reference. child refers into the node tree, not
      // the stack, so it stays valid.
      const InstanceNode& child = top.node->children[top.next++];
      stack.push_back({&child, 0, node_fields_to_json(child), JsonValue::array()});
      continue;
    }
    // All children are done, so their array can be attached, which also puts it after the other
    // members.
    top.object.set("children", std::move(top.children));
    // Moved out before the pop, which destroys the frame that holds it.
    JsonValue done = std::move(top.object);
    stack.pop_back();
    // An empty stack means that the root itself was just closed; otherwise the frame now on top is
    // the parent of the finished node.
    if (stack.empty()) return done;
    stack.back().children.push(std::move(done));
  }
}

}  // namespace

JsonValue to_json(const SkpModel& model, const Scene* scene) {
  JsonValue out = JsonValue::object();
  out.set("format_version", "1.0");
  out.set("sketchup_version", model.version);
  // Left out altogether when the model has no units, unlike the members that are written as null.
  if (model.units) out.set("units", *model.units);
  out.set("total_definitions", integer(model.definitions.size()));
  out.set("total_layers", integer(model.layers.size()));
  // Both arms are of type size_t, so one overload of integer serves either case.
  out.set("total_meshes", integer(scene ? scene->meshes.size() : std::size_t{0}));
  out.set("root", definition_to_json(model.root()));
  JsonValue definitions = JsonValue::object();
  for (const auto& [id, d] : model.definitions) {
    // JSON keys must be strings, so the id is written in decimal; it is the same number as the
    // "id" inside the definition.
    definitions.set(std::to_string(id), definition_to_json(d));
  }
  out.set("definitions", std::move(definitions));
  JsonValue layers = JsonValue::array();
  for (const auto& layer : model.layers) layers.push(layer_to_json(layer));
  out.set("layers", std::move(layers));
  JsonValue materials = JsonValue::array();
  for (const auto& material : model.materials) materials.push(material_to_json(material));
  out.set("materials", std::move(materials));
  JsonValue meshes = JsonValue::object();
  // Without a scene "mesh_index" stays an empty object, the mesh count is 0 and "scene_hierarchy"
  // is null, so readers find the same members either way.
  if (scene) {
    for (const auto& [name, mesh] : scene->meshes) meshes.set(name, mesh_to_json(mesh));
  }
  out.set("mesh_index", std::move(meshes));
  out.set("scene_hierarchy", scene ? instance_node_to_json(scene->root) : JsonValue());
  return out;
}

void export_json(const SkpModel& model, const std::filesystem::path& file, const Scene* scene,
                 int indent) {
  // The text is complete before the file is opened, so an exception while building it leaves an
  // existing file as it was; opening then empties that file.
  std::string text = to_json_string(to_json(model, scene), indent);
  // Binary mode keeps line ends as a single \n on every platform.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) {
    throw std::runtime_error("failed to open output path for JSON export: " + file.string());
  }
  // A failed write sets the stream's state and does not throw here; the state lasts through close,
  // so the one check after it covers both.
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();  // a full disk may only show when the buffer is flushed
  if (out.fail()) throw std::runtime_error("failed to write JSON export: " + file.string());
}

}  // namespace quorvel
