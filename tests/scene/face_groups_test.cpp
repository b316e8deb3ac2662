#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "quorvel/scene/face_groups.hpp"
#include "quorvel/scene/face_prefetch.hpp"
#include "quorvel/scene/image_mime.hpp"
#include "quorvel/scene/materials.hpp"
#include "quorvel/scene/scene_resources.hpp"
#include "support/png_writer.hpp"

using namespace quorvel;

namespace {

// A definition's geometry built face by face from vertex-id loops; faces stay editable until
// store() turns them into a finished store.
struct Geometry {
  std::map<std::int64_t, Point3> vertices;
  std::map<std::int64_t, EdgeEnds> edges;
  std::map<std::int64_t, RawFace> faces;
  std::int64_t next_edge = 1000;

  void vertex(std::int64_t id, double x, double y, double z) { vertices[id] = {x, y, z}; }

  RawFace& face(std::int64_t id, const std::vector<std::vector<std::int64_t>>& loops,
                Point3 normal = {0, 0, 1}) {
    RawFace f;
    f.normal = normal;
    for (const auto& loop : loops) {
      auto& coedges = f.loops.emplace_back();
      for (std::size_t i = 0; i < loop.size(); ++i) {
        const std::int64_t e = next_edge++;
        // Alternate the stored edge direction; the co-edge direction undoes it.
        if (i % 2 == 0) {
          edges[e] = {loop[i], loop[(i + 1) % loop.size()]};
          coedges.push_back({e, 1});
        } else {
          edges[e] = {loop[(i + 1) % loop.size()], loop[i]};
          coedges.push_back({e, -1});
        }
      }
    }
    return faces[id] = f;
  }

  GeometryStore store() const {
    GeometryStore g;
    for (const auto& [id, p] : vertices) g.add_vertex(id, p);
    for (const auto& [id, ends] : edges) g.add_edge(id, ends.start, ends.end);
    for (const auto& [id, f] : faces) g.add_face(id, f);
    g.finish();
    return g;
  }
};

std::shared_ptr<RawMaterial> add_material(RawParsed& p, std::int64_t id, const std::string& name,
                                          int r, int g, int b) {
  auto m = std::make_shared<RawMaterial>();
  m->name = name;
  m->red = r, m->green = g, m->blue = b;
  p.material_names[id] = name;
  p.materials_by_key[name] = m;
  return m;
}

std::map<FaceGroup, WeldedGroup> groups_of(const RawParsed& parsed, const GeometryStore& store) {
  return weld_face_groups(prepare_faces(parsed, store));
}

// Index of the group's vertex at a position; fails the test when there is none.
std::size_t at(const WeldedGroup& g, const Point3& position) {
  const auto found = std::find(g.positions.begin(), g.positions.end(), position);
  EXPECT_NE(found, g.positions.end());
  return static_cast<std::size_t>(found - g.positions.begin());
}

Geometry two_squares() {
  Geometry geo;
  geo.vertex(1, 0, 0, 0), geo.vertex(2, 1, 0, 0), geo.vertex(3, 1, 1, 0), geo.vertex(4, 0, 1, 0);
  geo.vertex(5, 2, 0, 0), geo.vertex(6, 2, 1, 0);
  geo.face(10, {{1, 2, 3, 4}});
  geo.face(11, {{2, 5, 6, 3}});
  return geo;
}

}  // namespace

// Bare faces are shown as each placement paints them: their fronts in one group, their backs,
// wound the other way, in another.
TEST(FaceGroups, BareFacesMakeAFrontAndABehindGroup) {
  RawParsed parsed;
  Geometry geo = two_squares();
  auto groups = groups_of(parsed, geo.store());
  ASSERT_EQ(groups.size(), 2u);
  const auto& [key, group] = *groups.begin();
  EXPECT_EQ(key.paint, Paint::bare);
  EXPECT_FALSE(key.look.texture);
  // Adjacent coplanar faces weld their shared edge: 6 vertices, not 8.
  EXPECT_EQ(group.positions.size(), 6u);
  EXPECT_EQ(group.triangles.size(), 4u);
  // Vertex 2 is a corner of three triangles: (1,2,3), (2,5,6) and (2,6,3).
  EXPECT_EQ(group.normal_sums[at(group, {1, 0, 0})], (Point3{0, 0, 3}));
  const auto& [behind_key, behind] = *std::next(groups.begin());
  EXPECT_EQ(behind_key.paint, Paint::bare_behind);
  EXPECT_EQ(behind.normal_sums[at(behind, {1, 0, 0})], (Point3{0, 0, -3}));
  for (std::size_t t = 0; t < group.triangles.size(); ++t) {
    const auto &a = group.triangles[t], &b = behind.triangles[t];
    EXPECT_EQ((std::array{behind.positions[b[0]], behind.positions[b[1]], behind.positions[b[2]]}),
              (std::array{group.positions[a[0]], group.positions[a[2]], group.positions[a[1]]}));
  }
}

TEST(FaceGroups, DifferentFrontAndBackMakeTwoGroups) {
  RawParsed parsed;
  add_material(parsed, 1, "red", 255, 0, 0);
  add_material(parsed, 2, "blue", 0, 0, 255);
  Geometry geo;
  geo.vertex(1, 0, 0, 0), geo.vertex(2, 1, 0, 0), geo.vertex(3, 0, 1, 0);
  RawFace& f = geo.face(10, {{1, 2, 3}});
  f.front_material = 1, f.back_material = 2;
  auto groups = groups_of(parsed, geo.store());
  ASSERT_EQ(groups.size(), 2u);
  const WeldedGroup& blue = groups.begin()->second;  // (0,0,255) sorts first
  const WeldedGroup& red = std::next(groups.begin())->second;
  EXPECT_EQ(groups.begin()->first.look.color, (Rgba{0, 0, 255, 255}));
  EXPECT_FALSE(groups.begin()->first.look.double_sided);
  const auto& rt = red.triangles[0];
  const auto& bt = blue.triangles[0];
  EXPECT_EQ(red.positions[rt[0]], blue.positions[bt[0]]);
  EXPECT_EQ(red.positions[rt[1]], blue.positions[bt[2]]);
  EXPECT_EQ(red.positions[rt[2]], blue.positions[bt[1]]);
  EXPECT_EQ(blue.normal_sums[0], (Point3{0, 0, -1}));
  EXPECT_EQ(red.normal_sums[0], (Point3{0, 0, 1}));

  // A missing back material leaves the back bare.
  f.back_material = 99;
  groups = groups_of(parsed, geo.store());
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups.begin()->first.look.color, (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(std::next(groups.begin())->first.paint, Paint::bare_back);
}

TEST(FaceGroups, TextureCoordinates) {
  struct Case {
    const char* name;
    Point3 normal;
    std::optional<std::array<double, 9>> mapping;
    double x_scale, y_scale;
    std::array<float, 2> uv_of_vertex_2;  // vertex 2 sits at (2, 3, 0)
  };
  const Case cases[] = {
      {"planar, up", {0, 0, 1}, std::nullopt, 0, 0, {2, 3}},
      {"planar, down flips v", {0, 0, -1}, std::nullopt, 0, 0, {2, -3}},
      {"scaled texture", {0, 0, 1}, std::nullopt, 4, 0.5, {0.5f, 6}},
      {"translation mapping", {0, 0, 1}, std::array<double, 9>{1, 0, 0, 0, 1, 0, 5, 7, 1}, 0, 0, {-3, -4}},
      {"projective mapping", {0, 0, 1}, std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 2}, 0, 0, {4, 6}},
      {"singular mapping is identity", {0, 0, 1}, std::array<double, 9>{1, 2, 3, 2, 4, 6, 0, 0, 0}, 0, 0, {2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawParsed parsed;
    auto m = add_material(parsed, 1, "tex", 10, 20, 30);
    m->texture = RawTexture{"t.png", c.x_scale, c.y_scale, nullptr};
    Geometry geo;
    geo.vertex(1, 0, 0, 0), geo.vertex(2, 2, 3, 0), geo.vertex(3, 0, 3, 0);
    RawFace& f = geo.face(10, {{1, 2, 3}}, c.normal);
    f.front_material = 1, f.back_material = 1;
    f.front_uv = c.mapping;
    auto groups = groups_of(parsed, geo.store());
    ASSERT_EQ(groups.size(), 1u);
    const WeldedGroup& g = groups.begin()->second;
    const std::size_t i = at(g, {2, 3, 0});
    EXPECT_FLOAT_EQ(g.uvs[i][0], c.uv_of_vertex_2[0]);
    EXPECT_FLOAT_EQ(g.uvs[i][1], c.uv_of_vertex_2[1]);
  }
}

// A textured side shows the one colour of the patch its face maps into, with the material's own
// transparency; the material's colour stands where no PNG patch of an image of few colours can
// be read under the face.
TEST(FaceGroups, TexturedSidesShowTheFlatPatchTheyMapInto) {
  using Rgb8 = std::array<std::uint8_t, 3>;
  // Left pixel blue, right pixel a grey gradient of two shades: flat only on the left.
  const auto atlas = std::make_shared<const std::vector<std::uint8_t>>(
      testing_support::rgb_png(4, 1, [](std::uint32_t x, std::uint32_t) {
        return x < 2 ? Rgb8{37, 83, 186} : Rgb8{static_cast<std::uint8_t>(180 + x), 189, 189};
      }));
  const auto jpeg = std::make_shared<const std::vector<std::uint8_t>>(
      std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0, 0});
  // The same blue on the left, beside 256 colours of a photograph.
  const auto photograph = std::make_shared<const std::vector<std::uint8_t>>(
      testing_support::rgb_png(32, 16, [](std::uint32_t x, std::uint32_t y) {
        return x < 16 ? Rgb8{37, 83, 186}
                      : Rgb8{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7};
      }));
  auto damaged = std::make_shared<std::vector<std::uint8_t>>(*atlas);
  damaged->resize(damaged->size() - 20);
  struct Case {
    const char* name;
    std::shared_ptr<const std::vector<std::uint8_t>> image;
    double x0, x1;  // the face's extent; the image repeats every 4 inches
    double opacity;
    std::set<Rgba> colours;
  };
  const Case cases[] = {
      {"inside the flat patch", atlas, 0.1, 1.9, 1.0, {{37, 83, 186, 255}}},
      {"with the material's transparency", atlas, 0.1, 1.9, 0.5, {{37, 83, 186, 128}}},
      {"over two shades", atlas, 2.1, 3.9, 1.0, {{10, 20, 30, 255}}},
      {"over both patches", atlas, 0.1, 3.9, 1.0, {{10, 20, 30, 255}}},
      {"a JPEG", jpeg, 0.1, 1.9, 1.0, {{10, 20, 30, 255}}},
      {"a photograph of many colours", photograph, 0.1, 1.9, 1.0, {{10, 20, 30, 255}}},
      {"a damaged PNG", damaged, 0.1, 1.9, 1.0, {{10, 20, 30, 255}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawParsed parsed;
    auto m = add_material(parsed, 1, "atlas", 10, 20, 30);
    m->opacity = c.opacity;
    m->texture = RawTexture{"atlas.png", 4, 4, c.image};
    Geometry geo;
    geo.vertex(1, c.x0, 0, 0), geo.vertex(2, c.x1, 0, 0), geo.vertex(3, c.x1, 1, 0);
    RawFace& f = geo.face(10, {{1, 2, 3}});
    f.front_material = 1, f.back_material = 1;
    std::set<Rgba> colours;
    for (const auto& [key, group] : groups_of(parsed, geo.store())) {
      colours.insert(key.look.color);
      EXPECT_TRUE(key.look.double_sided);
    }
    EXPECT_EQ(colours, c.colours);
  }
}

TEST(FaceGroups, DifferentMappingsSplitSharedVertices) {
  RawParsed parsed;
  Geometry geo = two_squares();
  geo.faces[11].front_uv = std::array<double, 9>{1, 0, 0, 0, 1, 0, 0.5, 0, 1};
  geo.faces[11].back_uv = geo.faces[11].front_uv;
  auto groups = groups_of(parsed, geo.store());
  ASSERT_EQ(groups.size(), 2u);  // bare: front and behind
  EXPECT_EQ(groups.begin()->second.positions.size(), 8u);
}

TEST(FaceGroups, LoopCleanup) {
  RawParsed parsed;
  Geometry geo;
  geo.vertex(5, 0, 0, 0), geo.vertex(7, 1, 0, 0), geo.vertex(9, 0, 1, 0);
  // Co-edges resolving to 5, 5, 7, 9, 5: repeats and the closing repeat go.
  RawFace f;
  geo.edges[1] = {5, 5};
  geo.edges[2] = {5, 7};
  geo.edges[3] = {9, 7};
  geo.edges[4] = {9, 5};
  f.loops = {{{1, 1}, {2, 1}, {2, -1}, {3, 1}, {4, 3}}};
  geo.faces[1] = f;
  auto groups = groups_of(parsed, geo.store());
  ASSERT_EQ(groups.size(), 2u);  // bare: front and behind
  const WeldedGroup& g = groups.begin()->second;
  ASSERT_EQ(g.triangles.size(), 1u);
  std::vector<Point3> corners;  // vertices 5, 7 and 9
  for (auto i : g.triangles[0]) corners.push_back(g.positions[i]);
  EXPECT_EQ(corners, (std::vector<Point3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
}

// Reading refuses geometry that names what the file never gives (tests/api/bad_references_test);
// a store that skipped that check is not turned into faces either, whatever its corner count.
TEST(FaceGroups, IncompleteGeometryIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> loop;
    std::optional<EdgeEnds> edge_77;  // a further co-edge on edge 77, given with these ends
  };
  const Case cases[] = {
      {"unknown vertex in a triangle", {1, 2, 42}, std::nullopt},
      {"unknown vertex in a quadrilateral", {1, 2, 3, 42}, std::nullopt},
      {"two unknown in a pentagon", {1, 2, 3, 42, 43}, std::nullopt},
      {"unknown edge", {1, 2, 3}, EdgeEnds{}},
      {"edge without an end", {1, 2, 3}, EdgeEnds{1, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Geometry geo;
    geo.vertex(1, 0, 0, 0), geo.vertex(2, 1, 0, 0), geo.vertex(3, 1, 1, 0);
    RawFace& face = geo.face(10, {c.loop});
    if (c.edge_77) {
      face.loops[0].push_back({77, 1});
      if (c.edge_77->start) geo.edges[77] = *c.edge_77;
    }
    EXPECT_THROW(groups_of(RawParsed{}, geo.store()), std::logic_error);
  }
}

TEST(FaceGroups, CoordinatesThatCompareEqualWeld) {
  // Vertex 1 is shared by triangles facing opposite ways: its texture coordinates differ only in
  // the sign of a zero, or are NaN in both. Either way it stays one vertex; vertex 3 does not.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Point3 shared : {Point3{-0.0, -0.0, -0.0}, Point3{nan, 0, 0}}) {
    SCOPED_TRACE(shared[0]);
    Geometry geo;
    geo.vertex(1, shared[0], shared[1], shared[2]);
    geo.vertex(2, 1, 0, 0), geo.vertex(3, 0, 1, 0), geo.vertex(4, -1, 0, 0);
    geo.face(10, {{1, 2, 3}}, {0, 0, 1});
    geo.face(11, {{1, 3, 4}}, {0, 0, -1});
    const auto groups = groups_of(RawParsed{}, geo.store());
    ASSERT_EQ(groups.size(), 2u);  // bare: front and behind
    EXPECT_EQ(groups.begin()->second.positions.size(), 5u);
  }
}

TEST(FaceGroups, AnUnfinishedStoreIsRefused) {
  GeometryStore g;
  g.add_vertex(1, {0, 0, 0});
  EXPECT_THROW(prepare_faces(RawParsed{}, g), std::logic_error);
}

// Each side goes to the group of its own look, or of its kind of bare side: what no placement's
// paint changes. Sides in one colour make one two-sided group.
TEST(FaceGroups, SidesGroupByOwnLookOrBareKind) {
  RawParsed parsed;
  add_material(parsed, 1, "red", 255, 0, 0);
  add_material(parsed, 2, "blue", 0, 0, 255);
  Geometry geo;
  for (std::int64_t i = 0; i < 5; ++i) geo.vertex(1 + 2 * i, i, 0, 0), geo.vertex(2 + 2 * i, i, 1, 0);
  geo.face(10, {{1, 3, 4, 2}});                      // bare
  geo.face(11, {{3, 5, 6, 4}}).front_material = 1;   // red in front only
  RawFace& both = geo.face(12, {{5, 7, 8, 6}});      // blue on both sides
  both.front_material = 2, both.back_material = 2;
  geo.face(13, {{7, 9, 10, 8}}).back_material = 1;  // red behind only

  struct Expected {
    Paint paint;
    Rgba color;
    bool double_sided;
    std::size_t triangles, vertices;
  };
  const Rgba none{}, red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  const std::vector<Expected> expected = {
      {Paint::own, blue, true, 2, 4},         {Paint::own, red, false, 4, 8},
      {Paint::bare, none, false, 2, 4},       {Paint::bare_behind, none, false, 2, 4},
      {Paint::bare_front, none, false, 2, 4}, {Paint::bare_back, none, false, 2, 4},
  };
  const auto groups = groups_of(parsed, geo.store());
  ASSERT_EQ(groups.size(), expected.size());
  auto g = groups.begin();
  for (const Expected& e : expected) {
    SCOPED_TRACE(static_cast<int>(e.paint));
    EXPECT_EQ(g->first.paint, e.paint);
    EXPECT_EQ(g->first.look.color, e.color);
    EXPECT_EQ(g->first.look.double_sided, e.double_sided);
    EXPECT_EQ(g->second.triangles.size(), e.triangles);
    EXPECT_EQ(g->second.positions.size(), e.vertices);
    ++g;
  }
}

// Faces prepared ahead are the geometry's own whatever order the walk asks in, each at most once.
TEST(FacePrefetch, EachGeometryItsOwnFacesInAnyOrder) {
  RawParsed parsed;
  // Definition k has k + 2 faces; 2 places 3 again, and 6 has none.
  for (std::int64_t k = 1; k <= 6; ++k) {
    Geometry geo = two_squares();
    for (std::int64_t extra = 0; extra < k && k < 6; ++extra) geo.face(20 + extra, {{1, 5, 6, 4}});
    parsed.definitions[k].geometry = k < 6 ? geo.store() : Geometry().store();
    RawInstance placed;
    placed.definition_id = k;
    parsed.root.instances.push_back(placed);
  }
  RawInstance inner;
  inner.definition_id = 3;
  parsed.definitions[2].geometry.instances.push_back(inner);
  const std::vector<std::vector<std::int64_t>> orders = {
      {1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}, {3, 1, 5}, {1, 1, 2, 2}, {6, 4}, {}};
  // Whether a geometry is ready when asked for depends on the helper's pace: both ways are tried.
  for (int round = 0; round < 20; ++round) {
    for (const auto& order : orders) {
      TexturePixels textures;
      FacePrefetch ahead(parsed, textures);
      std::set<std::int64_t> taken;
      for (const std::int64_t k : order) {
        const GeometryStore& geometry = parsed.definitions.at(k).geometry;
        const auto prepared = ahead.take(geometry);
        if (!taken.insert(k).second) {
          EXPECT_FALSE(prepared) << "given twice: " << k;
        }
        if (!prepared) continue;
        const PreparedFaces expected = prepare_faces(parsed, geometry);
        EXPECT_EQ(prepared->faces.size(), expected.faces.size());
        EXPECT_EQ(prepared->front_corners.size(), expected.front_corners.size());
        EXPECT_EQ(prepared->weld_positions, expected.weld_positions);
      }
    }
  }
}

TEST(Materials, LookupAndColours) {
  RawParsed parsed;
  auto by_key = add_material(parsed, 1, "k1", 1, 2, 3);
  auto by_name = std::make_shared<RawMaterial>();
  parsed.material_names[2] = "named";
  parsed.materials["named"] = by_name;
  parsed.material_names[3] = "nowhere";
  EXPECT_EQ(find_material(parsed, 1), by_key);
  EXPECT_EQ(find_material(parsed, 2), by_name);
  EXPECT_EQ(find_material(parsed, 3), nullptr);
  EXPECT_EQ(find_material(parsed, 4), nullptr);
  EXPECT_EQ(find_material(parsed, std::nullopt), nullptr);

  struct Case {
    int alpha;
    double opacity;
    int want;
  };
  for (const Case& c : {Case{300, 0.5, 128}, Case{255, 1.0, 255}, Case{-5, 1.0, 0},
                        Case{255, 7.0, 255}, Case{255, -1.0, 0}, Case{51, 1.0, 51}}) {
    auto m = std::make_shared<RawMaterial>();
    m->red = 300, m->alpha = c.alpha, m->opacity = c.opacity;
    EXPECT_EQ(material_color(m), (Rgba{300, 128, 128, c.want})) << c.alpha << " " << c.opacity;
  }
  EXPECT_FALSE(material_color(nullptr));

}

// Unpainted faces show what the model's current style (the last one) says, the layer colour
// only where that style colours by layer.
TEST(Materials, DefaultColoursFollowTheCurrentStyle) {
  const Rgb cream{225, 225, 200}, lilac{128, 128, 200};
  const RawStyle painted{.name = "S", .front_face_color = cream, .back_face_color = lilac};
  RawStyle by_layer = painted;
  by_layer.color_by_layer = true;
  RawStyle by_faces = by_layer;
  by_faces.color_by_layer = false;
  const FaceColors defaults{kDefaultFrontFace, kDefaultBackFace};
  const FaceColors style_colours{{225, 225, 200, 255}, {128, 128, 200, 255}};
  const FaceColors walls{{10, 20, 30, 255}, {10, 20, 30, 255}};
  struct Case {
    const char* label;
    std::vector<RawStyle> styles;
    std::string layer;
    FaceColors want;
  };
  const Case cases[] = {
      {"no style", {}, "Walls", defaults},
      {"a style silent on faces", {RawStyle{.name = "S"}}, "Walls", defaults},
      {"the style's face colours, not the layer's", {painted}, "Walls", style_colours},
      {"colour by layer", {by_layer}, "Walls", walls},
      {"colour by layer, layer without a colour", {by_layer}, "Nope", style_colours},
      {"the current style is the last", {by_layer, by_faces}, "Walls", style_colours},
      {"the last colours by layer", {by_faces, by_layer}, "Walls", walls},
  };
  for (const Case& c : cases) {
    RawParsed parsed;
    parsed.layer_colors["Walls"] = {10, 20, 30};
    parsed.styles = c.styles;
    const FaceColors got = default_colors(parsed, c.layer);
    EXPECT_EQ(got.front, c.want.front) << c.label;
    EXPECT_EQ(got.back, c.want.back) << c.label;
  }
}

TEST(SniffImageMime, Signatures) {
  using B = std::vector<std::uint8_t>;
  const B png{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  EXPECT_EQ(sniff_image_mime(B{0xFF, 0xD8, 0xFF}), "image/jpeg");
  EXPECT_FALSE(sniff_image_mime(B{0xFF, 0xD8}));
  EXPECT_EQ(sniff_image_mime(png), "image/png");
  EXPECT_FALSE(sniff_image_mime(B(png.begin(), png.end() - 1)));
  EXPECT_FALSE(sniff_image_mime(B{'G', 'I', 'F', '8', '9', 'a', 0, 0}));
  EXPECT_FALSE(sniff_image_mime(B{}));
}

TEST(FaceGroups, CrossingEdgesMeetAtPointsOfEachFacesOwn) {
  // Two bow ties side by side: each is covered through the point where its edges cross, and the
  // second one's crossing, numbered like the first's within its face, is still its own point.
  RawParsed parsed;
  Geometry geo;
  for (int k = 0; k < 2; ++k) {
    const double x = 10.0 * k;
    const std::int64_t v = 1 + 4 * k;
    geo.vertex(v, x, 0, 0), geo.vertex(v + 1, x + 2, 2, 0), geo.vertex(v + 2, x + 2, 0, 0);
    geo.vertex(v + 3, x, 2, 0);
    geo.face(10 + k, {{v, v + 1, v + 2, v + 3}});
  }
  const auto groups = groups_of(parsed, geo.store());
  ASSERT_EQ(groups.size(), 2u);  // bare: front and behind
  const WeldedGroup& g = groups.begin()->second;
  EXPECT_EQ(g.triangles.size(), 4u);
  double area = 0.0;
  for (const auto& t : g.triangles) {
    const Point3 &a = g.positions[t[0]], &b = g.positions[t[1]], &c = g.positions[t[2]];
    area += 0.5 * ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
  }
  EXPECT_DOUBLE_EQ(area, 4.0);
  for (const Point3& crossing : {Point3{1, 1, 0}, Point3{11, 1, 0}}) {
    EXPECT_EQ(g.normal_sums[at(g, crossing)], (Point3{0, 0, 2}));
  }
}

// Faces joined by a smooth edge shade as one surface: where they meet, each shows the normal of
// both; elsewhere, and across a hard edge, its own.
TEST(FaceGroups, SmoothEdgesShareTheirNormals) {
  const double r = std::sqrt(0.5);
  for (const std::uint8_t flags : {std::uint8_t{0x06}, std::uint8_t{0x1E}}) {
    SCOPED_TRACE(int{flags});
    GeometryStore g;
    g.add_vertex(1, {0, 0, 0}), g.add_vertex(2, {1, 0, 0}), g.add_vertex(3, {1, 1, 0}), g.add_vertex(4, {0, 1, 0});
    g.add_vertex(5, {2, 0, 1}), g.add_vertex(6, {2, 1, 1});
    g.add_edge(11, 1, 2), g.add_edge(12, 2, 3, flags), g.add_edge(13, 3, 4), g.add_edge(14, 4, 1);
    g.add_edge(15, 2, 5), g.add_edge(16, 5, 6), g.add_edge(17, 6, 3);
    g.add_face(20, RawFace{.loops = {{{11, 1}, {12, 1}, {13, 1}, {14, 1}}}, .normal = {0, 0, 1}});
    g.add_face(21, RawFace{.loops = {{{15, 1}, {16, 1}, {17, 1}, {12, -1}}}, .normal = {-r, 0, r}});
    g.finish();
    const auto groups = weld_face_groups(prepare_faces(RawParsed{}, g));
    const WeldedGroup& front = groups.begin()->second;
    ASSERT_EQ(groups.begin()->first.paint, Paint::bare);
    const bool smooth = flags & 0x10;
    const double half = std::sqrt(2.0 + std::sqrt(2.0)) / 2, other = std::sqrt(2.0 - std::sqrt(2.0)) / 2;
    for (std::size_t v = 0; v < front.positions.size(); ++v) {
      const Point3& p = front.positions[v];
      const Point3& s = front.normal_sums[v];
      const double length = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
      const Point3 n{s[0] / length, s[1] / length, s[2] / length};
      Point3 want = p[0] < 0.5 ? Point3{0, 0, 1} : p[0] > 1.5 ? Point3{-r, 0, r} : Point3{};
      if (p[0] == 1) {
        // Which face this corner belongs to: its own texture coordinates tell them apart.
        const bool of_flat = std::any_of(front.triangles.begin(), front.triangles.end(), [&](const auto& t) {
          return std::find(t.begin(), t.end(), v) != t.end() &&
                 std::all_of(t.begin(), t.end(), [&](std::size_t k) { return front.positions[k][2] == 0; });
        });
        want = smooth ? Point3{-other, 0, half} : of_flat ? Point3{0, 0, 1} : Point3{-r, 0, r};
      }
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(n[i], want[i], 1e-9) << p[0] << " " << p[1] << " " << p[2];
    }
  }
}
