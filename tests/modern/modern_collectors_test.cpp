/*
 * Small record trees are built from bytes and handed to the collectors, which search them for
 * layers, material ids, definitions and geometry. A record's findings are first gathered in
 * RecordFindings, and apply_findings then moves them into a RawParsed and adds any warnings. The
 * geometry tests skip that step: they call collect_geometry on their own GeometryStore and must
 * call finish() before reading it. Much of the input is short, repeated, nested or without an id,
 * to pin down which record wins and which is dropped.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/modern/collectors.hpp"
#include "quorvel/modern/geometry_records.hpp"
#include "modern/tlv_tree.hpp"
#include "support/skp_fixture.hpp"

using namespace quorvel;
using namespace testing_support;

namespace {

TlvTree tree(Bytes bytes) { return TlvTree(std::move(bytes)); }

// The id record of an entity: DE05 with the id's bytes.
Bytes id_record(std::uint32_t id) { return tlv("DE05", u32(id)); }
// A DC05 that embeds the DE05 id record, optionally followed by more bytes.
Bytes embedded_id(std::uint32_t id, const Bytes& rest = {}) {
  return tlv("DC05", cat({tlv("DE05", u32(id)), rest}));
}

// The position is three doubles, 24 bytes; the geometry test shortens and lengthens it to find the
// limits.
Bytes vertex(std::uint32_t id, double x, double y, double z) {
  return tlv("C409", {id_record(id), tlv("C509", f64s({x, y, z}))});
}
// The ends are written as vertex ids, whereas a finished store holds them as indices into its
// vertex list.
Bytes edge(std::uint32_t id, std::uint32_t start, std::uint32_t end) {
  return tlv("B80B", {id_record(id), tlv("B90B", u32(start)), tlv("BA0B", u32(end))});
}
// A nonzero byte means reversed: 0 gives direction 1, while 1 or 2 gives -1.
Bytes coedge(std::uint32_t edge_id, std::uint8_t reversed) {
  return tlv("A00F", cat({tlv("A10F", u32(edge_id)), tlv("A20F", u8(reversed))}));
}

// The model after one record's findings are applied, and the warnings they add.
struct Collected {
  RawParsed model;
  std::vector<std::string> warnings;
};

Collected collected(const TlvList& nodes) {
  RecordFindings found;
  DictionaryPool pool;
  // The false argument says that no page list is wanted, so page_node stays unset for tests that
  // use this helper.
  collect_record(nodes, false, found, pool);
  Collected out;
  // The findings are moved from here and must not be read afterwards.
  apply_findings(std::move(found), out.model, out.warnings);
  return out;
}

}  // namespace

TEST(EntityId, DirectChildrenFirstThenDepthFirst) {
  auto first_of = [](const Bytes& record) { return entity_id(tree(record)[0]); };
  EXPECT_EQ(first_of(tlv("C409", {id_record(5), embedded_id(6)})), 5);
  // Among direct children the first that holds an id wins, whether it is a DE05 or a DC05 with one
  // embedded. Swapping the two changes the answer from 5 to 6.
  EXPECT_EQ(first_of(tlv("C409", {embedded_id(6), id_record(5)})), 6);
  // An embedded length running past the payload is no id; the subtree is searched instead.
  Bytes bad_dc05 = tlv("DC05", cat({Bytes{0xDE, 0x05}, u32(9), Bytes{1, 2}}));
  // The embedded header claims 9 bytes and only 2 follow, so the DC05 gives nothing. The 9
  // returned is the id found inside D007, not that length.
  EXPECT_EQ(first_of(tlv("C409", {bad_dc05, tlv("D007", {id_record(9)})})), 9);
  EXPECT_EQ(first_of(tlv("C409", {tlv("C509", f64s({1, 2, 3}))})), std::nullopt);
  // Nine bytes cannot fit in a 64-bit id, and cutting them down could produce the id of another
  // entity, so this throws.
  EXPECT_THROW(first_of(tlv("C409", {tlv("DE05", Bytes(9, 1))})), std::overflow_error);
}

TEST(FindNode, DepthFirstPreOrder) {
  auto nodes = tree(cat(
      {tlv("F601", {tlv("D007", {tlv("D107", u8(1))}), tlv("D107", u8(2))}), tlv("D107", u8(3))}));
  // Children come before later siblings, so the D107 inside D007 is found ahead of the one next to
  // D007. The byte values 1, 2, 3 follow that order.
  const auto hit = find_node(nodes, 0xD107);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->data.copy(), Bytes{1});
  std::vector<TlvNode> all;
  // Unlike find_node, this goes on after the first match and visits all three.
  for_each_node(nodes, 0xD107, [&](const TlvNode& node) { all.push_back(node); });
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].data.copy(), Bytes{2});
  EXPECT_EQ(all[2].data.copy(), Bytes{3});
  EXPECT_FALSE(find_node(nodes, 0xFFFF));
}

TEST(CollectLayers, NamesIdsAndHiddenFlags) {
  // Without a flag the 8E3C record is left out altogether, which is not the same as writing a
  // zero: no hidden entry is made for that name.
  auto layer = [](const Bytes& id, std::string_view name, std::optional<std::uint8_t> flag) {
    std::vector<Bytes> children{tlv("DC05", id), tlv("8D3C", text(name))};
    if (flag) children.push_back(tlv("8E3C", u8(*flag)));
    return tlv_children("8C3C", children);
  };
  auto nodes = tree(tlv("F801", {tlv("993A", {layer(cat({tlv("DE05", u8(5))}), "Walls", 2),
                                              layer(Bytes{1, 2}, "Roof", 1),
                                              tlv("8C3C", {embedded_id(8), tlv("8E3C", u8(1))})}),
                                 tlv("993A", {layer(tlv("DE05", u8(5)), "Doors", std::nullopt)})}));
  const RawParsed model = collected(nodes).model;
  // The raw bytes 1, 2 are read low byte first and give 0x0201. Id 5 occurs in both lists and the
  // later name, Doors, replaces Walls. The record holding id 8 has no name and is dropped.
  EXPECT_EQ(model.layer_names, (std::map<std::int64_t, std::string>{{5, "Doors"}, {0x0201, "Roof"}}));
  // Hidden flags are kept by name, so Walls stays here although its id now belongs to Doors. Its
  // flag is 2 and counts as visible; Roof has 1 and is hidden.
  EXPECT_EQ(model.layer_hidden, (std::map<std::string, bool>{{"Walls", false}, {"Roof", true}}));
}

TEST(CollectMaterialIds, NamesById) {
  auto nodes =
      tree(tlv("F801", {tlv("C832", {embedded_id(3), tlv("CC32", text("Brick"))}),
                        tlv("C832", {tlv("CC32", text("no id"))}),
                        tlv("C832", {tlv("DC05", Bytes{7}), tlv("CC32", text("Glass"))})}));
  // An id may be an embedded DE05, as for 3, or the bare bytes of the DC05, as for 7. A name
  // without an id has nothing to be stored under and is skipped.
  EXPECT_EQ(collected(nodes).model.material_names,
            (std::map<std::int64_t, std::string>{{3, "Brick"}, {7, "Glass"}}));
  auto too_long = tree(tlv("C832", {tlv("DC05", Bytes(9, 1)), tlv("CC32", text("x"))}));
  // An oversized id is not reduced to a warning: the exception leaves the collector, unlike the
  // unreadable dictionaries tested further down.
  EXPECT_THROW(collected(too_long), std::overflow_error);
}

TEST(CollectDefinitions, FieldsFlagsAndNesting) {
  Bytes guid = guid_bytes("00112233445566778899AABBCCDDEEFF");
  auto nodes = tree(tlv(
      "7C15", {id_record(10), tlv("7D15", guid), tlv("7E15", text("First")),
               tlv("7E15", text("Chair")), tlv("8315", u8(2)),
               tlv("581B", cat({tlv("5D1B", u8(1)), tlv("5E1B", u8(1)), tlv("5D1B", u8(0))})),
               vertex(100, 1, 2, 3),
               tlv("7C15", {tlv("7D15", Bytes(15, 0)), tlv("7E15", text("Inner")), id_record(11)}),
               tlv("7C15", {tlv("7E15", text("No id")), tlv("7C15", {id_record(12)})})}));
  const std::map<std::int64_t, RawDefinition> definitions = collected(nodes).model.definitions;
  // Four 7C15 records give three entries, 10, 11 and 12. The one without an id of its own adds no
  // fourth, and the definition nested in it is still found.
  ASSERT_EQ(definitions.size(), 3u);
  const auto& chair = definitions.at(10);
  EXPECT_EQ(chair.guid, "00112233445566778899AABBCCDDEEFF");
  // When a field is repeated the last one wins: Chair over First, and for 5D1B the final 0 over
  // the earlier 1, so behaviour_flag_0 is false.
  EXPECT_EQ(chair.name, "Chair");
  EXPECT_TRUE(chair.is_image);
  EXPECT_FALSE(chair.behaviour_flag_0);
  EXPECT_TRUE(chair.behaviour_flag_1);
  // Vertex 100 belongs to the definition that directly holds it.
  EXPECT_EQ(chair.geometry.vertex_ids, (std::vector<std::int64_t>{100}));
  // The test never calls finish() here; the collecting path has already done so for each
  // definition's geometry.
  EXPECT_TRUE(chair.geometry.finished());
  // A guid of 15 bytes is one short and is left empty, while the rest of the definition is kept.
  EXPECT_EQ(definitions.at(11).guid, "");
  EXPECT_EQ(definitions.at(11).name, "Inner");
  EXPECT_EQ(definitions.count(12), 1u);
}

// One walk serves every collector: what one finds inside what another reads is still found.
TEST(CollectRecord, EachKindAtAnyDepthAndTheFirstPageListWhenAsked) {
  auto nodes = tree(tlv(
      "F801", {tlv("7C15", {id_record(10), tlv("8813", {tlv("0702", u8(1))}),
                            tlv("993A", {tlv("8C3C", {embedded_id(4), tlv("8D3C", text("Walls"))})}),
                            tlv("7C15", {id_record(11), tlv("C832", {embedded_id(3),
                                                                      tlv("CC32", text("Brick"))})})}),
               tlv("0702", u8(2))}));
  const RawParsed model = collected(nodes).model;
  // The layer sits inside definition 10 and the material inside the nested 11, so a walk that
  // treated a definition as closed would miss both.
  EXPECT_EQ(model.definitions.size(), 2u);
  EXPECT_EQ(model.layer_names, (std::map<std::int64_t, std::string>{{4, "Walls"}}));
  EXPECT_EQ(model.material_names, (std::map<std::int64_t, std::string>{{3, "Brick"}}));

  for (const bool asked : {false, true}) {
    RecordFindings found;
    DictionaryPool pool;
    collect_record(nodes, asked, found, pool);
    ASSERT_EQ(found.page_node.has_value(), asked);
    if (asked) {
      // The page list inside the definition comes first in the walk, ahead of the one holding 2 at
      // the outer level.
      EXPECT_EQ(found.page_node->data.copy(), Bytes{1});
    }
  }
  RecordFindings page_itself;
  DictionaryPool pool;
  collect_record(tree(tlv("0702", u8(5))), true, page_itself, pool);
  ASSERT_TRUE(page_itself.page_node);
  // The record passed in can itself be the page list; the search is not limited to its
  // descendants.
  EXPECT_EQ(page_itself.page_node->offset, 0u);
}

// A DC05 payload as real files write it: the id, then DD05 > B136 > B236 holding one B336 per
// dictionary (its name in B436, its entries in B536).
Bytes dictionaries(const std::vector<std::pair<std::string, Bytes>>& named) {
  std::vector<Bytes> each;
  for (const auto& [name, entries] : named) {
    // The B036 and B736 records add nothing to the expected dictionaries; the reader has to pass
    // over them.
    each.push_back(tlv("B336", {tlv("B036"), tlv("B436", text(name)), tlv("B536", entries),
                                tlv("B736", u32(0))}));
  }
  return tlv("DC05", cat({tlv("DE05", u32(1)),
                          tlv("DD05", {tlv("B136", {tlv_children("B236", each)})})}));
}

Bytes entry(std::string_view key, const Bytes& value) {
  // The key must come first, since a value is stored under the key read before it. The caller
  // passes only the content of the A438.
  return cat({tlv("B636", text(key)), tlv("A438", value)});
}

TEST(CollectDefinitions, DescriptionAndOwnDictionaries) {
  using K = AttributeKind;
  const Bytes classified = entry("IFC 2x3", tlv("AD38", text("IfcDoor")));
  const Bytes on = entry("on", tlv("AA38", u8(1)));
  // The dictionaries of the entities inside a definition are theirs, not the definition's.
  const Bytes instance = tlv("6419", {tlv("D007", {dictionaries({{"on_instance", on}})})});
  const Bytes face = tlv("AC0D", {id_record(7), tlv("D007", {dictionaries({{"on_face", on}})})});
  auto nodes = tree(cat({
      tlv("7C15", {id_record(10), tlv("7E15", text("Door")), tlv("7F15", text("A red door")),
                   tlv("8813", {tlv("D007", {tlv("D307", u8(0)),
                                             dictionaries({{"AppliedSchemaTypes", classified},
                                                           {"dynamic_attributes", on}})}),
                                tlv("8C13", {instance}), tlv("8B13", {face})})}),
      tlv("7C15", {id_record(11), tlv("7F15"), tlv("8813", {tlv("8C13", {instance})})}),
  }));
  // The binding holds the returned result itself, so the reference to definitions below stays
  // valid to the end of the test.
  const auto [model, warnings] = collected(nodes);
  const std::map<std::int64_t, RawDefinition>& definitions = model.definitions;
  EXPECT_TRUE(warnings.empty());
  const RawDefinition& door = definitions.at(10);
  EXPECT_EQ(door.description, "A red door");
  EXPECT_EQ(door.attribute_dictionaries,
            (AttributeDictionaries{{"AppliedSchemaTypes", {{"IFC 2x3", {K::Text, "IfcDoor"}}}},
                                   {"dynamic_attributes", {{"on", {K::Boolean, "1"}}}}}));
  // Leaving the instance's dictionary out must not drop the instance itself.
  EXPECT_EQ(door.geometry.instances.size(), 1u);
  // A 7F15 record with no payload reads as an empty description.
  EXPECT_EQ(definitions.at(11).description, "");
  // Definition 11 has no dictionaries but contains an instance that does, so an empty result shows
  // that nothing leaked upwards.
  EXPECT_TRUE(definitions.at(11).attribute_dictionaries.empty());
}

TEST(CollectDefinitions, UnreadableDictionariesAreSkippedWithAWarning) {
  Bytes deep = tlv("B436", text("x"));
  // Wraps the name in 1100 containers, enough to pass the nesting limit of the dictionary walker.
  for (int k = 0; k < 1100; ++k) deep = tlv("B136", deep);
  auto nodes = tree(tlv("7C15", {id_record(10), tlv("7E15", text("Door")),
                                 tlv("8813", {tlv("D007", {tlv("DC05", deep)})})}));
  const auto [model, warnings] = collected(nodes);
  const std::map<std::int64_t, RawDefinition>& definitions = model.definitions;
  ASSERT_EQ(definitions.count(10), 1u);
  // Only the dictionaries are lost. The definition keeps its id and name, and the failure comes
  // back as a single warning.
  EXPECT_EQ(definitions.at(10).name, "Door");
  EXPECT_TRUE(definitions.at(10).attribute_dictionaries.empty());
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "definition dictionaries at 0x0 skipped: attribute records nested too "
                          "deeply"}));
}

TEST(CollectGeometry, VerticesAndEdges) {
  auto nodes = tree(cat({
      vertex(1, 1, 2, 3),
      tlv("C409", {id_record(2), tlv("C509", f64s({1, 2, 3}))}),
      tlv("C409", {id_record(3), tlv("C509", Bytes(23, 0))}),
      tlv("C409", {id_record(4), tlv("C509", cat({f64s({4, 5, 6}), f64(7)}))}),
      tlv("C409", {tlv("C509", f64s({1, 1, 1}))}),
      tlv("8913", {tlv("AA00", {}), tlv("9013", {vertex(5, 9, 9, 9)})}),
      edge(20, 1, 2),
      edge(20, 2, 4),
      tlv("B80B", {id_record(21), tlv("B90B", Bytes{}), tlv("D007", {tlv("D307", u8(0))}),
                   tlv("D007", {tlv("D307", u8(6)), tlv("D307", Bytes{})})}),
  }));
  GeometryStore g;
  DictionaryPool pool;
  collect_geometry(nodes, g, pool);
  g.finish();
  // Vertex 3 has 23 bytes instead of 24 and is dropped, as is the one without an id. Vertex 4 has
  // eight bytes too many, which are ignored. Vertex 2 lies on the same point as 1 but stays
  // separate, and 5 is found inside nested records.
  EXPECT_EQ(g.vertex_ids, (std::vector<std::int64_t>{1, 2, 4, 5}));
  EXPECT_EQ(g.positions[2], (Point3{4, 5, 6}));
  EXPECT_EQ(g.positions[3], (Point3{9, 9, 9}));
  EXPECT_EQ(g.edge_ids, (std::vector<std::int64_t>{20, 21}));
  // The later edge 20 replaces the earlier; both ends are vertex indices.
  EXPECT_EQ(g.edges[0].start, 1u);
  // The second edge 20 runs from vertex 2 to vertex 4. In the list 1, 2, 4, 5 these stand at
  // positions 1 and 2, so the end is 2 and not 4.
  EXPECT_EQ(g.edges[0].end, 2u);
  EXPECT_EQ(g.edges[0].flags, 0);
  // Edge 21 has an empty start record and no end record. Both give kNoIndex, and the edge is still
  // kept.
  EXPECT_EQ(g.edges[1].start, kNoIndex);
  EXPECT_EQ(g.edges[1].end, kNoIndex);
  // The flags go from 0 to 6 as later D307 records are read; the empty one at the end does not
  // reset them.
  EXPECT_EQ(g.edges[1].flags, 6);
}

TEST(CollectGeometry, FacesWithLoopsMaterialsAndMappings) {
  Bytes matrix = f64s({1, 0, 0, 0, 1, 0, 0, 0, 1});
  Bytes mapping =
      cat({tlv("DE05", u32(1)),
           tlv("DD05",
               {tlv("B136",
                    {tlv("B236",
                         {tlv("1027", {tlv("1127", {tlv("1327", {tlv("1527", matrix)})})})})})})});
  Bytes loops =
      tlv("AE0D", {tlv("9411", {coedge(20, 0), coedge(21, 2), tlv("A00F", tlv("A10F", u32(22)))}),
                   tlv("9411", {tlv("A00F", tlv("A20F", u8(0)))}),
                   tlv("9411", {tlv("9511", {coedge(23, 1)})})});
  auto nodes = tree(cat({
      tlv("AC0D", {id_record(7), tlv("AD0D", f64s({0, 1, 0})), loops,
                   tlv("D007", {tlv("D107", u8(3)), tlv("DC05", mapping), tlv("D307", u8(3))}),
                   tlv("AF0D", u8(4)), tlv("AF0D", u8(5))}),
      // The second DC05 lacks B236: both mappings go again.
      tlv("AC0D", {id_record(8), tlv("D007", {tlv("DC05", mapping),
                                              tlv("DC05", tlv("DD05", {tlv("B136", {})}))})}),
      tlv("AC0D", {id_record(9), tlv("AD0D", f64s({1, 0}))}),
  }));
  GeometryStore g;
  DictionaryPool pool;
  collect_geometry(nodes, g, pool);
  g.finish();
  ASSERT_EQ(g.face_ids, (std::vector<std::int64_t>{7, 8, 9}));
  const RawFace face = g.face_record(0);
  EXPECT_EQ(face.normal, (Point3{0, 1, 0}));
  // The middle loop has a coedge without an edge id, so nothing is left of it and the loop is
  // dropped. What was the third loop is now loops[1].
  ASSERT_EQ(face.loops.size(), 2u);
  // The coedge for edge 22 has no direction byte and is left out, leaving 20 and 21.
  ASSERT_EQ(face.loops[0].size(), 2u);
  EXPECT_EQ(face.loops[0][0].edge_id, 20);
  EXPECT_EQ(face.loops[0][0].direction, 1);
  EXPECT_EQ(face.loops[0][1].direction, -1);
  // This coedge is wrapped in a 9511 record and has to be found one level deeper.
  EXPECT_EQ(face.loops[1][0].edge_id, 23);
  EXPECT_EQ(face.front_material, 3);
  // Two AF0D records give 4 and then 5, and the last one counts.
  EXPECT_EQ(face.back_material, 5);
  EXPECT_TRUE(face.draw_flag);
  ASSERT_TRUE(face.front_uv);
  EXPECT_EQ((*face.front_uv)[4], 1);
  // The mapping contains a 1127 but no 1227, so only the front side is present.
  EXPECT_FALSE(face.back_uv);
  EXPECT_EQ(g.faces[1].mappings, kNoIndex);
  // Face 7 owns the one stored mapping. Face 8 read the same data but lost it to its second DC05,
  // and nothing may remain in the store for it.
  EXPECT_EQ(g.mappings.size(), 1u);
  // Two doubles are too short for a normal, so the face gets the default (0, 0, 1) and is kept
  // even without loops.
  EXPECT_EQ(g.faces[2].normal, (Point3{0, 0, 1}));
  EXPECT_EQ(g.faces[2].loop_count, 0u);
}

TEST(CollectGeometry, Instances) {
  Bytes transform = f64s({1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30, 1});
  Bytes attributes =
      cat({tlv("DE05", u32(40)),
           tlv("DD05",
               {tlv("B436", text("dynamic_attributes")),
                tlv("B536", {tlv("B636", text("lenx")), tlv("A438", {tlv("A738", i32(3))})}),
                tlv("B436", text("SU_InstanceSet")), tlv("B536", {}), tlv("B436", text("custom")),
                tlv("B536", {tlv("B636", text("k")), tlv("A438", {tlv("AD38", text("v"))})})})});
  Bytes instance = tlv(
      "6419", {tlv("6819", guid_bytes("0123456789ABCDEF0123456789ABCDEF")), tlv("6719", u32(10)),
               tlv("6519", text("Leg")), tlv("6619", cat({transform, f64(99)})),
               tlv("D007", {tlv("D107", u8(4)), tlv("D207", Bytes{0xFF, 0xFF}),
                            tlv("DC05", attributes), tlv("D307", u8(1))})});
  Bytes bare_instance = tlv("6419", {tlv("6819", Bytes(15, 1)), tlv("6619", f64s({1, 2}))});
  const auto nodes = tree(cat({tlv("4C1D", {instance}), bare_instance}));
  {
    GeometryStore g;
    DictionaryPool pool;
    collect_geometry(nodes, g, pool);
    // One instance lies inside a 4C1D record and the other at the top level; both are collected in
    // the order they appear.
    ASSERT_EQ(g.instances.size(), 2u);
    const RawInstance& leg = g.instances[0];
    EXPECT_EQ(guid_text(leg), "0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(leg.definition_id, 10);
    EXPECT_EQ(leg.name, "Leg");
    // The record holds 14 doubles. The first 13 form the transform and the trailing 99 is ignored.
    ASSERT_EQ(leg.transform.size(), 13u);
    EXPECT_EQ(leg.transform[9], 10);
    EXPECT_EQ(leg.material_id, 4);
    // Two bytes of FF are read as unsigned, giving 65535 and not -1.
    EXPECT_EQ(leg.layer_id, 65535);
    EXPECT_TRUE(leg.draw_flag);
    EXPECT_EQ(dynamic_attributes(leg), (AttributeDictionary{{"lenx", {AttributeKind::Integer, "3"}}}));
    // Of the three dictionaries in the record only custom is listed here. dynamic_attributes is
    // reached through its own accessor, and SU_InstanceSet does not appear.
    ASSERT_EQ(attribute_dictionaries(leg).size(), 1u);
    EXPECT_EQ(attribute_dictionaries(leg).at("custom").at("k"), "v");

    const RawInstance& bare = g.instances[1];
    // The 15-byte guid and the two-value transform are both too short and stay unset, yet the
    // instance itself is not discarded.
    EXPECT_FALSE(bare.guid);
    EXPECT_TRUE(bare.transform.empty());
    EXPECT_EQ(bare.definition_id, std::nullopt);
    EXPECT_FALSE(bare.draw_flag);
  }
}
