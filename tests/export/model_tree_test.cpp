// The model as BIM tools see it in a written document: the tree of the file's instances under one
// project, each element once with its own GUID, a container for every element, and its
// dictionaries one relation away. Measured over every real file and shown on small scenes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <unordered_set>

#include "quorvel/api/entry_points.hpp"
#include "quorvel/export/fragments_properties.hpp"
#include "quorvel/export/fragments_writer.hpp"
#include "quorvel/export/ifc_guid.hpp"
#include "quorvel/scene/instanced_scene.hpp"
#include "support/corpus.hpp"
#include "support/document_reading.hpp"
#include "support/fragments_scenes.hpp"

using namespace quorvel;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIfcDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$";

// The 16 bytes an IFC GlobalId stands for, read back digit by digit.
std::array<std::uint8_t, 16> ifc_guid_bytes(const std::string& guid) {
  std::array<std::uint8_t, 16> bytes{};
  if (guid.size() != 22) throw std::runtime_error("not 22 characters: " + guid);
  auto digit = [&](std::size_t k) { return static_cast<std::uint32_t>(kIfcDigits.find(guid[k])); };
  bytes[0] = static_cast<std::uint8_t>(digit(0) << 6 | digit(1));
  for (std::size_t k = 0; k < 5; ++k) {
    std::uint32_t n = 0;
    for (std::size_t j = 0; j < 4; ++j) n = n << 6 | digit(2 + 4 * k + j);
    bytes[1 + 3 * k] = static_cast<std::uint8_t>(n >> 16);
    bytes[2 + 3 * k] = static_cast<std::uint8_t>(n >> 8);
    bytes[3 + 3 * k] = static_cast<std::uint8_t>(n);
  }
  return bytes;
}

bool ifc_form(const std::string& guid) {
  return guid.size() == 22 && guid.find_first_not_of(kIfcDigits) == std::string::npos && guid[0] <= '3';
}

std::vector<std::uint8_t> document(const InstancedScene& scene) { return to_fragments(scene, true); }

// Item nodes of the spatial tree with the item nodes under each, through the category nodes.
void parents_in_tree(const ReadTreeNode& item, std::map<std::uint32_t, std::int64_t>& parent) {
  for (const ReadTreeNode& group : item.children) {
    for (const ReadTreeNode& child : group.children) {
      parent[static_cast<std::uint32_t>(child.local_id)] = item.local_id;
      parents_in_tree(child, parent);
    }
  }
}

// What the scene says each element is, numbered as the writer numbers them: the project, its
// loose geometry, then the placements depth first.
struct Expected {
  const InstancedNode* node = nullptr;  // null for the project
  std::int64_t parent = -1;
  bool loose = false;
};

void expected_items(const InstancedNode& node, std::int64_t parent, std::vector<Expected>& out) {
  out.push_back({&node, parent, false});
  const auto id = static_cast<std::int64_t>(out.size());
  for (const InstancedNode& child : node.children) expected_items(child, id, out);
}

std::vector<Expected> expected_items(const InstancedScene& scene) {
  std::vector<Expected> out{{nullptr, -1, false}};
  if (scene.root.mesh != kNoIndex || scene.root.hidden) out.push_back({&scene.root, 1, true});
  for (const InstancedNode& child : scene.root.children) expected_items(child, 1, out);
  return out;
}

struct Figures {
  std::size_t elements = 0, contained = 0, with_dictionaries = 0, dictionaries_near = 0, file_guids = 0;
};

// Checks one document against the scene it was written from; fills in what it measured.
void check_model_tree(const InstancedScene& scene, const std::vector<std::uint8_t>& bytes, const std::string& label,
                      Figures& figures) {
  SCOPED_TRACE(label);
  const ReadDocument doc = read_document(bytes);
  const std::vector<Expected> expected = expected_items(scene);
  ASSERT_GE(doc.items.size(), expected.size());

  // One project at the root, its category over it.
  std::size_t projects = 0;
  for (const ReadItem& item : doc.items) projects += item.category == "IFCPROJECT";
  EXPECT_EQ(projects, 1u);
  EXPECT_EQ(doc.tree.category, "IFCPROJECT");
  ASSERT_EQ(doc.tree.children.size(), 1u);
  EXPECT_EQ(doc.tree.children[0].local_id, kFirstLocalId);
  EXPECT_EQ(doc.items[0].category, "IFCPROJECT");

  // The tree nests as the instances do, in the spatial tree and in the relations.
  std::map<std::uint32_t, std::int64_t> parent;
  parents_in_tree(doc.tree.children[0], parent);
  EXPECT_EQ(parent.size() + 1, expected.size());
  std::unordered_set<std::string> guids;
  for (std::size_t k = 1; k < expected.size(); ++k) {
    const ReadItem& item = doc.items[k];
    const Expected& want = expected[k];
    EXPECT_EQ(item.local_id, k + 1);
    EXPECT_EQ(parent[item.local_id], want.parent) << "item " << item.local_id;
    const auto decomposes = item.relations.find("Decomposes");
    ASSERT_NE(decomposes, item.relations.end()) << "item " << item.local_id;
    EXPECT_EQ(decomposes->second, std::vector<std::uint32_t>{static_cast<std::uint32_t>(want.parent)});
    const auto& held = doc.items[static_cast<std::size_t>(want.parent - 1)].relations;
    const auto children = held.find("IsDecomposedBy");
    ASSERT_NE(children, held.end());
    EXPECT_NE(std::find(children->second.begin(), children->second.end(), item.local_id), children->second.end());

    ++figures.elements;
    const bool spatial = spatial_category(item.category);
    if (!spatial) {
      const auto container = item.relations.find("ContainedInStructure");
      if (container != item.relations.end() && container->second.size() == 1) ++figures.contained;
    }
    EXPECT_TRUE(ifc_form(item.guid)) << item.guid;
    EXPECT_TRUE(guids.insert(item.guid).second) << "GUID twice: " << item.guid;
    if (!want.loose && !want.node->guid.empty()) {
      EXPECT_EQ(item.attributes.at("Tag"), want.node->guid);
      if (item.guid == ifc_guid(*guid_bytes_of(want.node->guid))) ++figures.file_guids;
    }

    // Dictionaries of the placement and of its definition, one relation away.
    if (want.loose) continue;
    std::multiset<std::string> names;
    if (want.node->dictionaries) {
      if (!want.node->dictionaries->dynamic_attributes.empty()) names.insert("dynamic_attributes");
      for (const auto& [name, entries] : want.node->dictionaries->others) names.insert(name);
    }
    if (want.node->definition < scene.definitions.size()) {
      for (const auto& [name, entries] : scene.definitions[want.node->definition].attribute_dictionaries) names.insert(name);
    }
    if (names.empty()) continue;
    ++figures.with_dictionaries;
    std::multiset<std::string> found;
    const auto defined = item.relations.find("IsDefinedBy");
    if (defined != item.relations.end()) {
      for (const std::uint32_t id : defined->second) {
        const ReadItem& set = doc.items[doc.index.at(id)];
        if (set.category == "IFCPROPERTYSET") found.insert(set.attributes.at("Name"));
      }
    }
    if (found == names) ++figures.dictionaries_near;
  }
  EXPECT_EQ(figures.dictionaries_near, figures.with_dictionaries);

  // Each item with geometry listed once.
  std::set<std::uint32_t> listed(doc.with_geometry.begin(), doc.with_geometry.end());
  EXPECT_EQ(listed.size(), doc.with_geometry.size());
}

std::vector<fs::path> all_corpus_files() {
  std::vector<fs::path> files;
  const fs::path dir = corpus_dir();
  if (dir.empty()) return files;
  for (const char* folder : {"skp", "skp-hard", "skp-hard-2"}) {
    if (!fs::is_directory(dir / ".." / folder)) continue;
    for (const auto& entry : fs::directory_iterator(dir / ".." / folder)) {
      if (entry.path().extension() == ".skp") files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

// The 22 characters carry the 16 bytes: the first two the first byte, each four the next three.
TEST(IfcGuid, CarriesTheSixteenBytes) {
  const std::array<std::uint8_t, 16> ones = *guid_bytes_of("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF");
  EXPECT_EQ(ifc_guid(ones), "3$$$$$$$$$$$$$$$$$$$$$");
  EXPECT_EQ(ifc_guid(*guid_bytes_of("00000000000000000000000000000000")), "0000000000000000000000");
  const std::array<std::uint8_t, 16> file = *guid_bytes_of("{BC6F0F70-6195-495E-A2FC-239713029DB1}");
  EXPECT_EQ(ifc_guid_bytes(ifc_guid(file)), file);
  // Derived ones are name-based UUIDs, version and variant bits set.
  const auto derived = ifc_guid_bytes(ifc_guid(derive_guid(Guid128{1, 2}, "step")));
  EXPECT_EQ(derived[6] >> 4, 8);
  EXPECT_EQ(derived[8] >> 6, 2);
  for (const char* text : {"", "BC6F0F70", "BC6F0F706195495EA2FC239713029DB1FF", "XC6F0F706195495EA2FC239713029DB1"}) {
    EXPECT_FALSE(guid_bytes_of(text)) << text;
  }
}

TEST(ModelTree, EveryCorpusFile) {
  SKIP_WITHOUT_CORPUS();
  const char* baseline = std::getenv("BRANTLOW_BASELINE_DIR");
  Figures total;
  std::size_t compared = 0;
  for (const fs::path& file : all_corpus_files()) {
    const std::string label = file.parent_path().filename().string() + "/" + file.filename().string();
    InstancedScene scene;
    try {
      scene = SkpFile::open(file).build_instanced_scene({});
    } catch (const std::exception&) {
      continue;  // refused whole, as its folder's manifest says
    }
    const std::vector<std::uint8_t> bytes = document(scene);
    Figures figures;
    check_model_tree(scene, bytes, label, figures);
    // The same on every run.
    EXPECT_EQ(document(scene), bytes) << label;
    std::printf("%-55s elements %6zu contained %6zu dictionaries %4zu/%4zu file GUIDs %5zu\n", label.c_str(),
                figures.elements, figures.contained, figures.dictionaries_near, figures.with_dictionaries,
                figures.file_guids);
    EXPECT_GE(10 * figures.contained, 9 * figures.elements) << label;
    total.elements += figures.elements;
    total.contained += figures.contained;
    // Drawn as the documents of an earlier build drew them, where the host keeps them.
    if (baseline) {
      const fs::path before = fs::path(baseline) / (file.parent_path().filename().string() + "__" + file.filename().string() + ".frag");
      if (fs::exists(before)) {
        EXPECT_TRUE(world_triangles(document_bytes(read_file(before))) == world_triangles(bytes)) << label;
        ++compared;
      }
    }
  }
  std::printf("all: elements %zu contained %zu; drawn as before: %zu files\n", total.elements, total.contained, compared);
}

// The rules hold on every synthetic scene the reader checks use too.
TEST(ModelTree, EverySyntheticScene) {
  for (const NamedScene& named : interop_scenes()) {
    Figures figures;
    check_model_tree(named.scene, document(named.scene), named.name, figures);
    EXPECT_EQ(figures.contained, figures.elements - (named.name == "storeys" ? 2 : 0)) << named.name;
  }
}

// What a storey holds, however deep in groups, is contained in it; containers sit in the tree
// by aggregation alone, and what stands outside them is contained in the project.
TEST(ModelTree, StoreysContainWhatIsInsideThem) {
  InstancedScene scene;
  for (NamedScene& named : interop_scenes()) {
    if (named.name == "storeys") scene = std::move(named.scene);
  }
  const ReadDocument doc = read_document(document(scene));
  // 1 project, 2 loose geometry, 3 house, 4 ground floor, 5 chair, 6 kitchen group, 7 its chair,
  // 8 the bench outside.
  std::vector<std::string> categories, names;
  for (std::size_t k = 0; k < 8; ++k) {
    categories.push_back(doc.items[k].category);
    names.push_back(doc.items[k].attributes.count("Name") ? doc.items[k].attributes.at("Name") : "");
  }
  const std::string proxy = "IFCBUILDINGELEMENTPROXY";
  EXPECT_EQ(categories, (std::vector<std::string>{"IFCPROJECT", proxy, "IFCBUILDING", "IFCBUILDINGSTOREY", proxy, proxy,
                                                  proxy, proxy}));
  // The unnamed group shows its definition's name.
  EXPECT_EQ(names, (std::vector<std::string>{"", "Loose geometry", "House", "Ground floor", "Chair", "Kitchen corner",
                                             "Chair", "Bench"}));
  using Ids = std::vector<std::uint32_t>;
  auto relation = [&](std::uint32_t id, const char* name) {
    const auto& relations = doc.items[id - 1].relations;
    const auto found = relations.find(name);
    return found == relations.end() ? Ids{} : found->second;
  };
  EXPECT_EQ(relation(4, "ContainsElements"), (Ids{5, 6, 7}));
  EXPECT_EQ(relation(7, "ContainedInStructure"), (Ids{4}));
  EXPECT_EQ(relation(7, "Decomposes"), (Ids{6}));
  EXPECT_EQ(relation(1, "ContainsElements"), (Ids{2, 8}));
  EXPECT_EQ(relation(3, "ContainedInStructure"), Ids{});
  EXPECT_EQ(relation(4, "Decomposes"), (Ids{3}));
  EXPECT_EQ(relation(3, "IsDecomposedBy"), (Ids{4}));
  // One chair instance reached by two paths: two GUIDs, neither the file's.
  EXPECT_NE(doc.items[4].guid, doc.items[6].guid);
  EXPECT_NE(doc.items[4].guid, ifc_guid(*guid_bytes_of("11111111111111111111111111111111")));
  // Its definition's dictionary is the chair's one relation away.
  const Ids defined = relation(5, "IsDefinedBy");
  ASSERT_EQ(defined.size(), 2u);
  EXPECT_EQ(doc.items[defined[0] - 1].category, "IFCTYPEOBJECT");
  EXPECT_EQ(doc.items[defined[1] - 1].attributes.at("Name"), "Maker");
  EXPECT_EQ(relation(7, "IsDefinedBy"), defined);
}

// Files name their display unit in the singular or the plural; an unknown one keeps its text.
TEST(ModelTree, DisplayUnitsAsTheIfcSchemaNamesThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"Inches", "INCH"},       {"Feet", "FOOT"},          {"Millimeter", "MILLIMETRE"}, {"Millimeters", "MILLIMETRE"},
      {"Centimeters", "CENTIMETRE"}, {"Meter", "METRE"}, {"Yards", "YARD"},             {"Furlongs", "Furlongs"},
  };
  for (const auto& [file, ifc] : cases) EXPECT_EQ(display_unit_name(file), ifc) << file;
}
