/*
 * Builds the bytes of one small model for property tests by nesting tag-length-value records from
 * the inside out. Small helpers wrap ids, dictionary entries and geometry; door_definition and
 * placement combine them, and properties_skp joins the results into model.dat and lets SkpFixture
 * add the header and ZIP. Records refer to each other by numeric id, not by position, so an id
 * must match wherever it is repeated.
 */
#include "support/properties_skp.hpp"

#include <string>
#include <utility>
#include <vector>

namespace testing_support {
namespace {

Bytes id_of(std::uint32_t id) { return tlv("DE05", u32(id)); }

// The value must already be a typed record, since its inner tag carries the kind: A738 wraps an
// i32, A938 an f64, AD38 a text.
Bytes entry(std::string_view key, const Bytes& value) {
  return cat({tlv("B636", text(key)), tlv("A438", value)});
}

// The drawing record of an entity: its id and its named dictionaries.
Bytes drawing(std::uint32_t id, const std::vector<std::pair<std::string, Bytes>>& dictionaries) {
  std::vector<Bytes> each;
  for (const auto& [name, entries] : dictionaries) {
    each.push_back(tlv("B336", {tlv("B036"), tlv("B436", text(name)), tlv("B536", entries),
                                tlv("B736", u32(0))}));
  }
  // Without dictionaries the DD05 branch is left out altogether rather than written empty.
  if (each.empty()) return tlv("DC05", {id_of(id)});
  return tlv("DC05", cat({id_of(id), tlv("DD05", {tlv("B136", {tlv_children("B236", each)})})}));
}

// Ids share one number range and must stay distinct: 1 layer, 2 model root, 7 material, 10-13
// vertices, 20-23 edges, 30 face, 40-41 placements, 500 definition.
constexpr std::uint32_t kDoor = 500;
constexpr std::uint32_t kOak = 7;

// A unit square in the XZ plane: four corners, four edges, one face.
Bytes door_definition() {
  // Listed in order round the outline, 1 wide along x and 2 high along z; the edges rely on this
  // order.
  const double corners[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 2}, {0, 0, 2}};
  std::vector<Bytes> vertices, edges, uses;
  for (std::uint32_t k = 0; k < 4; ++k) {
    vertices.push_back(tlv("C409", {tlv("DC05", {id_of(10 + k)}),
                                    tlv("C509", f64s({corners[k][0], corners[k][1], corners[k][2]}))}));
    // The modulo closes the outline: edge 23 (k = 3) runs from vertex 13 back to vertex 10.
    edges.push_back(tlv("B80B", {tlv("DC05", {id_of(20 + k)}), tlv("B90B", u32(10 + k)),
                                 tlv("BA0B", u32(10 + (k + 1) % 4)), tlv("D007", {tlv("D307", u8(0))})}));
    uses.push_back(tlv("A00F", cat({tlv("A10F", u32(20 + k)), tlv("A20F", u8(0))})));
  }
  // The four doubles fit a plane equation: each corner has y = 0, so 0x - 1y + 0z + 0 = 0.
  const Bytes face = tlv("AC0D", {tlv("D007", {tlv("DC05", {id_of(30)})}),
                                  tlv("AD0D", f64s({0, -1, 0, 0})),
                                  tlv("AE0D", {tlv("9411", {tlv_children("9511", uses)})})});
  const Bytes own = drawing(kDoor, {{"AppliedSchemaTypes", entry("IFC 2x3", tlv("AD38", text("IfcDoor")))},
                                    {"dynamic_attributes", entry("frame", tlv("AD38", text("steel")))}});
  return tlv("7C15", {tlv("8813", {tlv("D007", {own}), tlv_children("8913", vertices),
                                   tlv_children("8A13", edges), tlv("8B13", {face})}),
                      tlv("7D15", Bytes(16, 0x11)), tlv("7E15", text("Door")),
                      tlv("7F15", text("A plain door"))});
}

Bytes placement(std::uint32_t id, std::string_view name, double x, std::uint8_t guid,
                const std::vector<std::pair<std::string, Bytes>>& dictionaries, std::uint32_t paint) {
  std::vector<Bytes> draw{drawing(id, dictionaries), tlv("D207", u8(1))};
  // A paint of 0 means unpainted and writes no D107 record, so 0 can't serve as a material id
  // here.
  if (paint) draw.push_back(tlv("D107", u32(paint)));
  // Thirteen doubles: an identity 3x3 block, the translation (x, 0, 0) and a final 1. With x = 3
  // the second door stands clear of the first, which is 1 wide.
  return tlv("6419", {tlv_children("D007", draw), tlv("6519", text(name)),
                      tlv("6619", f64s({1, 0, 0, 0, 1, 0, 0, 0, 1, x, 0, 0, 1})),
                      tlv("6719", u32(kDoor)), tlv("6819", Bytes(16, guid))});
}

}  // namespace

Bytes properties_skp() {
  // The list under AE38 holds bare A438 values without keys, one integer and one text.
  const Bytes kinds = cat({entry("width", tlv("A738", i32(90))), entry("lenx", tlv("A938", f64(35.43))),
                           entry("maker", tlv("AD38", text("Oak & Sons"))), entry("opens", tlv("AA38", u8(1))),
                           entry("hinges", tlv("AE38", {tlv("A438", {tlv("A738", i32(1))}),
                                                        tlv("A438", {tlv("AD38", text("left"))})}))});
  const Bytes front = placement(40, "Front door", 0, 0xA1, {{"dynamic_attributes", kinds}}, kOak);
  const Bytes back = placement(41, "Back door", 3, 0xA2, {}, 0);
  const Bytes layers =
      tlv("993A", {tlv("8C3C", {tlv("DC05", {id_of(1)}), tlv("8D3C", text("Layer0")), tlv("8E3C", u8(0))})});
  // The id must equal the paint given to the front door, and the name matches the one in the XML
  // entry added below.
  const Bytes materials = tlv("C832", {tlv("DC05", {id_of(kOak)}), tlv("CC32", text("Oak"))});
  const Bytes model_properties =
      tlv("0902", {tlv("B136", {tlv("B236", {tlv("B336", {tlv("B436", text("ModelProperties")),
                                                          tlv("B536", cat({entry("Description", tlv("AD38", text("Two doors"))),
                                                                           entry("Name", tlv("AD38", text("Door test")))}))})})})});
  const Bytes geo = drawing(2, {{"GeoReference", entry("Latitude", tlv("A938", f64(52.5)))}});
  SkpFixture f;
  f.model = tlv("F401", {model_properties, tlv("F801", {layers, materials}),
                         tlv("F901", {tlv("7017", {tlv("7117", {door_definition()})})}),
                         tlv("F601", {tlv("8813", {tlv("D007", {geo}), tlv("4C1D", {front, back})})})});
  f.add("materials/Oak/material.xml", "<material name='Oak' colorRed='150' colorGreen='100' colorBlue='50'>");
  return f.build();
}

}  // namespace testing_support
