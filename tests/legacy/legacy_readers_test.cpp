/*
 * Builds small archive records byte by byte, runs the legacy readers over them and checks the
 * objects returned, where the cursor stops and the exact error text. In the archive tests the
 * writer numbers slots as it emits classes and objects, and the reader has to arrive at the same
 * numbers, since later records refer to earlier ones by slot. A cursor compared with the buffer's
 * end, or with the end less two where a closing null tag is left unread, shows that a record's
 * length was worked out exactly. The fill tests use no bytes: they link objects by hand, put the
 * ones referred to by number in a slot map, and check the geometry that comes out. The camera test
 * works on raw bytes and needs no archive.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quorvel/legacy/appearance_readers.hpp"
#include "quorvel/legacy/archive.hpp"
#include "quorvel/legacy/geometry_fill.hpp"
#include "quorvel/legacy/model_extras.hpp"
#include "quorvel/legacy/object_readers.hpp"
#include "support/legacy_archive_writer.hpp"

using namespace quorvel;
using namespace quorvel::legacy;
using testing_support::Bytes;
using testing_support::LegacyArchiveWriter;

namespace {

using Reader = testing_support::ArchiveReader;
using testing_support::End;
using testing_support::error_of;

}  // namespace

// The loop count is accepted up to and including 10000; 10001 is refused before any loop is looked
// at. Null loop references are consumed but not kept, which is why a face with 10000 of them ends
// up with an empty loop list.
TEST(LegacyObjectReaders, FaceLoopsAndLoopTerminator) {
  auto face_with_loops = [](std::uint32_t loops) {
    LegacyArchiveWriter w(17, 1);
    w.begin("CFace");
    w.preamble();
    w.draw(12);
    w.doubles({0, 0, 1, 0});
    w.u32(loops);
    for (std::uint32_t k = 0; k < loops; ++k) w.null();
    // The back material comes straight after the loops, so reading 7 here shows that each null
    // reference was taken at its full two bytes.
    w.u16(7);
    return w.bytes;
  };
  Reader ok(face_with_loops(10000));
  auto face = ok.archive.object().value;
  EXPECT_EQ(face->kind, "face");
  EXPECT_EQ(face->draw_material, 12u);
  EXPECT_EQ(face->back_material, 7u);
  EXPECT_TRUE(face->loops.empty());
  Reader too_many(face_with_loops(10001));
  EXPECT_EQ(error_of([&] { too_many.archive.object(); }), "implausible loop count");

  // The record stops right after a zero word, and the reader still asks for more. Its 16 bytes are
  // 11 for the class declaration (tag, schema and name length of two bytes each, five letters), 3
  // for the preamble and 2 for the word, so the truncation is reported at 0x10.
  LegacyArchiveWriter loop(17, 1);
  loop.begin("CLoop");
  loop.preamble();
  loop.u16(0);
  Reader open_loop(loop.bytes);
  EXPECT_EQ(error_of<std::out_of_range>([&] { open_loop.archive.object(); }),
            "legacy archive truncated at offset 0x10");  // the end of the 16 bytes
}

// The parent reference has to be read before it can be found wrong, so the reader puts the cursor
// back to where that reference began. Without the rewind the reported position would lie two bytes
// further on, behind the null.
TEST(LegacyObjectReaders, EdgeUseParentMismatchRewinds) {
  LegacyArchiveWriter w(17, 1);
  w.begin("CEdgeUse");
  w.preamble();
  w.null();  // edge
  w.u8(1);
  std::size_t parent_at = w.bytes.size();
  w.null();
  Reader r(w.bytes);
  EXPECT_EQ(error_of([&] { r.archive.object(); }), "edge-use parent mismatch");
  EXPECT_EQ(r.archive.pos, parent_at);
}

// Writer and reader both start at slot 5, so the slot the writer returned for the face can be
// compared directly with the one the reader assigns.
TEST(LegacyObjectReaders, FaceWithLoopFromWriter) {
  LegacyArchiveWriter w(16, 5);
  auto slot = w.face({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 3);
  Reader r(w.bytes, 16, 5, 5);
  auto face = r.archive.object();
  EXPECT_EQ(face.slot, slot);
  ASSERT_EQ(face.value->loops.size(), 1u);
  EXPECT_EQ(face.value->loops[0]->edge_uses.size(), 3u);
  EXPECT_EQ(r.archive.pos, r.buffer.size());
  // No loop counts as open once the face is finished. A slot left over here would be the parent
  // expected of an edge use read later.
  EXPECT_EQ(r.archive.current_loop_slot, 0u);
}

// A GUID is present from schema 1 on for groups and from schema 5 on for component instances; with
// no known schema the answer is yes for both. The second half checks the same threshold through
// real records, where a wrong answer moves everything after the name by 16 bytes.
TEST(LegacyObjectReaders, InstanceGuidRule) {
  struct Case {
    std::string class_name;
    std::optional<std::int32_t> schema;
    bool guid;
  } cases[] = {
      {"CGroup", 0, false},          {"CGroup", 1, true},
      {"CComponentInstance", 4, false}, {"CComponentInstance", 5, true},
      {"CGroup", std::nullopt, true}, {"CComponentInstance", std::nullopt, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(legacy_instance_has_guid(c.class_name, c.schema), c.guid) << c.class_name;
  }

  // Groups and images are written by the instance serializer: an instance schema below 5
  // means no GUID after the name, whatever their own schema.
  for (const char* class_name : {"CGroup", "CImage"}) {
    // The two schemas lie on either side of the threshold of 5: with 4 the closing null follows
    // the name at once, with 6 there are 16 bytes between them.
    for (std::int32_t instance_schema : {4, 6}) {
      SCOPED_TRACE(std::string(class_name) + " under instance schema " +
                   std::to_string(instance_schema));
      LegacyArchiveWriter w(17, 1);
      w.begin(class_name);
      w.preamble();
      w.draw();
      w.null();
      w.doubles({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
      w.string("g");
      if (instance_schema >= 5) w.zeros(16);
      w.null();
      Reader r(w.bytes);
      // The instance class is declared nowhere in these bytes, so its schema has to be put in the
      // map by hand before the object is read.
      r.archive.mapped_schemas["CComponentInstance"] = instance_schema;
      auto read = r.archive.object();
      // The closing null is the tag of whatever would come next, so the read has to stop two bytes
      // before the end. A GUID read or skipped by mistake would show up here.
      EXPECT_EQ(r.archive.pos, r.buffer.size() - 2);
      if (std::string_view(class_name) == "CImage") {
        EXPECT_EQ(read.value->detail().guid.has_value(), instance_schema >= 5);
      } else {
        EXPECT_EQ(read.value->detail().name, "g");
      }
    }
  }
}

// Each case places two lines back to back and then some bytes that belong to neither, so an
// overrun by the first line spoils the second, and an overrun by the second shows in the final
// position.
TEST(LegacyObjectReaders, ConstructionLinesEndWithOneWord) {
  // Whatever follows the word, even the zeros that close a definition's entity list, the line
  // takes four bytes and no more.
  struct Case {
    int version;
    Bytes after;
  };
  const Case cases[] = {
      {8, {0x00, 0x00}},
      {14, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}},
      {17, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}},
      {17, {0xFF, 0xFF}},
      {18, {0x00, 0x00}},
  };
  for (const auto& c : cases) {
    LegacyArchiveWriter w(c.version, 1);
    // The eight doubles are a point, a direction and two parameters along it. From (1, 2, 3) along
    // (1, 0, 0), -2 gives the start (-1, 2, 3) and 5 gives the end (6, 2, 3). The huge 1e20 means
    // that the line has no end on that side, so line_end stays unset.
    auto line = [&](double a7) {
      w.begin("CConstructionLine");
      w.preamble();
      w.draw();
      w.doubles({1, 2, 3, 1, 0, 0, -2, a7});
      w.u32(0);
    };
    line(1e20);
    line(5);
    // Taken before the foreign bytes are added: this is the place where the second line has to
    // stop, whatever follows it.
    std::size_t end = w.bytes.size();
    w.append(c.after);
    Reader r(w.bytes, c.version);
    auto first = r.archive.object().value;
    ASSERT_TRUE(first->detail().line_start);
    EXPECT_EQ(*first->detail().line_start, (Point3{-1, 2, 3}));
    EXPECT_FALSE(first->detail().line_end);
    auto second = r.archive.object().value;
    ASSERT_TRUE(second->detail().line_end);
    EXPECT_EQ(*second->detail().line_end, (Point3{6, 2, 3}));
    EXPECT_EQ(r.archive.pos, end) << c.version;
  }
}

TEST(LegacyObjectReaders, SectionPlaneExtraObject) {
  // The peeked double covers the object's tag: a back-reference 5 followed by a plane whose
  // sixth byte is 0x40 reads as about 2.0, so an object is read first.
  double tail;
  // In little-endian order the sixth byte is 0x40. With the two tag bytes 05 00 in front it
  // becomes the eighth byte of the peeked double, giving 0x4000000000000005, just above 2.0.
  // Without the tag the double peeked is the plane's own first value, 1.0001.
  std::uint64_t bits = 0x0000400000000000ull;
  std::memcpy(&tail, &bits, 8);
  for (bool with_object : {false, true}) {
    double first = with_object ? tail : 1.0001;
    LegacyArchiveWriter w(17, 1);
    w.begin("CSectionPlane");
    w.preamble();
    w.draw();
    if (with_object) w.back(5);
    w.doubles({first, 0, 0, 4});
    w.string("Cut");
    w.string("A");
    // Slot 5 is filled by no record in these bytes. The reader is set up with 10 for its slot
    // arguments, and the reference passes without an error.
    Reader r(w.bytes, 17, 10, 10);
    auto v = r.archive.object().value;
    EXPECT_EQ(v->plane, (std::vector<double>{first, 0, 0, 4}));
    EXPECT_EQ(v->detail().name, "Cut");
    EXPECT_EQ(v->detail().secondary_name, "A");
    EXPECT_EQ(r.archive.pos, r.buffer.size());
  }
}

// An entity list either ends where its count is found or throws; it does not step over what it
// cannot read. The flag for a list that closes a definition changes nothing about that: the
// unknown back-reference gives the same message with and without it.
TEST(LegacyObjectReaders, EntityListsAreReadWholeOrFail) {
  // Two entities, then what the list cannot place.
  auto list_then = [](const std::function<void(LegacyArchiveWriter&)>& rest) {
    LegacyArchiveWriter w(17, 1);
    w.vertex({0, 0, 0});
    w.null();
    rest(w);
    return w.bytes;
  };
  struct Case {
    std::string name;
    Bytes bytes;
    bool ends_at_definition_tail;
    std::string error;
  } cases[] = {
      {"back-reference to an unseen slot", list_then([](auto& w) { w.u16(0x0500); }), false,
       "legacy backref to unknown slot 1280: nothing was read there"},
      {"same inside a definition", list_then([](auto& w) { w.u16(0x0500); }), true,
       "legacy backref to unknown slot 1280: nothing was read there"},
      {"archive ends before the count", list_then([](auto&) {}), false,
       "legacy archive truncated at offset 0x2a"},
      {"a definition's tail without a recorded slot gap", list_then([](auto& w) {
         // After these 22 zero bytes the walk runs into the string's marker. Its first two bytes,
         // FF FE, make the tag 0xFEFF; the high bit marks a class reference and the rest, 0x7EFF,
         // is slot 32511, where no class was read.
         w.u32(0);
         w.zeros(18);
         w.string("Name");
       }),
       true, "unknown legacy class slot 32511: no class record was read there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(c.bytes);
    // The truncated case breaks off at 0x2a, or 42: the vertex takes 40 bytes (13 for its class
    // declaration, 3 for the preamble, 24 for the coordinates) and the null after it takes 2.
    EXPECT_EQ(error_of([&] { r.archive.entity_list(20, c.ends_at_definition_tail); }), c.error);
    // A failed list leaves no recorded gap and no warning behind, so the exception is the one sign
    // of the failure.
    EXPECT_TRUE(r.archive.list_gaps.empty());
    EXPECT_TRUE(r.archive.warnings.empty());
  }

  // A failure inside an object names the innermost class and where it stopped.
  LegacyArchiveWriter cut(17, 1);
  cut.vertex({0, 0, 0});
  cut.begin("CEdge");
  cut.preamble();
  cut.draw();
  cut.vertex({1, 2, 3});
  cut.bytes.resize(cut.bytes.size() - 4);  // the last double is cut short
  // Half of the last eight-byte double was cut off, so it starts four bytes before the new end.
  // The error gives the start of the value that could not be read, not the end of the data.
  std::uint64_t last_double = cut.bytes.size() - 4;
  Reader strict_cut(cut.bytes);
  EXPECT_EQ(error_of<std::out_of_range>([&] { strict_cut.archive.entity_list(3, false); }),
            "legacy archive truncated at offset " + testing_support::offset_text(last_double));
  // The vertex is written inside the edge, and the failure is put down to the vertex. An outer
  // reader that replaced the name while the exception passed through it would report CEdge here.
  EXPECT_EQ(strict_cut.archive.failed_class, "CVertex");
  EXPECT_EQ(strict_cut.archive.offset(), last_double);
}

TEST(LegacyObjectReaders, FillerCountSearch) {
  // Empty string, nine filler bytes, the count and a null tag after it.
  Bytes b{0xFF, 0xFE, 0xFF, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0};
  // The empty string takes offsets 0 to 3, the filler 4 to 12 and the count 13 to 16. The search
  // therefore yields 7 and leaves the cursor at 17, on the null tag, ready for the first entity.
  ArchiveCursor r(ByteView(b), 0);
  auto count = retry_count_after_v20_filler(r, 0, 100, nullptr);
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 7u);
  EXPECT_EQ(r.pos, 17u);
  EXPECT_FALSE(retry_count_after_v20_filler(r, 0, 6, nullptr));  // above max
  // This string holds one character, so the filler rule does not apply, even though a plausible
  // count of 1 comes right after the string.
  Bytes named{0xFF, 0xFE, 0xFF, 0x01, 'a', 0, 1, 0, 0, 0, 0, 0};
  ArchiveCursor other(ByteView(named), 0);
  EXPECT_FALSE(retry_count_after_v20_filler(other, 0, 100, nullptr));
}

TEST(LegacyObjectReaders, TextLeadersStickLikeDimensionEnds) {
  // The leader's end is read as a dimension's is: objects met there for the first time are
  // numbered, so later references to them resolve.
  for (End leader : {End::free_point, End::new_vertex, End::new_instance_in_path}) {
    LegacyArchiveWriter w(17, 1);
    // The definition is written first so that an instance placed in the leader's path has a slot
    // to refer to. It has to be read first as well, which is why object() is called once before
    // the text.
    std::uint32_t definition = w.definition("D", [] { return 0u; });
    w.begin("CText");
    w.preamble();
    w.draw();
    testing_support::sk_font(w);
    w.zeros(16);
    testing_support::dimension_end(w, leader, definition);
    w.doubles({1, 2, 3, 0, 0, 1});
    w.append({2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 3, 0, 0, 0, 1});
    w.string("Hi");
    w.zeros(5);
    // The text's read takes these six bytes too, since it stops two bytes before the end, on the
    // final null. The texts in TextFieldsAroundTheLeaderEntity are complete without them.
    w.append({0xFF, 0x7F, 5, 0, 0, 0});
    w.null();
    Reader r(w.bytes, 17, 1, 1);
    r.archive.object();  // the definition
    auto text = r.archive.object();
    EXPECT_EQ(text.value->detail().text, "Hi");
    EXPECT_EQ(r.archive.pos, r.buffer.size() - 2);
    // The writer counted a slot for each class and object it put inside the leader. Equal counters
    // mean that the reader numbered them as well; one missed object would shift the slots of
    // everything after it.
    EXPECT_EQ(r.archive.next_slot, w.next_slot);
    // After a text the archive is prepared for a slot gap, measured from the next free slot. The
    // dimension tests expect the same state.
    EXPECT_TRUE(r.archive.gap_armed);
    EXPECT_EQ(r.archive.gap_base, r.archive.next_slot);
  }
}

TEST(LegacyObjectReaders, DimensionEndsAndTheirPaths) {
  // Each end names up to two entities and an instance path to each; any of them may be an
  // object written there for the first time, whose body the dimension's read must take in.
  struct Case {
    int version;
    End first;
    End second;
  };
  const Case cases[] = {
      {14, End::free_point, End::free_point},   {14, End::back_refs, End::back_refs},
      {14, End::new_vertex, End::back_refs},    {15, End::new_instance_in_path, End::two_entities},
      {17, End::two_entities, End::new_vertex}, {18, End::back_refs, End::new_instance_in_path},
      {20, End::back_refs, End::back_refs},
  };
  // The same record is built with different kinds of ends, so its length varies from case to case.
  // The final position and the slot counter together prove that each end was read in full, nested
  // objects included.
  for (const auto& c : cases) {
    LegacyArchiveWriter w(c.version, 1);
    std::uint32_t definition = w.definition("D", [] { return 0u; });
    std::uint32_t slots_before = w.next_slot;
    w.begin("CDimensionLinear");
    w.preamble();
    w.draw();
    w.string("12in");
    testing_support::sk_font(w);
    w.u8(0);
    w.u32(3);
    testing_support::dimension_end(w, c.first, definition);
    testing_support::dimension_end(w, c.second, definition);
    w.doubles({0, 0, 1, 0, 0, 1});
    w.u32(1);
    w.doubles({0.5, 0});
    w.u32(3);
    w.null();
    // The last argument, 100, lies above the slot numbers in use here. Such readers accept
    // back-references to slots that these bytes do not fill, where the default reader reports an
    // unknown slot.
    Reader r(w.bytes, c.version, 1, 100);
    r.archive.object();  // the definition
    auto dim = r.archive.object();
    EXPECT_EQ(dim.value->kind, "dimension") << c.version;
    EXPECT_EQ(dim.value->detail().text, "12in");
    EXPECT_EQ(r.archive.pos, r.buffer.size() - 2) << c.version;
    EXPECT_EQ(r.archive.next_slot, w.next_slot) << c.version;  // objects inside are numbered
    // Guards the test itself: if the writer had added no slots, the equality above would prove
    // very little.
    EXPECT_GT(w.next_slot, slots_before);
    EXPECT_TRUE(r.archive.gap_armed);
    EXPECT_EQ(r.archive.gap_base, r.archive.next_slot);
  }

  LegacyArchiveWriter endless(14, 1);
  endless.begin("CDimensionLinear");
  endless.preamble();
  endless.draw();
  endless.string("");
  endless.null();
  // Five bytes stand for the flag byte and the four-byte word after the font; the other 32 are the
  // fixed head of the first end. The two nulls after them are the end's entities, and then comes
  // the length of the first path.
  endless.zeros(5 + 32);
  endless.null();
  endless.null();
  // One more than the limit of 1000 steps. The count is refused as such, before any step is read,
  // and none are written here.
  endless.u32(1001);
  Reader r(endless.bytes, 14);
  EXPECT_EQ(error_of([&] { r.archive.object(); }),
            "dimension end: a path of 1001 steps, at most 1000 expected");
}

TEST(LegacyObjectReaders, DefinitionsAndUnknownClasses) {
  LegacyArchiveWriter w(17, 1);
  // The callback writes the definition's entities and returns how many there are; here it writes
  // nothing and returns 0.
  auto def = w.definition("Empty", [] { return 0u; });
  Reader r(w.bytes);
  auto v = r.archive.object();
  EXPECT_EQ(v.slot, def);
  EXPECT_EQ(v.value->detail().name, "Empty");
  EXPECT_TRUE(v.value->detail().children.empty());
  EXPECT_EQ(r.archive.pos, r.buffer.size());

  LegacyArchiveWriter many(17, 1);
  many.begin("CComponentDefinition");
  many.preamble();
  many.zeros(22);
  // The layer count comes after a 22-byte block at this version and may be at most 10000. One more
  // is refused although no layer follows, so the count is judged before the first layer is read.
  many.u32(10001);
  Reader layers(many.bytes);
  EXPECT_EQ(error_of([&] { layers.archive.object(); }), "implausible def layers");

  LegacyArchiveWriter unknown(17, 1);
  unknown.begin("CFoo");
  // A class that is declared correctly but has no reader is an error that names it. Its length
  // cannot be known, so there is no way to step over it to the next record.
  Reader u(unknown.bytes);
  EXPECT_EQ(error_of([&] { u.archive.object(); }), "no legacy reader for CFoo");
}

TEST(LegacyObjectReaders, DefinitionLayoutByVersionAndBehaviourSchema) {
  // A definition holds its entities as the model does (layers, current layer, nested
  // definitions, entities); its behaviour trailer is four bytes shorter under behaviour schema
  // 4 and one byte longer from version 17 on, its flags byte nine bytes before the thumbnail.
  struct Case {
    int version;
    std::optional<std::int32_t> behaviour_schema;
    std::size_t trailer;
    std::uint8_t flags;
    std::uint32_t nested;
    std::ptrdiff_t trailer_error;  // bytes added to the trailer as written
  };
  const Case cases[] = {
      {6, 4, 38, 0x01, 0, 0},  {8, 5, 42, 0x02, 1, 0},  {14, std::nullopt, 42, 0x03, 0, 0},
      {16, 5, 42, 0x00, 2, 0}, {17, 5, 43, 0x01, 1, 0}, {18, 5, 43, 0x02, 0, 0},
      {14, 5, 42, 0x00, 0, -1}, {17, 5, 43, 0x00, 0, 4}, {6, 4, 38, 0x00, 0, 4},
  };
  for (const auto& c : cases) {
    LegacyArchiveWriter w(c.version, 1);
    std::uint32_t def = w.begin("CComponentDefinition");
    w.preamble();
    // The block before the layers is two bytes longer from version 17 on. With the wrong size the
    // layer count would be read from the wrong bytes.
    w.zeros(c.version <= 16 ? 20 : 22);
    w.u32(1);
    // The layer is written in full inside the layer list, and the current layer then refers back
    // to it by slot.
    std::uint32_t layer = w.layer("Layer0", {1, 2, 3});
    w.back(layer);
    w.u32(c.nested);
    for (std::uint32_t k = 0; k < c.nested; ++k) w.definition("N", [] { return 0u; });
    w.u32(1);
    w.vertex({1, 2, 3});
    // No relationships, then a null where the active section plane would be named.
    // DefinitionNamesItsActiveSectionPlane covers the other values of that reference.
    w.u32(0);
    w.u16(0);
    w.zeros(16);
    w.string("Box");
    w.string("");
    w.string("");
    w.u32(0);
    auto written = static_cast<std::ptrdiff_t>(c.trailer) + c.trailer_error;
    Bytes trailer(static_cast<std::size_t>(written), 0);
    // The place is counted from the correct length, not from the length written. With a 42-byte
    // trailer the flags are at index 33, nine bytes before the thumbnail; bit 0 becomes def_flag0
    // and bit 1 def_flag1.
    trailer[c.trailer - 9] = c.flags;
    w.append(trailer);
    w.begin("CThumbnail");
    w.preamble();
    w.begin("CCamera");
    // The camera's fixed part: nine doubles for eye, target and up (72 bytes), two more doubles
    // (16), the projection byte, field of view and height (16), and 32 further bytes, 137 in all.
    w.zeros(137);
    w.u16(0);
    w.string("");
    w.zeros(33);
    w.begin("CDib");
    w.u32(0);
    w.u32(0);
    Reader r(w.bytes, c.version);
    // Where a case gives no behaviour schema the map is left alone, and version 14 then expects 42
    // bytes: an unknown schema is treated like schema 5, not like the shorter schema 4.
    if (c.behaviour_schema) r.archive.mapped_schemas["CComponentBehavior"] = *c.behaviour_schema;
    if (c.trailer_error != 0) {
      // One byte too few puts the check on the second FF of the thumbnail's tag and the zero after
      // it, hence FF00. Four bytes too many leave it inside the zero padding, hence 0000.
      std::string found = c.trailer_error < 0 ? "FF00" : "0000";  // inside the record, or zeros
      EXPECT_EQ(error_of([&] { r.archive.object(); }),
                "definition thumbnail expected after a " + std::to_string(c.trailer) +
                    "-byte trailer, found " + found)
          << c.version;
      continue;
    }
    auto read = r.archive.object();
    EXPECT_EQ(read.slot, def);
    EXPECT_EQ(read.value->detail().name, "Box") << c.version;
    EXPECT_EQ(read.value->detail().children.size(), 1u);
    EXPECT_EQ(read.value->detail().def_flag0, (c.flags & 1) != 0) << c.version;
    EXPECT_EQ(read.value->detail().def_flag1, (c.flags & 2) != 0) << c.version;
    EXPECT_EQ(r.archive.pos, r.buffer.size()) << c.version;
    // Nested definitions are not children: the child count stays 1 even with two of them. They are
    // reachable through the slot table, so they are counted there. Class records take slots too
    // and have to be left out of the count.
    std::uint32_t definitions = 0;
    for (const auto& [slot, entry] : r.archive.slots) {
      if (!entry.is_class && entry.class_name == "CComponentDefinition") ++definitions;
    }
    EXPECT_EQ(definitions, c.nested + 1) << c.version;
  }

  // A current layer that names another kind of object means the walk is out of step.
  LegacyArchiveWriter w(14, 1);
  w.begin("CComponentDefinition");
  w.preamble();
  w.zeros(20);
  w.u32(0);
  // With no layers listed, the next thing read is the current layer, and this vertex record stands
  // in its place. The read fails on the vertex itself, so the reference after it is not reached.
  std::uint32_t vertex = w.vertex({0, 0, 0});
  w.back(vertex);
  Reader r(w.bytes, 14);
  EXPECT_EQ(error_of([&] { r.archive.object(); }), "expected CLayer, read CVertex");
}

TEST(LegacyObjectReaders, DefinitionNamesItsActiveSectionPlane) {
  // After its relationships a definition refers to its active section plane, one of its own
  // entities: null, a short back-reference, or the long form once slots pass 0x7FFE.
  struct Case {
    std::uint32_t first_slot;
    bool active;
  };
  // Starting at 0x7FFE gives the first class the last short slot number, so the plane written
  // later falls at 0x7FFF or above and needs the long form of reference.
  for (const Case& c : {Case{1, false}, Case{1, true}, Case{0x7FFE, true}}) {
    SCOPED_TRACE("first slot " + std::to_string(c.first_slot));
    LegacyArchiveWriter w(17, c.first_slot);
    std::uint32_t plane = 0;
    w.definition("Cut box", [&] {
      w.vertex({0, 0, 0});
      plane = w.section_plane("Cut");
      // The writer emits this reference after the entities, so it is enough to set it inside the
      // callback, once the plane's slot is known.
      if (c.active) w.active_section_plane = plane;
      return 2u;
    });
    // Checks the setup: the plane's slot crosses the short range in the third case and in no
    // other. Without this the long form could go untested unnoticed.
    EXPECT_EQ(plane >= 0x7FFF, c.first_slot > 1);
    Reader r(w.bytes, 17, c.first_slot);
    auto read = r.archive.object();
    EXPECT_EQ(read.value->detail().name, "Cut box");
    EXPECT_EQ(read.value->detail().children.size(), 2u);
    EXPECT_EQ(r.archive.pos, r.buffer.size());
  }

  // Anything but a section plane there means the definition is out of step with the file.
  LegacyArchiveWriter w(17, 1);
  w.definition("Box", [&] {
    // The reference resolves correctly, but to a vertex. That the slot exists is not enough; the
    // class of its object is checked too.
    w.active_section_plane = w.vertex({0, 0, 0});
    return 1u;
  });
  Reader r(w.bytes);
  EXPECT_EQ(error_of([&] { r.archive.object(); }), "expected CSectionPlane, read CVertex");

  // A new object there is not what the definition names: its entities were all read before.
  LegacyArchiveWriter fresh(17, 1);
  std::uint32_t vertex_class = 0;
  fresh.definition("Box", [&] {
    fresh.vertex({0, 0, 0});
    // The vertex's class slot exists only once the vertex has been written, so it is looked up
    // inside the callback and kept for the expected message below.
    vertex_class = fresh.classes.at("CVertex");
    fresh.active_section_plane = 0x80000000u | vertex_class;  // a class reference, long form
    return 1u;
  });
  Reader f(fresh.bytes);
  char found[32];
  // A long reference is the marker ff 7f followed by a four-byte value, low byte first. The
  // message shows four bytes, so after the marker come the low byte of the class slot and a zero;
  // the high bit set above lies beyond them.
  std::snprintf(found, sizeof found, "bytes ff 7f %02x 00", vertex_class);
  EXPECT_EQ(error_of([&] { f.archive.object(); }),
            std::string("definition: expected a reference to its active section plane, found ") +
                found);
}

TEST(LegacyObjectReaders, DefinitionsNestedInInstancesAreBounded) {
  // Each definition holds one instance whose definition is written inline: a chain far deeper
  // than real component nesting must fail cleanly instead of exhausting the stack.
  LegacyArchiveWriter w(17, 1);
  // Calls itself through its own name, so it is a std::function. Each level writes a definition
  // whose one entity is an instance, and that instance's definition is the next level; at depth 0
  // a null reference closes the chain.
  std::function<void(int)> nest = [&](int depth) {
    if (depth == 0) {
      w.null();
      return;
    }
    w.definition("D", [&] {
      w.begin("CComponentInstance");
      w.preamble();
      w.draw();
      nest(depth - 1);
      w.doubles({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
      w.string("i");
      w.zeros(16);
      return 1u;
    });
  };
  nest(3);
  Reader shallow(w.bytes);
  auto outer = shallow.archive.object();
  ASSERT_EQ(outer.value->detail().children.size(), 1u);
  EXPECT_EQ(shallow.archive.pos, shallow.buffer.size());

  LegacyArchiveWriter deep_writer(17, 1);
  // The function writes to w by reference, so a fresh writer has to be swapped in under that name.
  // Otherwise the deep chain would be added behind the shallow one, and object() would read just
  // the shallow one.
  std::swap(w, deep_writer);
  nest(1000);
  Reader deep(w.bytes);
  // Three levels are read in full and a thousand are refused. The reader calls itself for each
  // level, so the limit has to apply before the stack runs out.
  EXPECT_EQ(error_of([&] { deep.archive.object(); }), "legacy object nesting too deep");
}

TEST(LegacyAppearance, TypedValues) {
  struct Case {
    std::uint8_t type;
    AttributeKind kind;
    Bytes bytes;
    std::string text;
  } cases[] = {
      {0, AttributeKind::Empty, {}, ""},
      {4, AttributeKind::Integer, {0xFF, 0xFF, 0xFF, 0xFF}, "-1"},
      {9, AttributeKind::Integer, {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
      {7, AttributeKind::Boolean, {0xFF}, "255"},
      {7, AttributeKind::Boolean, {0x01}, "1"},
      {6, AttributeKind::Real, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, "1.500000"},
      {12, AttributeKind::Real, {0, 0, 0, 0, 0, 0, 0xF8, 0xBF}, "-1.500000"},
      {17, AttributeKind::List, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 8, 0x40},
       "1.000000,2.000000,3.000000"},
      {10, AttributeKind::Text, {0xFF, 0xFE, 0xFF, 0x01, 'x', 0}, "x"},
      {11, AttributeKind::List, {3, 0, 0, 0, 0, 0, 0}, ",,"},
      {11, AttributeKind::List, {3, 0, 0, 0, 4, 5, 0, 0, 0, 0, 4, 6, 0, 0, 0}, "5,,6"},
      {11, AttributeKind::List, {2, 0, 0, 0, 0, 4, 5, 0, 0, 0}, ",5"},
  };
  // Values become text. The same four FF bytes give -1 as type 4 and 4294967295 as type 9, and a
  // boolean keeps its byte, so 0xFF gives 255. A list is a four-byte count and then a type byte
  // and value for each element, joined by commas; an empty element adds nothing between them, so
  // 5, empty, 6 reads "5,,6".
  for (const auto& c : cases) {
    Reader r(c.bytes);
    const AttributeValue v = r.archive.typed_value(c.type);
    EXPECT_EQ(v.text, c.text) << int(c.type);
    EXPECT_EQ(v.kind, c.kind) << int(c.type);
    EXPECT_EQ(r.archive.pos, c.bytes.size());
  }

  struct Bad {
    std::uint8_t type;
    Bytes bytes;
    std::string message;
  } bad[] = {
      {5, {}, "unknown legacy attribute type"},
      {4, {1, 2, 3}, "legacy archive truncated at offset 0x0"},
      {7, {}, "legacy archive truncated at offset 0x0"},
      {11, {0xA1, 0x86, 0x01, 0x00}, "attr array too large"},  // 100001
      {11, {1, 0, 0, 0}, "legacy archive truncated at offset 0x4"},
  };
  // Truncation is reported at the start of the value that did not fit: an integer with three bytes
  // left fails at 0x0, not at 0x3. An array that announces one element and then ends fails at 0x4,
  // where the element's type byte should be.
  for (const auto& c : bad) {
    Reader r(c.bytes);
    EXPECT_EQ(error_of([&] { r.archive.typed_value(c.type); }), c.message) << int(c.type);
  }

  Bytes largest{0xA0, 0x86, 0x01, 0x00};  // 100000 empty elements
  // A zero byte is the type of an empty element, which has no value bytes, so 100000 zeros fill
  // the largest array allowed. Joining that many empty texts gives 99999 commas.
  largest.insert(largest.end(), 100000, 0);
  Reader r(largest);
  EXPECT_EQ(r.archive.typed_value(11).text, std::string(99999, ','));

  Bytes nested(4, 0);
  // Each round inserts, before the closing four bytes, an array of one element whose type is again
  // 11. The result is 100000 arrays inside each other with an empty one at the centre. Every count
  // is small, so the depth limit is what has to stop it.
  for (int k = 0; k < 100000; ++k) nested.insert(nested.end() - 4, {1, 0, 0, 0, 11});
  Reader deep(nested);
  EXPECT_EQ(error_of([&] { deep.archive.typed_value(11); }), "legacy object nesting too deep");
}

TEST(LegacyAppearance, DictionariesAndContainers) {
  LegacyArchiveWriter w(17, 1);
  w.begin("CAttributeContainer");
  w.preamble();
  w.begin("CAttributeNamed");
  w.preamble();
  w.zeros(4);
  w.string("dynamic_attributes");
  w.string("a");
  w.u8(4);
  w.u32(5);
  // The key is repeated on purpose, with another type. The later entry replaces the earlier one,
  // so the result holds "last" and not 5.
  w.string("a");
  w.u8(10);
  w.string("last");
  // An empty key closes the entries, and one more word follows it. The second dictionary has 9
  // there, which is taken without affecting the result.
  w.string("");
  w.u32(0);
  w.begin("CAttributeNamed");
  w.preamble();
  w.zeros(4);
  w.string("none");
  w.string("");
  w.u32(9);
  // A null reference ends the container's list of dictionaries. It is consumed, so the cursor
  // finishes at the very end.
  w.u16(0);
  Reader r(w.bytes);
  auto attrs = r.archive.object().value;
  EXPECT_EQ(attrs->kind, "attrs");
  ASSERT_EQ(attrs->detail().children.size(), 2u);
  EXPECT_EQ(attrs->detail().children[0].value->detail().attributes,
            (AttributeDictionary{{"a", "last"}}));
  EXPECT_TRUE(attrs->detail().children[1].value->detail().attributes.empty());
  EXPECT_EQ(r.archive.pos, r.buffer.size());
}

TEST(LegacyAppearance, DictionarySchemaDecidesItsLastWord) {
  // The oldest writers (schema 0) end a dictionary at its empty key; later ones add a word.
  // The schema comes from the class record, or from the version map when the walk meets the
  // class only through a reference to a record read before the model section.
  struct Case {
    std::optional<std::uint16_t> record_schema;  // none: a class reference bound by the hint
    std::optional<std::int32_t> mapped_schema;
    bool word;
  };
  const Case cases[] = {
      {0, std::nullopt, false}, {1, std::nullopt, true}, {0, 1, false},
      {std::nullopt, 0, false}, {std::nullopt, 1, true}, {std::nullopt, std::nullopt, true},
  };
  // The record's own schema comes before the map: 0 in the record with 1 in the map still means no
  // word. Where neither gives a schema, the word is expected.
  for (const auto& c : cases) {
    LegacyArchiveWriter w(6, 1);
    w.begin("CAttributeContainer");
    w.preamble();
    // Two dictionaries are needed: a wrong decision about the first one's last word moves the
    // second by four bytes, so its name and entry would no longer be found.
    for (const char* name : {"TempShadowInfo", "Other"}) {
      if (c.record_schema) {
        w.schemas["CAttributeNamed"] = *c.record_schema;
        w.begin("CAttributeNamed");
      } else {
        // Slot 40 is declared nowhere in these bytes, so the reference alone does not say which
        // class it means, nor its schema. Being inside an attribute container settles the class,
        // and the schema has to come from the map.
        w.class_ref(40);
      }
      w.preamble();
      w.zeros(4);
      w.string(name);
      w.string("City");
      w.u8(10);
      w.string("Boulder");
      w.string("");
      if (c.word) w.u32(0);
    }
    w.u16(0);
    Reader r(w.bytes, 6);
    if (c.mapped_schema) r.archive.mapped_schemas["CAttributeNamed"] = *c.mapped_schema;
    auto attrs = r.archive.object().value;
    ASSERT_EQ(attrs->detail().children.size(), 2u) << c.word;
    EXPECT_EQ(attrs->detail().children[1].value->detail().name, "Other");
    EXPECT_EQ(attrs->detail().children[1].value->detail().attributes.at("City"), "Boulder");
    EXPECT_EQ(r.archive.pos, r.buffer.size());
  }
}

TEST(LegacyAppearance, LayersAndMaterials) {
  LegacyArchiveWriter w(17, 1);
  w.begin("CLayer");
  w.preamble();
  w.string("L");
  w.string("");  // marker right after the name: no flag byte
  w.u16(0);
  w.append({10, 20, 30, 40});
  w.string("");
  w.zeros(21);
  w.material("M", {1, 2, 3, 4}, 0.25, 0);
  Reader r(w.bytes);
  auto layer = r.archive.object().value;
  EXPECT_EQ(layer->hidden, 0u);
  // The fourth byte written is 40 but the layer reports 255: a layer's own alpha is not taken
  // over. The material below keeps its fourth byte, 4.
  EXPECT_EQ(layer->detail().color, (std::array<std::int32_t, 4>{10, 20, 30, 255}));
  auto material = r.archive.object().value;
  EXPECT_EQ(material->detail().color, (std::array<std::int32_t, 4>{1, 2, 3, 4}));
  // The writer is given 0.25 and then 0, and the result is 0.0: the stored value counts only when
  // the flag after it is set. In TextureBlocks 0.5 is followed by 1 and comes through.
  EXPECT_EQ(material->detail().transparency, 0.0);
  EXPECT_EQ(r.archive.pos, r.buffer.size());
}

// A JPEG image record ends with one more int32 (a quality); PNG has none.
TEST(LegacyAppearance, TextureBlocks) {
  auto material = [](std::uint32_t format, const Bytes& after_image) {
    LegacyArchiveWriter w(17, 1);
    w.begin("CMaterial");
    w.preamble();
    w.string("Brick");
    w.u16(1);
    w.zeros(2);
    w.begin("CDib");
    w.u32(format);
    w.u32(4);
    w.append({0x89, 'P', 'N', 'G'});
    // The trailer stands between the image bytes and the texture size. Four bytes too many or too
    // few therefore move both size doubles, which is how the reader notices a wrong trailer.
    w.append(after_image);
    w.doubles({12, 24});
    w.string("brick.png");
    w.append({7, 8, 9, 0xFF, 0, 0, 0, 0, 0});
    w.string("");
    w.zeros(8);
    w.f64(0.5);
    w.u8(1);
    return w.bytes;
  };
  // The last case has a quality of -1. It is accepted, so the four bytes are there because of the
  // format and not because of their value.
  for (const auto& [format, trailer] : {std::pair{4u, Bytes{}}, {1u, Bytes{70, 0, 0, 0}},
                                        {1u, Bytes{0xFF, 0xFF, 0xFF, 0xFF}}}) {
    SCOPED_TRACE(format);
    Reader r(material(format, trailer));
    auto m = r.archive.object().value;
    EXPECT_EQ(m->detail().texture_file, "brick.png");
    EXPECT_EQ(m->detail().texture_width, 12);
    EXPECT_EQ(m->detail().texture_height, 24);
    EXPECT_EQ(m->detail().transparency, 0.5);
    EXPECT_TRUE(m->detail().colorized);
    EXPECT_EQ(m->detail().color[0], 7);
    // The material holds the slot of its image, not the bytes. The data found there is the 4 bytes
    // announced by the length; the quality is not part of it.
    EXPECT_EQ(r.archive.slots.at(m->detail().image_slot).value->detail().dib.size(), 4u);
    EXPECT_EQ(r.archive.pos, r.buffer.size());
  }
  // Four bytes more than the format has, or a JPEG without its trailer.
  for (const auto& [format, trailer] : {std::pair{4u, Bytes{70, 0, 0, 0}}, {1u, Bytes{}}}) {
    Reader r(material(format, trailer));
    EXPECT_EQ(error_of([&] { r.archive.object(); }), "texture size block misaligned") << format;
  }
}

// Where the file must hold a given class, another one means the walk lost step: it fails at
// that read, not later.
TEST(LegacyArchive, ReadsOfAKnownClassCheckIt) {
  LegacyArchiveWriter w(17, 1);
  const std::uint32_t dib = w.begin("CDib");
  w.u32(0);
  w.u32(0);
  w.back(dib);
  w.null();
  w.back(dib);
  Reader r(w.bytes);
  r.archive.object();
  // The three calls read the three references in the order they were written. The back-reference
  // gives the same slot as the record itself, a null gives slot 0 whichever class was asked for,
  // and the last one finds an image where a definition is wanted.
  EXPECT_EQ(r.archive.object_of("CDib").slot, dib);
  EXPECT_EQ(r.archive.object_of("CComponentDefinition").slot, 0u);  // null is allowed
  EXPECT_EQ(error_of([&] { r.archive.object_of("CComponentDefinition"); }),
            "expected CComponentDefinition, read CDib");
}

TEST(LegacyAppearance, ImageDataAndTypedRefs) {
  auto dib = [](std::uint32_t length, std::size_t pad) {
    LegacyArchiveWriter w(17, 1);
    w.begin("CDib");
    w.u32(0);
    w.u32(length);
    w.zeros(pad);
    return w.bytes;
  };
  Bytes exact = dib(0, 10);
  // The record is 28 bytes: 10 for the class declaration, 8 for format and length, 10 of padding.
  // A length of 28 passes the plausibility check, which compares with the whole file, and then
  // fails as truncated at 18, where the data starts. A length of 29 is refused outright.
  std::uint32_t size = static_cast<std::uint32_t>(exact.size());
  Reader at_size(dib(size, 10));
  EXPECT_EQ(error_of<std::out_of_range>([&] { at_size.archive.object(); }),
            "legacy archive truncated at offset 0x12");  // where the image data starts
  Reader past(dib(size + 1, 10));
  EXPECT_EQ(error_of([&] { past.archive.object(); }), "implausible dib length");

  Bytes dib_record = dib(2, 2);
  Reader t(dib_record);
  auto table = t.archive.table();
  // A separate cursor over the same bytes, with the slot table shared. The wrong class is refused
  // from its declaration alone, before read_camera_body could take the image's fields for a
  // camera.
  ArchiveCursor reader(t.archive.bytes, 0);
  EXPECT_EQ(error_of([&] { skip_typed_ref(table, reader, "CCamera", read_camera_body); }),
            "expected CCamera decl, got CDib");
  ArchiveCursor ok(t.archive.bytes, 0);
  skip_typed_ref(table, ok, "CDib", read_dib_body);
  EXPECT_EQ(ok.pos, t.buffer.size());
  // Holds after both calls together, so the refused declaration above used up no slot.
  EXPECT_EQ(t.archive.next_slot, 2u);  // a class slot was allocated, no object slot
  EXPECT_EQ(t.archive.class_slots.at("CDib"), 1u);

  // Little-endian tags: 0x8001 is a class reference to slot 1, where CDib was declared above, so
  // it cannot start a camera. The tag at offset 4 is a plain back-reference to slot 5; it has no
  // body, so skipping it moves the cursor by just two bytes.
  Bytes refs{0x01, 0x80, 0x02, 0x80, 0x05, 0x00};
  ArchiveCursor by_ref(ByteView(refs), 0);
  EXPECT_EQ(error_of([&] { skip_typed_ref(table, by_ref, "CCamera", read_camera_body); }),
            "unexpected CCamera class-ref");
  by_ref.pos = 4;
  skip_typed_ref(table, by_ref, "CCamera", read_camera_body);
  EXPECT_EQ(by_ref.pos, 6u);
}

namespace {

// The object has no slot of its own. References by number find it only after a test puts it in a
// SlotMap, while loops and their edge uses hold pointers and need no slot.
LegacyObjectPtr value(std::string_view kind) {  // kind: a literal, as the readers use
  auto v = std::make_shared<LegacyObject>();
  v->kind = kind;
  return v;
}

}  // namespace

TEST(LegacyFill, EntitiesBecomeGeometry) {
  SlotMap slots;
  // Registers an object and returns it, so that its fields can be filled in afterwards; the map
  // and the caller share the same object.
  auto put = [&](std::uint64_t slot, LegacyObjectPtr v) {
    slots[slot] = LegacySlotEntry{false, "x", 0, v};
    return v;
  };
  auto v1 = put(1, value("vertex"));
  v1->point = {1, 2, 3};
  put(2, value("vertex"))->point = {4, 5, 6};
  auto edge = put(3, value("edge"));
  edge->vertex_start = 1;
  edge->vertex_end = 2;
  edge->draw_byte6 = 1;
  auto plain = put(4, value("edge"));
  plain->vertex_start = 1;
  // No object has slot 99. The edge is kept with this end, and the number is listed among the
  // absent vertices instead of the edge being dropped.
  plain->vertex_end = 99;  // unresolved
  auto use = [&](std::uint64_t e, bool reversed) {
    auto u = value("edgeuse");
    u->edge_slot = e;
    u->reversed = reversed;
    return u;
  };
  auto loop = value("loop");
  loop->edge_uses = {use(3, false), use(77, false)};
  auto empty_loop = value("loop");
  // A set of texture values is used only if it has all nine. Of the two records attached to the
  // face, the first has nine front values and no flag, the second eight and the flag. The face
  // takes its values from the first and still gets the flag from the second.
  auto ftc = [&](std::size_t n, bool flag) {
    auto t = value("ftc");
    t->detail().front_uv.assign(n, 1.0);
    t->detail().back_uv.assign(9, 2.0);
    t->detail().front_uv_flag = flag;
    return t;
  };
  auto attrs = put(5, value("attrs"));
  attrs->detail().children = {{0, "", ftc(9, false)}, {0, "", ftc(8, true)}};
  auto face = put(6, value("face"));
  face->plane = {0, 1, 0, 5};
  face->draw_material = 12;
  face->loops = {loop, empty_loop};
  face->attrs_slot = 5;
  auto other = put(7, value("face"));
  other->plane = {0, 0, 1, 0};
  auto reversed_loop = value("loop");
  reversed_loop->edge_uses = {use(3, true)};
  other->loops = {reversed_loop};

  auto dict = [&](std::string name, std::string v) {
    auto d = value("dict");
    d->detail().name = std::move(name);
    d->detail().attributes = {{"k", std::move(v)}};
    return d;
  };
  auto instance_attrs = put(8, value("attrs"));
  // Two dictionaries share the name looked for. The first one counts, so "k" is "1"; the one named
  // "other" is passed over.
  instance_attrs->detail().children = {{0, "", dict("other", "0")},
                                       {0, "", dict("dynamic_attributes", "1")},
                                       {0, "", dict("dynamic_attributes", "2")}};
  auto inst = value("instance");
  inst->detail().name = "chair";
  inst->detail().transform = std::vector<double>(13, 1.0);
  inst->attrs_slot = 8;
  inst->layer_ref = 4;
  auto plane = value("sectionplane");

  GeometryStore g;
  // A null object and a kind that is no geometry are skipped without an error. Edge 3 is not in
  // the list and is reached through the loop of face 6. Because that face comes before edge 4, the
  // edge ids are 3 and then 4.
  fill(g,
       {{0, "", nullptr}, {9, "CCurve", value("curve")}, {6, "CFace", face}, {7, "CFace", other},
        {4, "CEdge", plain}, {10, "CComponentInstance", inst}, {11, "CSectionPlane", plane}},
       slots);
  g.finish();

  EXPECT_EQ(g.edge_ids, (std::vector<std::int64_t>{3, 4}));
  // The value 1 in draw_byte6 becomes 16 in the edge's flags; the edge that leaves it unset gets
  // 0.
  EXPECT_EQ(g.edges[0].flags, 16);
  EXPECT_EQ(g.edges[1].flags, 0);
  EXPECT_EQ(g.vertex_ids, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(g.edge_ends(1).end, 99);
  EXPECT_EQ(g.absent_vertex_ids, (std::vector<std::int64_t>{99}));
  ASSERT_EQ(g.face_ids, (std::vector<std::int64_t>{6, 7}));
  const RawFace f = g.face_record(0);
  EXPECT_EQ(f.normal, (Point3{0, 1, 0}));
  EXPECT_EQ(f.front_material, 12);
  EXPECT_FALSE(f.back_material);
  ASSERT_EQ(f.loops.size(), 2u);
  // The use of slot 77, which holds no edge, stays in the loop for the reference check to refuse.
  ASSERT_EQ(f.loops[0].size(), 2u);
  EXPECT_EQ(f.loops[0][0].direction, 1);
  EXPECT_EQ(f.loops[0][1].edge_id, 77);
  EXPECT_EQ(g.absent_edge_ids, (std::vector<std::int64_t>{77}));
  EXPECT_TRUE(f.loops[1].empty());
  EXPECT_TRUE(f.front_uv);  // from the first record; the second has only 8 front values
  EXPECT_TRUE(f.front_texture_flag);
  EXPECT_EQ((*f.back_uv)[0], 2.0);
  // A reversed use is stored as direction -1 and a forward one as 1. Both faces use edge 3, which
  // appears once in the edge list.
  EXPECT_EQ(g.face_record(1).loops[0][0].direction, -1);
  EXPECT_FALSE(g.faces[1].front_material_id());

  ASSERT_EQ(g.instances.size(), 1u);
  const RawInstance& i = g.instances[0];
  // The instance names no definition and is kept with id 0. Its material, also unset, is reported
  // as absent, while layer 4 is passed on as written.
  EXPECT_EQ(i.definition_id, 0);
  EXPECT_EQ(i.layer_id, 4);
  EXPECT_FALSE(i.material_id);
  EXPECT_EQ(dynamic_attributes(i), (AttributeDictionary{{"k", "1"}}));
  ASSERT_EQ(g.section_planes.size(), 1u);
  // The plane object was given no values, so the result is the default plane (0, 0, 1, 0).
  EXPECT_EQ(g.section_planes[0].plane, (std::array<double, 4>{0, 0, 1, 0}));
}

TEST(LegacyFill, ObjectsReferencedAgainAreFilledOnce) {
  // A crafted file can reference one large loop or instance from many places; within a parse
  // each is turned into geometry once.
  SlotMap slots;
  auto edge = value("edge");
  edge->vertex_start = 1;
  edge->vertex_end = 2;
  slots[3] = LegacySlotEntry{false, "CEdge", 0, edge};
  auto use = value("edgeuse");
  use->edge_slot = 3;
  auto loop = value("loop");
  loop->edge_uses = {use};
  auto face = [&] {
    auto f = value("face");
    f->plane = {0, 0, 1, 0};
    // The same loop appears twice in each face, and both faces share it, so four references lead
    // to one object. The instance is likewise listed twice under one slot.
    f->loops = {loop, loop};
    return f;
  };
  auto inst = value("instance");
  std::vector<ObjectRef> list{{6, "CFace", face()}, {7, "CFace", face()},
                              {8, "CGroup", inst},  {8, "CGroup", inst}};
  // The record of what was already filled is kept outside fill(), so it has to be the same object
  // for all calls of one parse. The first face to name the loop gets it and the second ends up
  // with none; the second store stays empty because all of it is already in the first.
  FillSeen seen;
  GeometryStore first;
  fill(first, list, slots, &seen);
  first.finish();
  ASSERT_EQ(first.face_ids, (std::vector<std::int64_t>{6, 7}));
  EXPECT_EQ(first.faces[0].loop_count, 1u);
  EXPECT_EQ(first.faces[1].loop_count, 0u);
  EXPECT_EQ(first.instances.size(), 1u);
  GeometryStore second;
  fill(second, list, slots, &seen);
  second.finish();
  EXPECT_TRUE(second.faces.empty());
  EXPECT_TRUE(second.instances.empty());

  GeometryStore unguarded;
  // Without that record nothing is held back: the second face has both of its loops and the
  // instance appears twice.
  fill(unguarded, list, slots);
  unguarded.finish();
  EXPECT_EQ(unguarded.faces[1].loop_count, 2u);
  EXPECT_EQ(unguarded.instances.size(), 2u);
}

// The camera's schema, from its class record, decides the length of its tail; so does the image
// record's schema for the quality after a JPEG.
TEST(LegacyAppearance, CameraAndImageBySchema) {
  struct Case {
    std::uint16_t camera, dib;
    std::size_t tail;
    bool quality;
    bool in_step;
  } cases[] = {
      {5, 3, 33, true, true},  {4, 2, 8, false, true},  {4, 3, 8, true, true},
      {5, 3, 8, true, false},  {4, 2, 33, false, false}, {4, 2, 8, true, false},
  };
  // Camera schema 5 goes with a 33-byte tail and schema 4 with 8 bytes; image schema 3 has a
  // quality and schema 2 has none. The cases marked as out of step break one of these pairings in
  // the bytes, and the reader must then not land on the closing null.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.camera) + "/" + std::to_string(c.dib));
    LegacyArchiveWriter w(8, 1);
    w.schemas["CCamera"] = c.camera;
    w.schemas["CDib"] = c.dib;
    w.begin("CCamera");
    w.zeros(137);
    w.u16(1);
    w.string("");
    w.zeros(c.tail);
    w.begin("CDib");
    w.u32(1);
    w.u32(2);
    w.append({0xFF, 0xD8});
    if (c.quality) w.u32(70);
    w.null();
    Reader r(w.bytes, 8);
    // A record of the wrong length may throw or may be read to some other position. Both are valid
    // outcomes for the cases out of step, so the exception is dropped and the position alone
    // decides.
    try {
      r.archive.object();
      r.archive.object();
    } catch (const std::exception&) {
    }
    EXPECT_EQ(r.archive.pos == r.buffer.size() - 2, c.in_step);
  }
}

TEST(LegacyObjectReaders, RadialDimensions) {
  // The text, the font, the arc measured and the text's place; the next entity follows at once.
  for (bool arc_read_before : {false, true}) {
    SCOPED_TRACE(arc_read_before);
    LegacyArchiveWriter w(14, 1);
    w.begin("CDimensionRadial");
    w.preamble();
    w.draw();
    w.string("R12");
    w.back(7);  // the font, read before
    w.u8(0);
    w.u32(3);
    if (arc_read_before) {
      w.back(8);
    } else {
      w.null();
    }
    w.doubles({3.5, 0.5});
    w.u8(0);
    // The end of the dimension, taken before the vertex is added. The dimension has to stop
    // exactly here for the vertex to be recognised by its tag.
    std::size_t end = w.bytes.size();
    w.vertex({1, 2, 3});
    Reader r(w.bytes, 14, 1, 100);
    auto dim = r.archive.object();
    EXPECT_EQ(dim.value->kind, "dimension");
    EXPECT_EQ(dim.value->detail().text, "R12");
    EXPECT_EQ(r.archive.pos, end);
    EXPECT_EQ(r.archive.object().value->kind, "vertex");
  }
}

// After its font a text holds a fixed block, its anchor point, the entity its leader points at,
// offsets and flags, then its string. The flag byte before the string may be 0, and a leader
// entity that the text writes first declares classes and takes slots that later records use.
TEST(LegacyObjectReaders, TextFieldsAroundTheLeaderEntity) {
  auto edge = [](LegacyArchiveWriter& w) {
    w.begin("CEdge");
    w.preamble();
    w.draw();
    w.vertex({0, 0, 0});
    w.vertex({1, 0, 0});
    w.null();
  };
  struct Case {
    std::string name;
    std::function<void(LegacyArchiveWriter&)> leader;
    std::uint8_t last_flag;
  } cases[] = {
      {"no leader", [](LegacyArchiveWriter& w) { w.null(); }, 0},
      {"no leader, flag set", [](LegacyArchiveWriter& w) { w.null(); }, 1},
      {"leader to an earlier entity", [](LegacyArchiveWriter& w) { w.back(5); }, 0},
      {"leader to an edge written here", edge, 1},
      {"leader to an edge written here, flag clear", edge, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LegacyArchiveWriter w(17, 100);
    w.begin("CText");
    w.preamble();
    w.draw();
    w.null();  // font
    w.zeros(16);
    // These two words and the point complete the fixed part: 16 + 8 + 24 = 48 bytes between the
    // font and the leader, the same 48 that are written as zeros further down.
    w.u32(4);
    w.u32(4);
    w.doubles({1, 2, 3});
    c.leader(w);
    // Ten bytes finish the leader's end: a null second entity (2) and two empty path counts (4
    // each), in the layout that dimension ends use as well.
    w.zeros(10);
    w.doubles({0, 0, 0, 0, 0, 1});
    w.u32(2);
    w.u32(1);
    w.u16(1);
    w.u32(3);
    w.u8(c.last_flag);
    w.string("N1");
    w.zeros(5);
    // The slot given here already includes the classes and objects that the leader wrote. An edge
    // inside the text declares two classes and adds three objects, and the vertex read afterwards
    // matches only if the reader counted them all.
    const std::uint32_t after = w.vertex({4, 5, 6});
    Reader r(w.bytes, 17, 100, 100);
    EXPECT_EQ(r.archive.object().value->detail().text, "N1");
    const auto vertex = r.archive.object();
    EXPECT_EQ(vertex.class_name, "CVertex");
    EXPECT_EQ(vertex.slot, after);
    EXPECT_EQ(vertex.value->point[2], 6.0);
    EXPECT_EQ(r.archive.pos, r.buffer.size());
  }

  // An edge written inside the text has taken its slots: no other layout may be tried then.
  LegacyArchiveWriter w(17, 100);
  w.begin("CText");
  w.preamble();
  w.draw();
  w.null();
  w.zeros(48);  // head and point
  edge(w);
  // Zeros stand where the offsets, flags and string should be. The reader finds no string marker
  // and has to fail: the edge's slots are already taken, and reading it again under another layout
  // would number it twice.
  w.zeros(200);
  Reader r(w.bytes, 17, 100, 100);
  EXPECT_EQ(error_of([&] { r.archive.object(); }),
            "text: expected its string after the leader's end, found bytes 00 00 00 00");
}

// Each end of a linear dimension names the entity it is attached to, then a count of more
// entities. An entity written nowhere before (a free vertex) is written there in full and takes
// its slot there; the font's flag byte is followed by one byte per set bit.
TEST(LegacyObjectReaders, DimensionsWithTheirFont) {
  // Hides the End of the test support inside this test. A linked end here has one step in its
  // first path.
  enum class End { back_reference, new_vertex, linked, null };
  struct Case {
    int version;
    End first, second;
    // Class and object of the dimension and of its font make 4. The first new vertex adds its
    // class and itself, the second only itself, so two new vertices give 7 and one gives 6.
    // Back-references and nulls add none.
    std::uint32_t slots;  // taken by the dimension, its font and the vertices written in it
  } cases[] = {
      {8, End::back_reference, End::back_reference, 4},
      {8, End::new_vertex, End::new_vertex, 7},
      {8, End::linked, End::null, 4},
      {20, End::linked, End::linked, 4},
      {20, End::new_vertex, End::back_reference, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.first) * 10 + static_cast<int>(c.second));
    LegacyArchiveWriter w(c.version, 1);
    auto end = [&](End kind) {
      if (kind == End::new_vertex) {
        w.vertex({1, 2, 3});
      } else if (kind == End::null) {
        w.null();
      } else {
        // The slots 0x9001 and 0x9002 are filled by no record here. They lie below the 0x10000
        // passed to the reader, and they are large enough to need the long form of reference.
        w.back(0x9001);
      }
      // A null second entity, the length of the first entity's path with its steps, then an empty
      // path for the second.
      w.u16(0);
      w.u32(kind == End::linked ? 1 : 0);
      if (kind == End::linked) w.back(0x9002);
      w.u32(0);
    };
    w.begin("CDimensionLinear");
    w.preamble();
    w.draw();
    w.string("12in");
    w.begin("CSkFont");
    w.null();
    // The flag byte 0x03 has two bits set, so two more bytes follow it. Up to version 16 the font
    // has no such byte, and its name comes next.
    if (c.version > 16) w.append({0x03, 9, 9});
    w.string("Tahoma");
    w.zeros(15);
    // The flag byte and word after the font (5 bytes) and the first end's fixed head (32). The
    // second end has a 32-byte head of its own, written separately below.
    w.zeros(37);
    end(c.first);
    w.zeros(32);
    end(c.second);
    // Zeros for what the test above writes out field by field: six doubles, a word, two doubles
    // and a word, 48 + 4 + 16 + 4 = 72 bytes.
    w.zeros(72);
    w.null();
    Reader r(w.bytes, c.version, 1, 0x10000);
    auto dim = r.archive.object();
    EXPECT_EQ(dim.value->kind, "dimension");
    EXPECT_EQ(dim.value->detail().text, "12in");
    EXPECT_EQ(r.archive.pos, r.buffer.size() - 2);
    EXPECT_EQ(r.archive.next_slot, 1 + c.slots);
    EXPECT_TRUE(r.archive.gap_armed);
    EXPECT_EQ(r.archive.gap_base, r.archive.next_slot);
  }

  LegacyArchiveWriter w(8, 1);
  w.begin("CDimensionLinear");
  w.preamble();
  w.draw();
  w.string("");
  w.null();
  w.zeros(37);
  w.back(0x9001);
  w.u16(0);
  w.u32(1001);
  Reader r(w.bytes, 8, 1, 0x10000);
  EXPECT_EQ(error_of([&] { r.archive.object(); }),
            "dimension end: a path of 1001 steps, at most 1000 expected");
}

// The model's own view is the archive's first camera, the one that declares its class; fields
// that are no view give none.
TEST(LegacyModelCamera, TheFirstCameraRecordsFields) {
  auto file = [](const std::vector<double>& head, std::uint8_t projection, double fov, double height,
                 std::size_t cut = 0) {
    // Three stray bytes come before the class declaration, so the camera has to be found by
    // searching and not at a fixed offset. The declaration is the tag FF FF, a schema, the name's
    // length of 7 and the name.
    Bytes b{1, 2, 3, 0xFF, 0xFF, 5, 0, 7, 0, 'C', 'C', 'a', 'm', 'e', 'r', 'a'};
    auto put = [&](double v) {
      std::uint8_t raw[8];
      std::memcpy(raw, &v, 8);
      b.insert(b.end(), raw, raw + 8);
    };
    for (double v : head) put(v);  // eye, target, up
    put(1), put(1000);
    b.push_back(projection);
    put(fov), put(height);
    b.resize(b.size() + 32, 0);
    // Cutting 40 bytes removes the 32 closing bytes and the whole height double before them, so
    // the record ends behind the field of view and gives no camera.
    b.resize(b.size() - cut);
    return b;
  };
  const std::vector<double> view{10, -20, 30, 0, 0, 0, 0, 0, 1};
  const Bytes whole = file(view, 1, 35, 133);
  const auto camera = read_model_camera(ByteView(whole));
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->eye, (Point3{10, -20, 30}));
  EXPECT_EQ(camera->up, (Point3{0, 0, 1}));
  EXPECT_FALSE(camera->orthographic);
  EXPECT_EQ(camera->fov, 35);
  EXPECT_EQ(camera->ortho_height, 133);
  // The projection byte decides: 0 is orthographic and 1 is perspective.
  const Bytes orthographic = file(view, 0, 35, 50);
  EXPECT_TRUE(read_model_camera(ByteView(orthographic))->orthographic);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // The fields must make a usable view: an eye that lies on its target has no direction, and
  // neither NaN nor a field of view of 0 is accepted in these perspective records. The last case
  // has the tag bytes FF FF everywhere but no class name after them.
  const Case none[] = {
      {"eye on the target", file({5, 5, 5, 5, 5, 5, 0, 0, 1}, 1, 35, 133)},
      {"not a number", file({nan, 0, 0, 1, 1, 1, 0, 0, 1}, 1, 35, 133)},
      {"no field of view", file(view, 1, 0, 133)},
      {"cut short", file(view, 1, 35, 133, 40)},
      {"no camera class", Bytes(200, 0xFF)},
  };
  for (const Case& c : none) EXPECT_FALSE(read_model_camera(ByteView(c.bytes))) << c.name;
}
