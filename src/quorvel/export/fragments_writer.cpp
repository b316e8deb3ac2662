#include "quorvel/export/fragments_writer.hpp"

#if QUORVEL_PAGE_ADVICE
#include <sys/mman.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "quorvel/base/prefault.hpp"
#include "quorvel/base/text.hpp"
#include "quorvel/export/compress.hpp"
#include "quorvel/export/fragments_generated.h"
#include "quorvel/export/fragments_properties.hpp"
#include "quorvel/export/ifc_guid.hpp"
#include "quorvel/export/json.hpp"
#include "quorvel/geometry/transforms.hpp"

namespace quorvel {
namespace {

namespace fb = fragments_fb;
using Vec3 = std::array<double, 3>;

// The reader draws a shell through 16-bit buffers of 65 535 vertices, three per triangle, and does
// not draw a shell that fills one or more of them exactly (21 845, 43 690 or 65 535 triangles);
// shells below one full buffer avoid that and still keep the 16-bit face ids from wrapping.
constexpr std::size_t kMaxShellTriangles = 21844;
constexpr std::size_t kSmallShellPoints = 65536;

// A shell cache key: mesh index, primitive index, rounded signed x scale, rounded y and z scales.
using ShellKey = std::tuple<std::uint32_t, std::int32_t, double, double, double>;

struct Decomposition {
  fb::Transform transform;  // position and the two unit axes
  double sx, sy, sz;        // sx negative when mirrored
  bool mirrored;
};

#if QUORVEL_PAGE_ADVICE
// The builder's whole address range, taken once: a growing document is never copied, and pages
// cost memory only once written.
class ReservedSpace final : public flatbuffers::Allocator {
 public:
  // Room for the largest document FlatBuffers can address and the builder's scratch beside it.
  static constexpr std::size_t kSize = (std::size_t{1} << 31) + (std::size_t{64} << 20);

  // Null where the address space is not available (a limit on it); the builder then grows on the heap.
  static std::unique_ptr<ReservedSpace> take() {
    void* base = ::mmap(nullptr, kSize + kTail, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    ::madvise(base, kSize + kTail, MADV_HUGEPAGE);  // fewer, larger page faults
    static_cast<volatile std::uint8_t*>(base)[kSize] = 0;
    return std::unique_ptr<ReservedSpace>(new ReservedSpace(static_cast<std::uint8_t*>(base)));
  }

  ~ReservedSpace() override {
    if (base_) ::munmap(base_, kSize + kTail);
  }

  std::uint8_t* allocate(std::size_t size) override {
    if (given_ || size != kSize) throw std::bad_alloc();
    given_ = true;
    return base_;
  }

  void deallocate(std::uint8_t*, std::size_t) override {
    ::munmap(base_, kSize + kTail);
    base_ = nullptr;
  }

  std::uint8_t* reallocate_downward(std::uint8_t*, std::size_t, std::size_t, std::size_t, std::size_t) override {
    throw std::length_error("Fragments export: document exceeds 2 GB");
  }

 private:
  // A written page after the end: the builder compares its first vtables, at the very end, with
  // wide loads that reach past it, and a load that reaches into no page at all is very slow.
  static constexpr std::size_t kTail = 4096;

  explicit ReservedSpace(std::uint8_t* base) : base_(base) {}
  std::uint8_t* base_;
  bool given_ = false;
};
#else
// Without page advice there is no range to reserve: every document grows on the heap.
class ReservedSpace : public flatbuffers::Allocator {
 public:
  static constexpr std::size_t kSize = 0;
  static std::unique_ptr<ReservedSpace> take() { return nullptr; }
};
#endif

// A document that stays small grows on the heap, each buffer backed at once.
class PrefaultedHeap final : public flatbuffers::DefaultAllocator {
 public:
  std::uint8_t* allocate(std::size_t size) override {
    std::uint8_t* data = flatbuffers::DefaultAllocator::allocate(size);
    prefault(data, size);
    return data;
  }
};

// Below this the document is built on the heap and deflated once whole: there is at most one
// chunk to deflate while it is written, and faulting in a range of huge pages costs more than the
// copies of a small growing buffer.
constexpr std::size_t kReserveFrom = std::size_t{2} << 20;

// Bytes the document holds at least: every mesh's positions and indices once, and a sample and
// a transform per node.
std::size_t least_document_bytes(const InstancedScene& scene) {
  std::size_t bytes = 0;
  for (const InstancedMeshResource& mesh : scene.meshes) {
    for (const LocalPrimitive& primitive : mesh.primitives) {
      bytes += primitive.positions.size() * sizeof(float) + primitive.indices.size() * sizeof(std::uint16_t);
    }
  }
  std::vector<const InstancedNode*> open{&scene.root};
  while (!open.empty() && bytes < kReserveFrom) {
    const InstancedNode* node = open.back();
    open.pop_back();
    bytes += sizeof(fb::Sample) + sizeof(fb::Transform);
    for (const InstancedNode& child : node->children) open.push_back(&child);
  }
  return bytes;
}

// State of one document build.
struct Writer {
  const InstancedScene& scene;
  std::unique_ptr<ReservedSpace> space =
      least_document_bytes(scene) >= kReserveFrom ? ReservedSpace::take() : nullptr;
  // Where the document is written in place, what is written can be read while it grows.
  const bool stays = space != nullptr;
  flatbuffers::FlatBufferBuilder builder =
      space ? flatbuffers::FlatBufferBuilder(ReservedSpace::kSize, space.release(), true)
            : flatbuffers::FlatBufferBuilder(65536, new PrefaultedHeap, true);

  std::map<std::int32_t, std::uint32_t> slot_of_material{};
  std::vector<fb::Material> slots{};

  std::map<ShellKey, std::vector<std::uint32_t>> shell_cache{};
  std::vector<flatbuffers::Offset<fb::Shell>> shells{};
  std::vector<fb::BoundingBox> shell_boxes{};

  // The samples of a placement as (material slot, shell) pairs: every placement of a mesh in one
  // paint and size has the same, so they are spelled out only into the document.
  std::map<std::tuple<std::uint32_t, std::uint32_t, double, double, double>, std::uint32_t> run_of{};
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> runs{};

  // One entry per item with samples, as readers list the items with geometry: its item index, its
  // transform, which all its samples share, and its samples' run.
  std::vector<std::uint32_t> mesh_items{};
  std::vector<fb::Transform> item_transforms{};
  std::vector<std::uint32_t> item_runs{};
  std::size_t sample_count = 0;
};

// The FlatBuffers format cannot address more; the builder does not stop by itself in release builds.
void check_size(const flatbuffers::FlatBufferBuilder& builder) {
  if (builder.GetSize() >= FLATBUFFERS_MAX_BUFFER_SIZE) {
    throw std::length_error("Fragments export: document exceeds 2 GB");
  }
}

double length_or_one(const Vec3& v) {
  const double square = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  return square > 0 ? std::sqrt(square) : 1.0;
}

double round_scale(double s) { return std::round(s * 1000000.0) / 1000000.0; }

// Position and axes for the transform; scale and mirroring go into the shell points.
Decomposition decompose(const Matrix4& w) {
  const Vec3 x{w[0], w[1], w[2]}, y{w[4], w[5], w[6]}, z{w[8], w[9], w[10]};
  const double sx = length_or_one(x), sy = length_or_one(y), sz = length_or_one(z);
  const Vec3 y_cross_z{y[1] * z[2] - y[2] * z[1], y[2] * z[0] - y[0] * z[2], y[0] * z[1] - y[1] * z[0]};
  const double det = x[0] * y_cross_z[0] + x[1] * y_cross_z[1] + x[2] * y_cross_z[2];
  const bool mirrored = det < 0;
  const double x_sign = mirrored ? -1.0 : 1.0;
  const fb::FloatVector x_direction(static_cast<float>(x_sign * x[0] / sx), static_cast<float>(x_sign * x[1] / sx),
                                    static_cast<float>(x_sign * x[2] / sx));
  const fb::FloatVector y_direction(static_cast<float>(y[0] / sy), static_cast<float>(y[1] / sy),
                                    static_cast<float>(y[2] / sy));
  return {fb::Transform(fb::DoubleVector(w[12], w[13], w[14]), x_direction, y_direction), x_sign * sx, sy, sz,
          mirrored};
}

std::uint8_t colour_byte(double factor) {
  const double value = std::round(factor * 255.0);
  // Only the low 8 bits count; values no integer can hold give 0 rather than undefined behaviour.
  if (!(std::fabs(value) < 9.2e18)) return 0;
  return static_cast<std::uint8_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

std::uint32_t material_slot(Writer& w, std::size_t material) {
  const auto index = static_cast<std::int32_t>(static_cast<std::uint32_t>(material));
  const auto found = w.slot_of_material.find(index);
  if (found != w.slot_of_material.end()) return found->second;

  fb::Material colour(255, 255, 255, 255, fb::RenderedFaces::One, fb::Stroke::Default);
  if (index >= 0 && static_cast<std::size_t>(index) < w.scene.materials.size()) {
    const GltfMaterial& m = w.scene.materials[static_cast<std::size_t>(index)];
    // The reader culls back faces of single-faced materials; double-sided faces are emitted once.
    colour = fb::Material(colour_byte(m.base_color[0]), colour_byte(m.base_color[1]), colour_byte(m.base_color[2]),
                          colour_byte(m.base_color[3]), m.double_sided ? fb::RenderedFaces::Two : fb::RenderedFaces::One,
                          fb::Stroke::Default);
  }
  const auto slot = static_cast<std::uint32_t>(w.slots.size());
  w.slots.push_back(colour);
  w.slot_of_material.emplace(index, slot);
  return slot;
}

template <typename Index, typename Profile>
std::vector<flatbuffers::Offset<Profile>> make_profiles(flatbuffers::FlatBufferBuilder& builder,
                                                        const std::uint32_t* triangles, std::size_t count) {
  std::vector<flatbuffers::Offset<Profile>> profiles;
  profiles.reserve(count);
  for (std::size_t t = 0; t < count; ++t) {
    const Index indices[3] = {static_cast<Index>(triangles[3 * t]), static_cast<Index>(triangles[3 * t + 1]),
                              static_cast<Index>(triangles[3 * t + 2])};
    const auto vector = builder.CreateVector(indices, 3);
    typename Profile::Builder profile(builder);
    profile.add_indices(vector);
    profiles.push_back(profile.Finish());
  }
  return profiles;
}

// One shell from all points and `count` triangles (three indices each); returns its number.
std::uint32_t make_shell(Writer& w, const std::vector<fb::FloatVector>& points, const fb::BoundingBox& box,
                         const std::uint32_t* triangles, std::size_t count) {
  auto& builder = w.builder;
  const bool big = points.size() >= kSmallShellPoints;
  const auto profiles = make_profiles<std::uint16_t, fb::ShellProfile>(builder, triangles, big ? 0 : count);
  const auto big_profiles = make_profiles<std::uint32_t, fb::BigShellProfile>(builder, triangles, big ? count : 0);
  std::vector<std::uint16_t> face_ids(count);
  for (std::size_t t = 0; t < count; ++t) face_ids[t] = static_cast<std::uint16_t>(t);

  const auto profiles_vector = builder.CreateVector(profiles);
  const auto holes = builder.CreateVector(std::vector<flatbuffers::Offset<fb::ShellHole>>{});
  const auto points_vector = builder.CreateVectorOfStructs(points);
  const auto big_profiles_vector = builder.CreateVector(big_profiles);
  const auto big_holes = builder.CreateVector(std::vector<flatbuffers::Offset<fb::BigShellHole>>{});
  const auto face_ids_vector = builder.CreateVector(face_ids);
  const auto shell = fb::CreateShell(builder, profiles_vector, holes, points_vector, big_profiles_vector, big_holes,
                                     big ? fb::ShellType::Big : fb::ShellType::Small, face_ids_vector);
  check_size(builder);

  const auto number = static_cast<std::uint32_t>(w.shells.size());
  w.shells.push_back(shell);
  w.shell_boxes.push_back(box);
  return number;
}

// A shell point and its normal, bit for bit.
using PointKey = std::array<std::uint32_t, 6>;
struct PointKeyHash {
  std::size_t operator()(const PointKey& key) const {
    std::uint64_t h = 0x9E3779B97F4A7C15u;
    for (const std::uint32_t part : key) h = (h ^ part) * 0xBF58476D1CE4E5B9u, h ^= h >> 29;
    return static_cast<std::size_t>(h);
  }
};

// Shells of one primitive at one scale; none when its points have no extent.
std::vector<std::uint32_t> make_shells(Writer& w, const LocalPrimitive& primitive, const Decomposition& d) {
  std::vector<fb::FloatVector> points;
  const std::size_t point_count = primitive.positions.size() >= 3 ? primitive.positions.size() / 3 : 0;
  points.reserve(point_count);
  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::array<float, 3> lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
  // Readers shade a point with the faces that share it (those within 22.5 degrees of each other):
  // vertices that agree in place and normal are one point, so smooth surfaces shade smooth and
  // hard edges, whose two sides have normals of their own, stay sharp.
  std::unordered_map<PointKey, std::uint32_t, PointKeyHash> point_of;
  std::vector<std::uint32_t> merged(point_count);
  const bool with_normals = primitive.normals.size() == primitive.positions.size();
  for (std::size_t i = 0; i < point_count; ++i) {
    const std::array<float, 3> p{static_cast<float>(d.sx * primitive.positions[3 * i]),
                                 static_cast<float>(d.sy * primitive.positions[3 * i + 1]),
                                 static_cast<float>(d.sz * primitive.positions[3 * i + 2])};
    PointKey key{};
    for (int k = 0; k < 3; ++k) {
      key[k] = std::bit_cast<std::uint32_t>(p[k]);
      key[3 + k] = with_normals ? std::bit_cast<std::uint32_t>(primitive.normals[3 * i + k]) : 0;
    }
    const auto [found, added] = point_of.try_emplace(key, static_cast<std::uint32_t>(points.size()));
    merged[i] = found->second;
    if (!added) continue;
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
    points.emplace_back(p[0], p[1], p[2]);
  }
  const fb::BoundingBox box(fb::FloatVector(lo[0], lo[1], lo[2]), fb::FloatVector(hi[0], hi[1], hi[2]));
  // The reader refuses the whole file when a sample's box has no extent; such a shell shows nothing.
  std::vector<std::uint32_t> numbers;
  const bool spans = lo[0] <= hi[0] && lo[1] <= hi[1] && lo[2] <= hi[2] && lo != hi;
  if (!spans) return numbers;

  const std::size_t triangle_count = primitive.indices.size() >= 3 ? primitive.indices.size() / 3 : 0;
  std::vector<std::uint32_t> triangles(3 * triangle_count);
  for (std::size_t c = 0; c < triangles.size(); ++c) {
    const std::uint32_t index = primitive.indices[c];
    triangles[c] = index < merged.size() ? merged[index] : index;
  }
  if (d.mirrored) {
    for (std::size_t t = 0; t < triangle_count; ++t) std::swap(triangles[3 * t + 1], triangles[3 * t + 2]);
  }

  std::size_t first = 0;
  do {
    const std::size_t count = std::min(kMaxShellTriangles, triangle_count - first);
    numbers.push_back(make_shell(w, points, box, triangles.data() + 3 * first, count));
    first += count;
  } while (first < triangle_count);
  return numbers;
}

// A node's samples: its mesh's shells, each in the material the node shows it in. item_index is
// the item's position in the item lists; readers resolve mesh_items through local_ids.
void make_samples(Writer& w, std::uint32_t item_index, const InstancedNode& node, const Matrix4& world) {
  const Decomposition d = decompose(world);
  const double rx = round_scale(d.sx), ry = round_scale(d.sy), rz = round_scale(d.sz);
  const auto [found, added] =
      w.run_of.try_emplace({node.mesh, node.bare_paint, rx, ry, rz}, static_cast<std::uint32_t>(w.runs.size()));
  if (added) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> run;
    const InstancedMeshResource& mesh = w.scene.meshes[node.mesh];
    for (std::size_t j = 0; j < mesh.primitives.size(); ++j) {
      const LocalPrimitive& primitive = mesh.primitives[j];
      const auto material = shown_material(w.scene, node, primitive);
      if (!material) continue;
      const std::uint32_t slot = material_slot(w, *material);
      ShellKey key{node.mesh, static_cast<std::int32_t>(j), rx, ry, rz};
      auto cached = w.shell_cache.find(key);
      if (cached == w.shell_cache.end()) {
        cached = w.shell_cache.emplace(std::move(key), make_shells(w, primitive, d)).first;
      }
      for (const std::uint32_t shell : cached->second) run.emplace_back(slot, shell);
    }
    w.runs.push_back(std::move(run));
  }
  const std::size_t samples = w.runs[found->second].size();
  if (samples == 0) return;
  w.mesh_items.push_back(item_index);
  w.item_transforms.push_back(d.transform);
  w.item_runs.push_back(found->second);
  w.sample_count += samples;
}

// Gives back the memory of tables already in the document, not only once the document is done.
template <typename... Table>
void free_tables(Table&... tables) {
  ((tables = Table()), ...);
}

fb::Transform identity_transform() {
  return fb::Transform(fb::DoubleVector(0, 0, 0), fb::FloatVector(1, 0, 0), fb::FloatVector(0, 1, 0));
}

// The parts of the meshes table, written before the properties are gathered (which writes
// nothing): meanwhile they are deflated.
struct MeshVectors {
  flatbuffers::Offset<flatbuffers::Vector<std::uint32_t>> mesh_items;
  flatbuffers::Offset<flatbuffers::Vector<const fb::Sample*>> samples;
  flatbuffers::Offset<flatbuffers::Vector<const fb::Representation*>> representations;
  flatbuffers::Offset<flatbuffers::Vector<const fb::Material*>> materials;
  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<fb::CircleExtrusion>>> circle_extrusions;
  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<fb::Shell>>> shells;
  flatbuffers::Offset<flatbuffers::Vector<const fb::Transform*>> local_transforms, global_transforms;
  std::size_t global_transform_count = 0, representation_count = 0, material_count = 0, sample_count = 0;
};

// report is told after each large vector, so that deflating keeps pace with the writing.
MeshVectors make_mesh_vectors(Writer& w, const std::function<void()>& report) {
  auto& builder = w.builder;
  MeshVectors out;
  std::vector<fb::Representation> representations;
  representations.reserve(w.shells.size());
  for (std::size_t s = 0; s < w.shells.size(); ++s) {
    representations.emplace_back(static_cast<std::uint32_t>(s), w.shell_boxes[s],
                                 fb::RepresentationClass::ShellRepresentation);
  }
  out.mesh_items = builder.CreateVector(w.mesh_items);
  report();
  if (w.sample_count >= (FLATBUFFERS_MAX_BUFFER_SIZE - builder.GetSize()) / sizeof(fb::Sample)) {
    throw std::length_error("Fragments export: document exceeds 2 GB");
  }
  fb::Sample* sample = nullptr;
  out.samples = builder.CreateUninitializedVectorOfStructs(w.sample_count, &sample);
  for (std::size_t entry = 0; entry < w.item_runs.size(); ++entry) {
    for (const auto& [slot, shell] : w.runs[w.item_runs[entry]]) {
      *sample++ = fb::Sample(static_cast<std::uint32_t>(entry), slot, shell, 0);
    }
  }
  report();
  out.representations = builder.CreateVectorOfStructs(representations);
  report();
  out.materials = builder.CreateVectorOfStructs(w.slots);
  out.circle_extrusions = builder.CreateVector(std::vector<flatbuffers::Offset<fb::CircleExtrusion>>{});
  out.shells = builder.CreateVector(w.shells);
  report();
  out.local_transforms = builder.CreateVectorOfStructs(std::vector<fb::Transform>{identity_transform()});
  out.global_transforms = builder.CreateVectorOfStructs(w.item_transforms);
  report();
  out.global_transform_count = w.item_transforms.size();
  out.representation_count = w.shells.size();
  out.material_count = w.slots.size();
  out.sample_count = w.sample_count;
  check_size(w.builder);
  return out;
}

// The meshes table. next_id is the first local id free after the items: the editing API names
// every transform, representation, material and sample by one, numbered on from there as
// Fragments' IFC importer numbers them; it moves past them.
flatbuffers::Offset<fb::Meshes> make_meshes(flatbuffers::FlatBufferBuilder& builder, const MeshVectors& parts,
                                            std::uint32_t& next_id) {
  auto ids = [&](std::size_t count) {
    if (count >= std::numeric_limits<std::uint32_t>::max() - next_id) {
      throw std::length_error("Fragments export: too many local ids");
    }
    std::uint32_t* id = nullptr;
    const auto vector = builder.CreateUninitializedVector(count, &id);
    std::iota(id, id + count, next_id);
    next_id += static_cast<std::uint32_t>(count);
    return vector;
  };
  const auto global_transform_ids = ids(parts.global_transform_count);
  const auto representation_ids = ids(parts.representation_count);
  const auto material_ids = ids(parts.material_count);
  const auto sample_ids = ids(parts.sample_count);
  const auto local_transform_ids = ids(1);
  const fb::Transform coordinates = identity_transform();
  check_size(builder);
  return fb::CreateMeshes(builder, &coordinates, parts.mesh_items, parts.samples, parts.representations,
                          parts.materials, parts.circle_extrusions, parts.shells, parts.local_transforms,
                          parts.global_transforms, material_ids, representation_ids, sample_ids,
                          local_transform_ids, global_transform_ids);
}

std::string metadata_text(const InstancedScene& scene, const std::vector<std::string_view>& generated_name_guids) {
  JsonValue layers = JsonValue::object();
  for (const auto& [name, hidden] : scene.layer_hidden) layers.set(name, hidden);
  JsonValue colors = JsonValue::object();
  for (const auto& [name, rgb] : scene.layer_colors) {
    JsonValue channels = JsonValue::array();
    for (const std::uint8_t channel : rgb) channels.push(int{channel});
    colors.set(name, std::move(channels));
  }
  JsonValue guids = JsonValue::array();
  for (const std::string_view guid : generated_name_guids) guids.push(std::string(guid));
  JsonValue metadata = JsonValue::object();
  metadata.set("layer_hidden", std::move(layers));
  metadata.set("layer_colors", std::move(colors));
  metadata.set("generated_name_guids", std::move(guids));
  // What the file says of itself; unknown facts are left out.
  JsonValue source = JsonValue::object();
  std::string version = scene.version;
  if (version.size() >= 2 && version.front() == '{' && version.back() == '}') version = version.substr(1, version.size() - 2);
  if (!version.empty() && version != "unknown") source.set("application_version", valid_utf8(version));
  if (scene.units) source.set("units", valid_utf8(*scene.units));
  if (!scene.model_name.empty()) source.set("name", valid_utf8(scene.model_name));
  if (!scene.model_description.empty()) source.set("description", valid_utf8(scene.model_description));
  if (!scene.model_attribute_dictionaries.empty()) {
    JsonValue dictionaries = JsonValue::object();
    for (const auto& [name, entries] : scene.model_attribute_dictionaries) {
      JsonValue values = JsonValue::object();
      for (const auto& [key, value] : entries) values.set(key, attribute_json(value));
      dictionaries.set(name, std::move(values));
    }
    source.set("attribute_dictionaries", std::move(dictionaries));
  }
  metadata.set("source", std::move(source));
  // The geometry is in metres whatever the model shows; the unit assignment says the same.
  JsonValue units = JsonValue::object();
  units.set("length", "METRE");
  if (scene.units) units.set("display", display_unit_name(*scene.units));
  metadata.set("units", std::move(units));
  // The author's views, for a viewer to open at: the model's own first, then the pages.
  if (!scene.views.empty()) {
    JsonValue views = JsonValue::array();
    auto triple = [](const std::array<double, 3>& p) {
      JsonValue out = JsonValue::array();
      for (double c : p) out.push(std::isfinite(c) ? c : 0.0);
      return out;
    };
    for (const SceneView& v : scene.views) {
      JsonValue view = JsonValue::object();
      view.set("name", valid_utf8(v.name));
      view.set("own", v.own);
      view.set("eye", triple(v.eye));
      view.set("target", triple(v.target));
      view.set("up", triple(v.up));
      view.set("fov", std::isfinite(v.fov) ? v.fov : 35.0);
      view.set("orthographic", v.orthographic);
      view.set("height", std::isfinite(v.height) ? v.height : 0.0);
      views.push(std::move(view));
    }
    metadata.set("views", std::move(views));
  }
  return to_json_string(metadata, 0);
}

// The spatial tree as the document needs it, an item an entry in tree order: the walk records it,
// so that a scene given up can free its nodes long before the tree is written.
struct SpatialEntry {
  std::uint32_t category;  // in the table's category texts
  std::uint32_t children;  // how many entries follow as its children
  std::uint32_t local_id;
};

// As Fragments' IFC importer shapes it: an item's children under one node per category, in the
// order the categories first come; children first, as the builder needs them. `at` moves past
// the item's subtree.
flatbuffers::Offset<fb::SpatialStructure> make_spatial(
    flatbuffers::FlatBufferBuilder& builder, const std::vector<flatbuffers::Offset<flatbuffers::String>>& categories,
    const std::vector<SpatialEntry>& tree, std::size_t& at) {
  const SpatialEntry entry = tree[at++];
  std::vector<std::pair<std::uint32_t, flatbuffers::Offset<fb::SpatialStructure>>> children;
  children.reserve(entry.children);
  for (std::uint32_t k = 0; k < entry.children; ++k) {
    const std::uint32_t category = tree[at].category;
    children.emplace_back(category, make_spatial(builder, categories, tree, at));
  }
  std::vector<flatbuffers::Offset<fb::SpatialStructure>> groups, members;
  std::vector<bool> grouped(children.size());
  for (std::size_t k = 0; k < children.size(); ++k) {
    if (grouped[k]) continue;
    members.clear();
    for (std::size_t j = k; j < children.size(); ++j) {
      if (grouped[j] || children[j].first != children[k].first) continue;
      grouped[j] = true;
      members.push_back(children[j].second);
    }
    const auto members_vector = builder.CreateVector(members);
    fb::SpatialStructureBuilder group(builder);
    group.add_category(categories[children[k].first]);
    group.add_children(members_vector);
    groups.push_back(group.Finish());
  }
  const auto children_vector = builder.CreateVector(groups);
  fb::SpatialStructureBuilder spatial(builder);
  spatial.add_children(children_vector);
  spatial.add_local_id(entry.local_id);
  return spatial.Finish();
}

// The root of the tree: the project's category over the project.
flatbuffers::Offset<fb::SpatialStructure> make_spatial_root(
    flatbuffers::FlatBufferBuilder& builder, const std::vector<flatbuffers::Offset<flatbuffers::String>>& categories,
    const std::vector<SpatialEntry>& tree) {
  std::size_t at = 0;
  const auto project = make_spatial(builder, categories, tree, at);
  const auto children = builder.CreateVector(std::vector<flatbuffers::Offset<fb::SpatialStructure>>{project});
  fb::SpatialStructureBuilder root(builder);
  root.add_category(categories[tree[0].category]);
  root.add_children(children);
  return root.Finish();
}

// What the walk needs to know of all nodes before it starts, in one pass over them.
struct NodeTally {
  std::size_t nodes = 0;              // the root's included
  std::vector<std::uint32_t> uses;    // placements of each mesh, the root's included
  // How many placements carry each of the file's GUIDs: one that reaches an instance through
  // several paths, or a file that repeats one, names no single element.
  std::unordered_map<std::string_view, std::uint32_t> guids;
};

NodeTally tally(const InstancedScene& scene) {
  NodeTally out;
  out.uses.resize(scene.meshes.size());
  std::vector<const InstancedNode*> open{&scene.root};
  while (!open.empty()) {
    const InstancedNode* node = open.back();
    open.pop_back();
    ++out.nodes;
    if (node->mesh < out.uses.size()) ++out.uses[node->mesh];
    if (!node->guid.empty()) ++out.guids[node->guid];
    for (const InstancedNode& child : node->children) open.push_back(&child);
  }
  return out;
}

// What identifies the model when it names no GUID of its own: its name and its definitions'
// GUIDs and names, and the GUIDs of what it places at its top.
Guid128 model_identity(const InstancedScene& scene) {
  Guid128 id = derive_guid(Guid128{}, "SketchUp model");
  id = derive_guid(id, scene.model_name);
  for (const DefinitionFacts& facts : scene.definitions) id = derive_guid(derive_guid(id, facts.guid), facts.name);
  for (const InstancedNode& child : scene.root.children) id = derive_guid(id, child.guid);
  return derive_guid(id, static_cast<std::uint64_t>(scene.root.children.size()));
}

// Makes the items, the project first and then every placement in tree order, with their samples.
struct ItemWalk {
  Writer& w;
  ItemTable& items;
  const std::function<void()>& report;
  InstancedScene* release = nullptr;  // whose meshes are emptied after their last use
  std::vector<std::uint32_t> uses{};  // left of each mesh, when releasing
  std::unordered_map<std::string_view, std::uint32_t> guids{};
  std::vector<std::string> categories{};  // per definition
  std::vector<PlacedItem> placed{};
  std::vector<std::string_view> generated_name_guids{};
  std::vector<SpatialEntry> tree{};
  std::uint32_t next = kFirstLocalId;

  // Room for the project, the loose geometry and nodes placements.
  void reserve(std::size_t nodes) {
    const std::size_t count = nodes + 1;
    items.reserve(count);
    placed.reserve(count), tree.reserve(count);
    w.mesh_items.reserve(count), w.item_transforms.reserve(count), w.item_runs.reserve(count);
  }

  void visit_root(const InstancedNode& root) {
    categories.reserve(w.scene.definitions.size());
    for (const DefinitionFacts& facts : w.scene.definitions) categories.push_back(element_category(definition_class(facts)));
    items.model = model_identity(w.scene);
    const bool loose = root.mesh != kNoIndex || root.hidden;
    add(root, "IFCPROJECT", ifc_guid(derive_guid(items.model, "project")), kNoIndex, kNoIndex, ItemRole::Project,
        static_cast<std::uint32_t>(root.children.size()) + (loose ? 1 : 0));
    placed.back() = PlacedItem{};
    placed.back().role = ItemRole::Project;
    if (loose) {
      const auto item_index = add(root, kProxy, ifc_guid(derive_guid(items.model, "loose geometry")),
                                  0, 0, ItemRole::LooseGeometry, 0);
      placed.back().name = {};
      placed.back().file_guid = {};
      placed.back().definition = kNoIndex;
      placed.back().hidden = root.hidden;
      samples(root, item_index, kIdentityMatrix);
    }
    for (std::size_t k = 0; k < root.children.size(); ++k) {
      visit(root.children[k], kIdentityMatrix, 0, 0, items.model, k);
    }
  }

  void visit(const InstancedNode& node, const Matrix4& parent_world, std::uint32_t parent, std::uint32_t container,
             const Guid128& parent_path, std::size_t position) {
    const Matrix4 world = multiply_matrix4(parent_world, node.transform);
    // The path of instances that leads here: each step the instance's own GUID, else its place.
    const Guid128 path = node.guid.empty() ? derive_guid(parent_path, static_cast<std::uint64_t>(position))
                                           : derive_guid(parent_path, node.guid);
    std::string guid;
    if (!node.guid.empty() && guids[node.guid] == 1) {
      if (const auto bytes = guid_bytes_of(node.guid)) guid = ifc_guid(*bytes);
    }
    if (guid.empty()) guid = ifc_guid(path);
    const std::string_view category = node.definition < categories.size() ? categories[node.definition] : kProxy;
    const bool spatial = spatial_category(category);
    const std::uint32_t item_index = add(node, category, std::move(guid), parent, spatial ? kNoIndex : container,
                                         spatial ? ItemRole::Container : ItemRole::Element,
                                         static_cast<std::uint32_t>(node.children.size()));
    if (node.name_generated) generated_name_guids.push_back(items.guids.back());
    samples(node, item_index, world);
    for (std::size_t k = 0; k < node.children.size(); ++k) {
      visit(node.children[k], world, item_index, spatial ? item_index : container, path, k);
    }
  }

 private:
  static constexpr std::string_view kProxy = "IFCBUILDINGELEMENTPROXY";

  std::uint32_t add(const InstancedNode& node, std::string_view category, std::string&& guid, std::uint32_t parent,
                    std::uint32_t container, ItemRole role, std::uint32_t children) {
    const auto item_index = static_cast<std::uint32_t>(items.local_ids.size());
    items.add(next, category, items.keep(guid));
    tree.push_back({items.categories.back(), children, next});
    placed.emplace_back(node, parent, container, role);
    ++next;
    return item_index;
  }

  void samples(const InstancedNode& node, std::uint32_t item_index, const Matrix4& world) {
    if (node.mesh < w.scene.meshes.size()) {
      make_samples(w, item_index, node, world);
      if (release && --uses[node.mesh] == 0) std::vector<LocalPrimitive>().swap(release->meshes[node.mesh].primitives);
    }
    report();
  }
};

}  // namespace

namespace {

flatbuffers::DetachedBuffer build_document(const InstancedScene& scene, InstancedScene* release,
                                          const DocumentWritten& written, const std::function<void()>& released) {
  const auto freed = [&released] {
    if (released) released();
  };
  Writer w{scene};
  auto& builder = w.builder;
  // A failed build frees what was written as w goes: whoever reads it in place is told first.
  struct GivenUp {
    const DocumentWritten& written;
    bool told;
    ~GivenUp() {
      if (told && written) written(nullptr, 0);
    }
  } given_up{written, w.stays};

  // 1-4. Items in tree order, their GUIDs and their samples.
  // Reported between items and between the later parts, when no table is open; nothing is
  // allocated before the first write.
  const std::function<void()> report = [&] {
    const std::size_t size = builder.GetSize();
    if (written && w.stays && size > 0) written(builder.GetCurrentBufferPointer() + size, size);
  };
  ItemTable items;
  ItemWalk walk{w, items, report, release};
  NodeTally counted = tally(scene);
  walk.reserve(counted.nodes);
  walk.guids = std::move(counted.guids);
  if (release) walk.uses = std::move(counted.uses);
  walk.visit_root(scene.root);
  // The walk took what the rest needs of the nodes.
  if (release) release->root = InstancedNode{};
  freed();
  // 6. Meshes, but for their ids.
  const MeshVectors mesh_vectors = make_mesh_vectors(w, report);
  free_tables(w.runs, w.run_of, w.item_runs, w.mesh_items, w.item_transforms, w.shells, w.shell_boxes, w.shell_cache);

  // Items without geometry come after every placed one.
  add_properties(items, scene, walk.placed, walk.next);
  free_tables(walk.placed);
  freed();

  // 7-8. Item lists, attributes and relations.
  // Layers, kinds and attribute texts repeat over thousands of items: each is written once.
  // Attribute texts are JSON, valid already; layer names are as the file wrote them.
  auto pooled = [&](const TextPool& pool, bool as_found) {
    std::vector<flatbuffers::Offset<flatbuffers::String>> offsets;
    offsets.reserve(pool.texts.size());
    for (const std::string& text : pool.texts) {
      offsets.push_back(builder.CreateString(as_found ? valid_utf8(text) : text));
    }
    return offsets;
  };
  const auto category_texts = pooled(items.category_texts, true);
  const auto attribute_texts = pooled(items.attribute_texts, false);
  free_tables(items.attribute_texts);
  std::vector<flatbuffers::Offset<flatbuffers::String>> category_strings, guid_strings;
  category_strings.reserve(items.categories.size());
  for (const std::uint32_t category : items.categories) category_strings.push_back(category_texts[category]);
  free_tables(items.categories);
  guid_strings.reserve(items.guids.size());
  for (const std::string_view guid : items.guids) guid_strings.push_back(builder.CreateString(valid_utf8(guid)));
  free_tables(items.guids, items.guid_slots);
  std::vector<flatbuffers::Offset<fb::Attribute>> attributes;
  attributes.reserve(items.attributes.size());
  std::vector<flatbuffers::Offset<flatbuffers::String>> data;
  for (const ItemTable::Run& run : items.attributes) {
    data.clear();
    for (std::uint32_t k = 0; k < run.count; ++k) data.push_back(attribute_texts[items.attribute_list[run.first + k]]);
    attributes.push_back(fb::CreateAttribute(builder, builder.CreateVector(data)));
  }
  free_tables(items.attributes, items.attribute_list);
  report();
  // Most elements hold equal relations (their project, their container, their type): each
  // relation text, and each list of them, is written once and shared.
  std::vector<flatbuffers::Offset<fb::Relation>> relations;
  std::vector<std::int32_t> relation_items;
  {
    std::unordered_map<std::string, flatbuffers::uoffset_t> texts;
    std::unordered_map<std::string, flatbuffers::uoffset_t> lists;
    std::string list;
    for (std::size_t k = 0; k < items.relations.size();) {
      const std::uint32_t holder = items.relations[k].holder;
      data.clear();
      list.clear();
      for (; k < items.relations.size() && items.relations[k].holder == holder; ++k) {
        auto [text, added] = texts.try_emplace(items.relation_text(items.relations[k]), 0);
        if (added) text->second = builder.CreateString(text->first).o;
        data.emplace_back(text->second);
        list.append(reinterpret_cast<const char*>(&text->second), sizeof text->second);
      }
      auto [relation, added] = lists.try_emplace(list, 0);
      if (added) relation->second = fb::CreateRelation(builder, builder.CreateVector(data)).o;
      relations.emplace_back(relation->second);
      relation_items.push_back(static_cast<std::int32_t>(holder));
    }
  }
  free_tables(items.relations, items.relation_ids);
  freed();
  // The meshes' ids after the items', then where the editing API numbers what it adds.
  std::uint32_t next_id = kFirstLocalId;
  for (const std::uint32_t id : items.local_ids) next_id = std::max(next_id, id + 1);
  const auto meshes = make_meshes(builder, mesh_vectors, next_id);
  std::vector<flatbuffers::Offset<flatbuffers::String>> relation_name_strings;
  for (const std::string& name : items.relation_names) relation_name_strings.push_back(builder.CreateString(name));
  const auto item_guids = builder.CreateVector(guid_strings);
  const auto guid_items = builder.CreateVector(items.guid_ids);
  const auto local_ids_vector = builder.CreateVector(items.local_ids);
  const auto categories_vector = builder.CreateVector(category_strings);
  const auto attributes_vector = builder.CreateVector(attributes);
  const auto relations_vector = builder.CreateVector(relations);
  const auto relation_items_vector = builder.CreateVector(relation_items);
  const auto unique_attributes_vector = builder.CreateVector(attribute_texts);
  const auto relation_names_vector = builder.CreateVector(relation_name_strings);

  report();
  // 9-10. Metadata and the spatial tree.
  const auto metadata = builder.CreateString(metadata_text(scene, walk.generated_name_guids));
  // The model's identity, from which its elements' derived GUIDs start.
  const auto model_guid = builder.CreateString(uuid_text(uuid_bytes(items.model)));
  const auto spatial = make_spatial_root(builder, category_texts, walk.tree);
  check_size(builder);
  report();

  // 11-12. The root table, then the bytes.
  fb::ModelBuilder model(builder);
  model.add_metadata(metadata);
  model.add_item_guids(item_guids);
  model.add_guid_items(guid_items);
  model.add_max_local_id(next_id);
  model.add_local_ids(local_ids_vector);
  model.add_categories(categories_vector);
  model.add_meshes(meshes);
  model.add_attributes(attributes_vector);
  model.add_relations(relations_vector);
  model.add_relation_items(relation_items_vector);
  model.add_unique_attributes(unique_attributes_vector);
  model.add_relation_names(relation_names_vector);
  model.add_model_guid(model_guid);
  model.add_spatial_structure(spatial);
  builder.Finish(model.Finish(), fb::ModelIdentifier());
  check_size(builder);
  flatbuffers::DetachedBuffer document = builder.Release();
  given_up.told = false;
  return document;
}

}  // namespace

flatbuffers::DetachedBuffer fragments_document(const InstancedScene& scene, const DocumentWritten& written,
                                               const std::function<void()>& released) {
  return build_document(scene, nullptr, written, released);
}

flatbuffers::DetachedBuffer fragments_document(InstancedScene&& scene, const DocumentWritten& written,
                                               const std::function<void()>& released) {
  return build_document(scene, &scene, written, released);
}

std::vector<std::uint8_t> to_fragments(const InstancedScene& scene, bool raw) {
  const flatbuffers::DetachedBuffer document = fragments_document(scene);
  if (raw) return std::vector<std::uint8_t>(document.data(), document.data() + document.size());
  return compress_fragments(document.data(), document.size());
}

}  // namespace quorvel
