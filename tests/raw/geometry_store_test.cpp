/*
 * Checks how GeometryStore collects vertices, edges and faces in whatever order they arrive and
 * how finish turns them into arrays sorted by id, with edge ends and co-edges held as indexes. Ids
 * that are named but never added get indexes after the added ones. Adding comes before finish:
 * once a store that holds geometry is finished, a further add throws until a move has emptied it.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "quorvel/raw/geometry_store.hpp"

using namespace quorvel;

namespace {

using Ids = std::vector<std::int64_t>;

}  // namespace

TEST(GeometryStore, FinishSortsByIdAndLaterRecordsReplaceEarlier) {
  GeometryStore g;
  g.add_vertex(30, {3, 0, 0});
  g.add_vertex(10, {1, 0, 0});
  g.add_vertex(20, {2, 0, 0});
  g.add_vertex(10, {1, 1, 1});
  g.add_edge(200, 30, 10, 6);
  g.add_edge(100, 10, 20, 1);
  g.add_edge(100, 20, 30);  // keeps the flags it had
  g.add_edge(200, 10, 30, 8);
  g.add_face(9, RawFace{.loops = {{{100, 1}}}, .front_material = 5});
  g.add_face(8, RawFace{.loops = {{{200, -1}, {100, 1}}, {}}, .draw_flag = true});
  // A face is replaced whole: the new record names no front material, so the earlier 5 does not
  // survive, unlike an edge's flags.
  g.add_face(9, RawFace{.loops = {{{200, 1}}}, .back_material = 6});
  EXPECT_FALSE(g.finished());
  g.finish();
  EXPECT_TRUE(g.finished());

  EXPECT_EQ(g.vertex_ids, (Ids{10, 20, 30}));
  EXPECT_EQ(g.positions, (std::vector<Point3>{{1, 1, 1}, {2, 0, 0}, {3, 0, 0}}));
  EXPECT_EQ(g.edge_ids, (Ids{100, 200}));
  // Ends are indexes into the sorted vertex_ids: edge 100 last ran from 20 to 30, so 1 and 2.
  EXPECT_EQ(g.edges[0].start, 1u);
  EXPECT_EQ(g.edges[0].end, 2u);
  EXPECT_EQ(g.edges[0].flags, 1);
  EXPECT_EQ(g.edges[1].start, 0u);
  EXPECT_EQ(g.edges[1].end, 2u);
  EXPECT_EQ(g.edges[1].flags, 8);

  ASSERT_EQ(g.face_ids, (Ids{8, 9}));
  const RawFace eight = g.face_record(0);
  ASSERT_EQ(eight.loops.size(), 2u);  // the empty loop stays
  EXPECT_EQ(eight.loops[0].size(), 2u);
  EXPECT_EQ(eight.loops[0][0].edge_id, 200);
  EXPECT_EQ(eight.loops[0][0].direction, -1);
  EXPECT_TRUE(eight.loops[1].empty());
  EXPECT_TRUE(eight.draw_flag);
  const RawFace nine = g.face_record(1);
  ASSERT_EQ(nine.loops.size(), 1u);
  EXPECT_EQ(nine.loops[0][0].edge_id, 200);
  EXPECT_FALSE(nine.front_material);
  EXPECT_EQ(nine.back_material, 6);
  // The replaced face's loop and co-edge are gone.
  EXPECT_EQ(g.loop_count(), 3u);
  EXPECT_EQ(g.coedges.size(), 3u);
}

TEST(GeometryStore, NamedButMissingEntitiesKeepTheirIds) {
  GeometryStore g;
  g.add_vertex(1, {0, 0, 0});
  g.add_edge(10, 1, 50);
  g.add_edge(11, 40, 50);
  g.add_edge(12, std::nullopt, 1);
  g.add_face(7, RawFace{.loops = {{{10, 1}, {99, 1}, {11, 1}, {98, -1}, {99, 1}}}});
  g.finish();

  // Vertex ends: an index each for 40 and 50 after the given vertex; none named is kNoIndex.
  EXPECT_EQ(g.absent_vertex_ids, (Ids{40, 50}));
  EXPECT_EQ(g.edges[0].end, 2u);
  EXPECT_EQ(g.edges[1].start, 1u);
  EXPECT_EQ(g.edges[1].end, 2u);
  EXPECT_EQ(g.edges[2].start, kNoIndex);
  EXPECT_EQ(g.edge_ends(1).start, 40);
  EXPECT_EQ(g.edge_ends(2).start, std::nullopt);
  EXPECT_EQ(g.vertex_id(2), 50);
  // The index given to an absent id leads back to that id, but a search by id does not find it.
  EXPECT_EQ(g.find_vertex(50), kNoIndex);

  // Edges 10, 11 and 12 take indexes 0 to 2, so 98 gets 3 and 99 gets 4; 99 is named twice but
  // listed once.
  EXPECT_EQ(g.absent_edge_ids, (Ids{98, 99}));
  const auto loop = g.loop(0);
  ASSERT_EQ(loop.size(), 5u);
  EXPECT_EQ(loop[1].edge(), 4u);
  EXPECT_EQ(loop[3].edge(), 3u);
  EXPECT_TRUE(loop[3].reversed());
  EXPECT_EQ(loop[4].edge(), 4u);
  const RawFace face = g.face_record(0);
  std::vector<std::int64_t> ids;
  for (const CoEdge& use : face.loops[0]) ids.push_back(use.edge_id);
  EXPECT_EQ(ids, (Ids{10, 99, 11, 98, 99}));
}

TEST(GeometryStore, FirstEdgeOfAnIdStandsWithTheVerticesItBrought) {
  GeometryStore g;
  g.add_first_edge(5, 1, 2, 16, Point3{1, 0, 0}, Point3{2, 0, 0});
  // Ignored, and vertex 3 with it; vertex 2 was brought before and stays.
  g.add_first_edge(5, 2, 3, std::nullopt, Point3{2, 0, 0}, Point3{3, 0, 0});
  // Vertex 4 comes without a position, so no vertex is added for it and its id ends up among the
  // absent ones.
  g.add_first_edge(6, 2, 4, std::nullopt, Point3{2, 0, 0}, std::nullopt);
  g.finish();
  EXPECT_EQ(g.vertex_ids, (Ids{1, 2}));
  EXPECT_EQ(g.edge_ids, (Ids{5, 6}));
  EXPECT_EQ(g.edge_ends(0).end, 2);
  EXPECT_EQ(g.edges[0].flags, 16);
  EXPECT_EQ(g.absent_vertex_ids, (Ids{4}));
}

TEST(GeometryStore, PiecewiseFacesLoopsAndMappings) {
  const UvMapping m{1, 0, 0, 0, 1, 0, 0, 0, 1};
  GeometryStore g;
  // The calls that follow build up the face added last, so everything for one face must come
  // before the next add_face.
  StoredFace& a = g.add_face(2);
  a.set_front_material(0);  // zero is a material id like any other
  g.add_coedge(1, false);
  // The argument decides whether a loop without co-edges is kept.
  g.close_loop(false);
  g.close_loop(false);  // empty: dropped
  g.close_loop(true);   // empty: kept
  g.set_mappings(m, std::nullopt);
  g.set_mappings(std::nullopt, std::nullopt);  // the face's last say counts
  g.add_face(1);
  g.set_mappings(std::nullopt, std::nullopt);  // no entry for a face without mappings
  g.add_face(3);
  g.set_mappings(std::nullopt, m);
  g.finish();

  ASSERT_EQ(g.face_ids, (Ids{1, 2, 3}));
  EXPECT_EQ(g.faces[1].front_material_id(), 0);
  EXPECT_FALSE(g.faces[1].back_material_id());
  EXPECT_EQ(g.faces[1].loop_count, 2u);
  EXPECT_EQ(g.faces[0].loop_count, 0u);
  // Only face 3 has an entry: face 2 gave up its mapping in the second call and face 1 never had
  // one.
  ASSERT_EQ(g.mappings.size(), 1u);
  EXPECT_EQ(g.faces[0].mappings, kNoIndex);
  EXPECT_EQ(g.faces[1].mappings, kNoIndex);
  EXPECT_FALSE(g.face_record(1).front_uv);
  EXPECT_EQ(g.face_record(2).back_uv, m);
  EXPECT_FALSE(g.face_record(2).front_uv);
}

TEST(GeometryStore, FinishEndsAddingAndMovesLeaveTheSourceEmpty) {
  GeometryStore g;
  g.finish();  // nothing added: still open
  g.add_vertex(1, {0, 0, 0});
  g.finish();
  g.finish();  // nothing new: no change
  EXPECT_EQ(g.positions.size(), 1u);
  // The store held a vertex when finish last ran, so it is closed now, unlike after the first
  // call.
  EXPECT_THROW(g.add_vertex(2, {0, 0, 0}), std::logic_error);
  EXPECT_THROW(g.add_face(2), std::logic_error);

  // The copy is taken before the move, as the reference for what moved must hold once g is empty.
  GeometryStore copy = g;
  GeometryStore moved = std::move(g);
  EXPECT_EQ(moved.vertex_ids, copy.vertex_ids);
  EXPECT_TRUE(g.positions.empty());
  EXPECT_TRUE(g.vertex_ids.empty());
  g.add_vertex(3, {0, 0, 0});  // an emptied store takes geometry again
  g.finish();
  EXPECT_EQ(g.vertex_ids, (Ids{3}));
  EXPECT_GT(moved.bytes(), 0u);
}
