/*
 * Builds small binary records by hand and checks what the page, camera and dimension readers take
 * from them. The helpers nest tagged records from the inside out, so a test can leave out, repeat
 * or shorten one item and see whether the reader drops the entry, falls back to a default or
 * throws. Dimensions take two steps: the scanners fill maps of vertex positions and instance
 * transforms keyed by hex id, and parse_dimensions looks its ends up in those maps. The camera
 * test goes further, through a whole zipped file to the scene and the metadata JSON.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "quorvel/api/entry_points.hpp"
#include "quorvel/api/full_parse.hpp"
#include "quorvel/export/fragments_writer.hpp"
#include "quorvel/modern/dimensions.hpp"
#include "quorvel/modern/pages.hpp"
#include "quorvel/scene/instanced_scene.hpp"
#include "modern/tlv_tree.hpp"
#include "support/document_reading.hpp"
#include "support/json_reader.hpp"
#include "support/skp_fixture.hpp"

using namespace quorvel;
using namespace testing_support;

namespace {

// A 0702 leaf over its own payload bytes.
struct PageRecord {
  // The view is taken from the member after the move; a view of the parameter would not see the
  // bytes and would dangle once the constructor returns.
  explicit PageRecord(Bytes payload) : bytes(std::move(payload)) {
    node.tag = 0x0702;
    node.data = ByteView(bytes);
  }
  // A copied node would still view the bytes of the record it was copied from.
  PageRecord(const PageRecord&) = delete;
  PageRecord& operator=(const PageRecord&) = delete;
  Bytes bytes;
  TlvNode node;
};

// Items are joined in the order given and may repeat a tag, which lets a test put a bad eye before
// a good one.
Bytes camera(std::initializer_list<Bytes> items) {
  return tlv_int(29002, {tlv_int(13500, cat(items))});
}

Bytes page(std::string_view name, std::initializer_list<Bytes> camera_items,
           const Bytes& layers = {}) {
  return tlv_int(29000, {tlv_int(28500, {tlv_int(28501, text(name))}), camera(camera_items),
                         tlv_int(29008, layers)});
}

Bytes pages_payload(std::initializer_list<Bytes> pages) {
  return tlv_int(28000, {tlv_int(28001, cat(pages))});
}

// TlvTree can be neither copied nor moved, so it is returned as a temporary that is built directly
// in the caller's variable.
TlvTree tree(Bytes bytes) { return TlvTree(std::move(bytes)); }

// tlv_items_int with the payloads copied out, so that the bytes may be a temporary.
std::vector<std::pair<std::uint16_t, Bytes>> int_items(const Bytes& bytes) {
  std::vector<std::pair<std::uint16_t, Bytes>> items;
  // The bytes are bound to a named reference, so the payload views stay valid through the loop;
  // each is copied before the caller's temporary goes away.
  for (const auto& [tag, payload] : tlv_items_int(ByteView(bytes)))
    items.emplace_back(tag, payload.copy());
  return items;
}

Bytes id_record(std::uint8_t id) { return tlv("DE05", u8(id)); }

Bytes vertex_record(std::uint8_t id, double x, double y, double z) {
  return tlv("C409", {tlv("DC05", id_record(id)), tlv("C509", f64s({x, y, z}))});
}

// The thirteen doubles are a 3x3 identity, the translation at indices 9 to 11 and a final 1, so tx
// is element 9. Inner records follow as siblings of the transform, which makes an instance passed
// there a nested one.
Bytes instance_record(std::uint8_t id, double tx, std::initializer_list<Bytes> inner = {}) {
  std::vector<Bytes> children{tlv("D007", {tlv("DC05", id_record(id))}),
                              tlv("6619", f64s({1, 0, 0, 0, 1, 0, 0, 0, 1, tx, 0, 0, 1}))};
  children.insert(children.end(), inner.begin(), inner.end());
  return tlv_children("6419", children);
}

Bytes direct_end(double x, double y, double z) {
  return tlv_int(21000, {tlv_int(21001, u32(1)), tlv_int(21002, f64s({x, y, z}))});
}

// The instance bytes are written as given, with their leading count byte: {1, 0x0A} is one id
// byte, 0A.
Bytes vertex_end(std::uint8_t vertex, std::optional<Bytes> instance = std::nullopt) {
  Bytes reference = tlv_int(21501, Bytes{vertex});
  if (instance) reference = cat({reference, tlv_int(21502, *instance)});
  return tlv_int(21000, {tlv_int(21003, {tlv_int(21500, reference)})});
}

// 23504 gets two doubles, one short of a point, so a dimension built here is expected to have no
// point_b while 23503 fills point_a.
Bytes dimension(const Bytes& start, const Bytes& end, double value = 0) {
  return tlv("CC5B",
             cat({tlv_int(23501, start), tlv_int(23502, end), tlv_int(23503, f64s({1, 1, 1})),
                  tlv_int(23504, f64s({1, 2})), tlv_int(23506, f64(value))}));
}

}  // namespace

TEST(TlvItemsInt, AllOrNothing) {
  EXPECT_TRUE(tlv_items_int({}).empty());
  auto two = int_items(cat({tlv_int(5, u8(1)), tlv_int(6)}));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].first, 5);
  EXPECT_EQ(two[0].second, Bytes{1});
  EXPECT_EQ(two[1].first, 6);
  // Each of these three starts with a good item that must be discarded too: here one stray byte
  // follows it, next an item with tag zero.
  EXPECT_TRUE(int_items(cat({tlv_int(5, u8(1)), Bytes{0}})).empty());
  EXPECT_TRUE(int_items(cat({tlv_int(5, u8(1)), tlv_int(0)})).empty());
  // The length says two bytes but one is left.
  EXPECT_TRUE(int_items(cat({u16(5), u32(2), u8(1)})).empty());
}

TEST(ScenePages, CameraLayersAndDrops) {
  Bytes eye = f64s({1, 2, 3}), target = f64s({4, 5, 6}), up = f64s({0, 0, 1});
  auto pages = parse_pages(std::nullopt);
  EXPECT_TRUE(pages.empty());

  // Two of these five pages are dropped: the one without a target, and the one whose first eye has
  // two doubles, since the good eye after it does not take its place.
  const Bytes listed = pages_payload({
      page("Front",
           {tlv_int(13501, eye), tlv_int(13502, target), tlv_int(13503, up),
            tlv_int(13508, f64(50)), tlv_int(13506, u8(0)), tlv_int(13507, f64(12))},
           Bytes{1, 5, 2, 0x34, 0x12, 0, 7}),
      page("No target", {tlv_int(13501, eye)}),
      page("Short eye first",
           {tlv_int(13501, f64s({1, 2})), tlv_int(13501, eye), tlv_int(13502, target)}),
      page("Defaults", {tlv_int(13501, eye), tlv_int(13502, target), tlv_int(13508, u32(1)),
                        tlv_int(13506, u8(1))}),
      cat({page("Trailing byte", {tlv_int(13501, eye), tlv_int(13502, target)})}),
  });
  // A 29000 entry with one stray byte gives no page at all.
  Bytes stray = tlv_int(29000, cat({tlv_int(28500, {}), u8(0)}));
  // The payload holds two 28000 lists one after the other; the second contributes nothing.
  const PageRecord record(cat({listed, pages_payload({stray})}));
  pages = parse_pages(record.node);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].name, "Front");
  EXPECT_EQ(pages[0].eye, (Point3{1, 2, 3}));
  EXPECT_EQ(pages[0].up, (Point3{0, 0, 1}));
  EXPECT_EQ(pages[0].fov, 50);
  EXPECT_TRUE(pages[0].orthographic);
  EXPECT_EQ(pages[0].ortho_height, 12);
  // Each id is a length byte and that many little-endian bytes: 1, 5 gives 5, and 2, 0x34, 0x12
  // gives 0x1234. The closing 0 and 7 add no id.
  EXPECT_EQ(pages[0].layer_ids, (std::vector<std::int64_t>{5, 0x1234}));
  EXPECT_EQ(pages[1].name, "Defaults");
  // The item is present but holds a four-byte integer instead of a double, so the default stands.
  EXPECT_EQ(pages[1].fov, 35);
  EXPECT_FALSE(pages[1].orthographic);
  EXPECT_FALSE(pages[1].up);
  EXPECT_EQ(pages[2].name, "Trailing byte");

  // A nine-byte id needs 72 bits. It throws, where a damaged camera only costs its own page.
  const PageRecord wide(pages_payload(
      {page("Wide", {tlv_int(13501, eye), tlv_int(13502, target)}, cat({u8(9), Bytes(9, 1)}))}));
  EXPECT_THROW(parse_pages(wide.node), std::overflow_error);
}

// The model's own camera, the view it was saved in, is the camera item of its top-level view
// record, read as a page's; it reaches the scene and the document's metadata as a view in metres
// with Y up, before the pages.
TEST(ModelCamera, FromTheViewRecordToTheDocument) {
  const Bytes eye = f64s({100, 0, 0}), target = f64s({0, 0, 0}), up = f64s({0, 0, 1});
  auto camera_record = [](std::initializer_list<Bytes> items) { return tlv_int(13500, cat(items)); };
  const Bytes whole = camera_record({tlv_int(13501, eye), tlv_int(13502, target), tlv_int(13503, up),
                                     tlv_int(13506, u8(0)), tlv_int(13508, f64(30)), tlv_int(13507, f64(50))});
  const auto camera = parse_model_camera(ByteView(whole));
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->eye, (Point3{100, 0, 0}));
  EXPECT_EQ(camera->up, (Point3{0, 0, 1}));
  EXPECT_TRUE(camera->orthographic);
  EXPECT_EQ(camera->fov, 30);
  EXPECT_EQ(camera->ortho_height, 50);
  // In turn: no target, a different outer tag, a byte left over after the record, and no bytes at
  // all.
  for (const Bytes& bad : {camera_record({tlv_int(13501, eye)}), tlv_int(13400, {tlv_int(13501, eye)}),
                           cat({whole, u8(1)}), Bytes{}}) {
    EXPECT_FALSE(parse_model_camera(ByteView(bad)));
  }

  const Bytes file = cat({skp_header("{21.0.339}"),
                          make_zip({{"model.dat", cat({empty_model(), tlv("FA01", whole)}), false}})});
  EXPECT_EQ(full_parse(file, {}).camera->eye, (Point3{100, 0, 0}));
  const InstancedScene scene = build_instanced_scene(file, {});
  ASSERT_EQ(scene.views.size(), 1u);
  const SceneView& view = scene.views[0];
  EXPECT_TRUE(view.own);
  // Inches become metres, 100 * 0.0254 = 2.54, and the Z axis becomes Y, so up (0, 0, 1) reads (0,
  // 1, 0) below. The height follows the same scale: 50 * 0.0254 = 1.27.
  EXPECT_EQ(view.eye, (std::array<double, 3>{2.54, 0, 0}));
  EXPECT_EQ(view.up, (std::array<double, 3>{0, 1, 0}));
  EXPECT_DOUBLE_EQ(view.height, 1.27);
  const Json views = parse_json(read_document(to_fragments(scene, true)).metadata)["views"];
  ASSERT_EQ(views.items.size(), 1u);
  EXPECT_TRUE(views.items[0]["own"].boolean);
  EXPECT_TRUE(views.items[0]["orthographic"].boolean);
  EXPECT_DOUBLE_EQ(views.items[0]["eye"].items[0].number, 2.54);
}

TEST(Dimensions, ScannersFillBothMaps) {
  auto nodes =
      tree(tlv("F601", {vertex_record(1, 1, 2, 3),
                        tlv("C409", {tlv("DC05", id_record(2)), tlv("C509", Bytes(32, 0))}),
                        instance_record(10, 100, {instance_record(11, 5)}),
                        tlv("6419", {tlv("6619", Bytes(104, 0))})}));
  VertexPositions positions;
  scan_vertex_positions(nodes[0], positions);
  // Vertex 2 is left out because its position has 32 bytes, not the 24 of three doubles.
  EXPECT_EQ(positions, (VertexPositions{{"01", {1, 2, 3}}}));
  InstanceTransforms transforms;
  scan_instance_transforms(nodes[0], transforms);
  // The third instance record has a full-sized transform of 104 bytes but no id to file it under.
  ASSERT_EQ(transforms.size(), 2u);
  EXPECT_EQ(transforms.at("0A")[9], 100);
  EXPECT_EQ(transforms.at("0B")[9], 105);  // the container's placement composed with its own
}

TEST(Dimensions, EndsResolvedFromPointsVerticesAndInstances) {
  VertexPositions positions{{"01", {1, 2, 3}}};
  InstanceTransforms transforms{{"0A", {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 0, 0, 1}}, {"0B", {}}};
  Bytes model = cat({
      tlv("F601", {vertex_record(1, 1, 2, 3)}),
      dimension(direct_end(0, 0, 0), direct_end(4, 5, 6), 7.5),
      dimension(vertex_end(1), vertex_end(1, Bytes{1, 0x0A})),
      dimension(vertex_end(1, Bytes{2, 0x0A}), vertex_end(1, Bytes{1, 0x0B})),
      dimension(direct_end(0, 0, 0), vertex_end(9)),
      Bytes{0xCC, 0x5B, 10, 0, 0, 0},
      Bytes{0xCC, 0x5B, 0xFF, 0xFF, 0xFF, 0xFF},
  });
  auto dimensions = parse_dimensions(ByteView(model), positions, transforms);
  // The fourth dimension is dropped because vertex 9 has no position. The last two headers claim
  // more than remains: the first asks for 10 bytes with 6 left.
  ASSERT_EQ(dimensions.size(), 3u);
  EXPECT_EQ(dimensions[0].start, (Point3{0, 0, 0}));
  EXPECT_EQ(dimensions[0].end, (Point3{4, 5, 6}));
  EXPECT_EQ(dimensions[0].value, 7.5);
  EXPECT_EQ(dimensions[0].point_a, (Point3{1, 1, 1}));
  EXPECT_FALSE(dimensions[0].point_b);
  EXPECT_EQ(dimensions[0].text, "");
  EXPECT_EQ(dimensions[1].start, (Point3{1, 2, 3}));
  // Vertex 1 at (1, 2, 3) moved by the 10 along x of instance 0A.
  EXPECT_EQ(dimensions[1].end, (Point3{11, 2, 3}));
  // A count byte equal to the payload size, and an empty transform: the vertex as stored.
  EXPECT_EQ(dimensions[2].start, (Point3{1, 2, 3}));
  EXPECT_EQ(dimensions[2].end, (Point3{1, 2, 3}));
}

TEST(Dimensions, HostileChainsStayLinear) {
  // Every small record hides a dimension header whose payload is the rest of the chain: without
  // a bound each hit would walk the whole remainder.
  Bytes model;
  const std::size_t count = 200000;
  model.reserve(count * 12);
  for (std::size_t i = 0; i < count; ++i) {
    // A record is 12 bytes, and its hidden header fills the last six, so the claimed payload
    // starts at the next record and ends exactly with the model. The length therefore fits and
    // cannot be rejected as overrunning. With 200000 records, unbounded walks would add up to
    // about 20 billion record visits.
    std::uint32_t rest = static_cast<std::uint32_t>((count - i - 1) * 12);
    auto record = cat({tlv("AAAA", cat({Bytes{0xCC, 0x5B}, u32(rest)}))});
    model.insert(model.end(), record.begin(), record.end());
  }
  auto dimensions = parse_dimensions(ByteView(model), {{"01", {0, 0, 0}}}, {});
  EXPECT_TRUE(dimensions.empty());
}
