/*
 * Checks how a legacy archive is decoded, by feeding hand-built bytes to a reader and looking at
 * both the values and the state left behind. The tests move from strings, to tagged objects and
 * their slot numbers, to references that need a hint or a shift, and end with the version map's
 * schemas. A reader is stateful: an object read advances the position and may fill slots that
 * later tags refer to, so the order of reads within a test matters. Failures are compared by their
 * exact message, including the offset or slot it names.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "quorvel/legacy/archive.hpp"
#include "support/legacy_archive_writer.hpp"

using namespace quorvel;
using namespace quorvel::legacy;
using testing_support::Bytes;
using testing_support::LegacyArchiveWriter;

namespace {

using Reader = testing_support::ArchiveReader;
using testing_support::error_of;

// Builds a class record by hand: the 0xFFFF tag, the schema, the name's length as 16 bits, then
// the name with no terminator. That makes 6 bytes plus the name, so CVersionMap takes 17, a size
// the offset in the version map test depends on.
Bytes class_record(std::string_view name, std::uint16_t schema = 0) {
  LegacyArchiveWriter w(17, 1);
  w.u16(0xFFFF);
  w.u16(schema);
  w.u16(static_cast<std::uint16_t>(name.size()));
  for (char c : name) w.u8(static_cast<std::uint8_t>(c));
  return w.bytes;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(LegacyCursor, PrimitivesAndStrings) {
  // After the three marker bytes comes a count of UTF-16 units, not of characters or bytes. The
  // surrogate pair D83D DE42 therefore counts as 2 and decodes to one character, U+1F642, of four
  // UTF-8 bytes.
  Reader r(Bytes{0xFF, 0xFE, 0xFF, 0x02, 0x41, 0x00, 0xE9, 0x00,   // "Aé"
                 0xFF, 0xFE, 0xFF, 0x02, 0x3D, 0xD8, 0x42, 0xDE,   // a surrogate pair
                 0xFF, 0xFE, 0xFF, 0x02, 0x3D, 0xD8, 0x41, 0x00,   // a lone high half
                 0xFF, 0xFE, 0xFF, 0x01, 0x42, 0xDE});             // a lone low half
  EXPECT_EQ(r.archive.utf16(), "A\xC3\xA9");
  EXPECT_EQ(r.archive.utf16(), "\xF0\x9F\x99\x82");
  // Half a pair becomes U+FFFD and the unit after it is still decoded by itself. The literal is
  // split because A is a hex digit and would otherwise be taken into the \xBD escape.
  EXPECT_EQ(r.archive.utf16(), "\xEF\xBF\xBD" "A");
  EXPECT_EQ(r.archive.utf16(), "\xEF\xBF\xBD");
  EXPECT_EQ(r.archive.pos, r.buffer.size());

  LegacyArchiveWriter w(17, 1);
  // A count byte of 0xFF says that a 16-bit count follows, here 3. The third unit is a zero that
  // belongs to the text, hence the explicit length in the expected string.
  w.append({0xFF, 0xFE, 0xFF, 0xFF, 0x03, 0x00, 'a', 0, 'b', 0, 0, 0});
  Reader long_form(w.bytes);
  EXPECT_EQ(long_form.archive.utf16(), std::string("ab\0", 3));

  Reader empty(Bytes{0xFF, 0xFE, 0xFF, 0x00, 7});
  EXPECT_EQ(empty.archive.utf16(), "");
  EXPECT_EQ(empty.archive.u8(), 7);
  // A failed read leaves the position alone, so the next call reports the same offset 0x5.
  EXPECT_EQ(error_of<std::out_of_range>([&] { empty.archive.u8(); }),
            "legacy archive truncated at offset 0x5");
  EXPECT_EQ(error_of<std::out_of_range>([&] { empty.archive.take(1); }),
            "legacy archive truncated at offset 0x5");

  // The offset in a truncation message is where the failing read began, not where the bytes ran
  // out: two units need 4 bytes from 0x4, and only 3 are there. In the last case the 16-bit count
  // is 0xFFFF too, which leads on to a 32-bit count, and the text would start at 0xa.
  struct Case {
    Bytes bytes;
    std::string message;
  } cases[] = {
      {{0xFF, 0xFE}, "expected legacy string record"},
      {{0xFF, 0xFE, 0xFE, 0x00}, "expected legacy string record"},
      {{0xFF, 0xFE, 0xFF}, "legacy archive truncated at offset 0x3"},
      {{0xFF, 0xFE, 0xFF, 0x02, 0x41, 0x00, 0x42}, "legacy archive truncated at offset 0x4"},
      {{0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, "legacy archive truncated at offset 0xa"},
  };
  for (const auto& c : cases) {
    Reader bad(c.bytes);
    std::string got = error_of<std::exception>([&] { bad.archive.utf16(); });
    EXPECT_EQ(got, c.message);
  }
}

TEST(LegacyArchive, TagsAndSlotNumbering) {
  // Class record + vertex, class reference + vertex, back-reference, null.
  LegacyArchiveWriter w(17, 10);
  auto first = w.vertex({1, 2, 3});
  auto second = w.vertex({4, 5, 6});
  w.back(first);
  w.null();
  Reader r(w.bytes, 17, 10, 10);
  auto a = r.archive.object();
  // The class record takes slot 10 itself, so the first vertex gets 11. The second vertex only
  // refers to the class and gets 12, while the back-reference and the null take no slot, which
  // leaves 13 as the next.
  EXPECT_EQ(a.slot, 11u);
  EXPECT_EQ(a.class_name, "CVertex");
  EXPECT_EQ(a.value->point, (Point3{1, 2, 3}));
  EXPECT_TRUE(r.archive.slots.at(10).is_class);
  EXPECT_EQ(r.archive.class_slots.at("CVertex"), 10u);
  auto b = r.archive.object();
  EXPECT_EQ(b.slot, second);
  EXPECT_EQ(b.slot, 12u);
  auto c = r.archive.object();
  EXPECT_EQ(c.slot, first);
  // A back-reference yields the very same object, not an equal copy.
  EXPECT_EQ(c.value, a.value);
  std::uint64_t before = r.archive.pos;
  auto d = r.archive.object();
  EXPECT_EQ(d.slot, 0u);
  EXPECT_EQ(d.class_name, "");
  EXPECT_EQ(d.value, nullptr);
  EXPECT_EQ(r.archive.pos, before + 2);
  EXPECT_EQ(r.archive.next_slot, 13u);
}

TEST(LegacyArchive, ClassNamesHintsAndReferences) {
  Bytes forty = cat({class_record(std::string(40, 'X'))});
  Reader r40(forty);
  // A name of 40 characters passes the length check and fails only for want of a reader; 41 is
  // refused as a name.
  EXPECT_EQ(error_of<std::runtime_error>([&] { r40.archive.object(); }),
            "no legacy reader for " + std::string(40, 'X'));
  Reader r41(class_record(std::string(41, 'X')));
  EXPECT_EQ(error_of<std::runtime_error>([&] { r41.archive.object(); }),
            "implausible legacy class name");

  // A class reference to an unseen slot binds it to the hint.
  LegacyArchiveWriter w(17, 1);
  w.class_ref(18);
  w.preamble();
  w.string("Walls");
  w.append({0, 0, 0, 0});
  w.string("");
  w.u16(0x0100);
  w.append({1, 2, 3, 4});
  w.string("");
  w.zeros(21);
  Reader hinted(w.bytes, 17, 40, 40);
  auto layer = hinted.archive.object("CLayer");
  EXPECT_EQ(layer.class_name, "CLayer");
  // Slot 18 was bound without a record being read, so the numbering does not move and the layer
  // takes the first free slot, 40. With no record there is no schema to store either.
  EXPECT_EQ(layer.slot, 40u);
  EXPECT_EQ(layer.value->detail().name, "Walls");
  EXPECT_EQ(hinted.archive.class_slots.at("CLayer"), 18u);
  EXPECT_EQ(hinted.archive.class_schemas.count("CLayer"), 0u);
  Reader unhinted(w.bytes, 17, 40, 40);
  EXPECT_EQ(error_of<std::runtime_error>([&] { unhinted.archive.object(); }),
            "unknown legacy class slot 18: no class record was read there");

  // Long form: class reference with the top bit, back-reference without.
  LegacyArchiveWriter lf(17, 1);
  lf.u16(0x7FFF);
  // 0x7FFF announces a 32-bit tag. Its top bit marks a class reference and the rest is the slot,
  // 0x12 or 18, which the hint binds to CVertex. The second tag names 18 without that bit and so
  // asks for an object where a class now sits.
  lf.u32(0x80000012u);
  lf.preamble();
  lf.doubles({0, 0, 0});
  lf.u16(0x7FFF);
  lf.u32(0x12);
  Reader longform(lf.bytes, 17, 40, 40);
  EXPECT_EQ(longform.archive.object("CVertex").class_name, "CVertex");
  EXPECT_EQ(error_of<std::runtime_error>([&] { longform.archive.object(); }),
            "legacy backref to class: slot 18 holds the class record of CVertex");

  // A class reference to an object slot.
  LegacyArchiveWriter obj(17, 1);
  obj.vertex({0, 0, 0});
  obj.class_ref(2);
  Reader to_object(obj.bytes);
  to_object.archive.object();
  EXPECT_EQ(error_of<std::runtime_error>([&] { to_object.archive.object(); }),
            "class ref points to object: slot 2 holds a CVertex");
}

TEST(LegacyArchive, BackReferencesPremodelAndReserved) {
  Reader r(Bytes{}, 17, 100, 100);
  auto p = r.archive.back_reference(5);
  EXPECT_EQ(p.slot, 5u);
  EXPECT_EQ(p.class_name, "premodel");
  // The limit is exclusive: with 5 as the limit, slot 5 no longer counts as premodel.
  r.archive.premodel_limit = 5;
  EXPECT_EQ(error_of<std::runtime_error>([&] { r.archive.back_reference(5); }),
            "legacy backref to unknown slot 5: nothing was read there");

  r.archive.slots[207] = LegacySlotEntry{false, "CVertex", 0, std::make_shared<LegacyObject>()};
  // The range starts at 200 and covers 3 numbers, so 201 falls inside it. A number beyond it is
  // lowered by the reserved total before the lookup: 210 - 3 gives 207, the slot filled above.
  r.archive.reserved_ranges = {{200, 3}};
  r.archive.reserved_ends = {3};
  r.archive.reserved_total = 3;
  auto reserved = r.archive.back_reference(201);
  EXPECT_EQ(reserved.slot, 201u);
  EXPECT_EQ(reserved.class_name, "reserved");
  auto shifted = r.archive.back_reference(210);
  EXPECT_EQ(shifted.slot, 207u);
  EXPECT_EQ(shifted.class_name, "CVertex");
}

TEST(LegacyArchive, ParentChecksRecordOneGapPerArming) {
  struct Case {
    std::uint64_t m;
    bool armed;
    bool accepted;
    std::uint64_t total_after;
  } cases[] = {
      {50, false, true, 0},         // matches the loop slot
      {50 + 4096, true, true, 4096},
      {50 + 4097, true, false, 0},
      {50 + 10, false, false, 0},   // no dimension or text before
      {49, true, false, 0},         // below the loop: a huge unsigned difference
  };
  for (const auto& c : cases) {
    Reader r(Bytes{});
    r.archive.current_loop_slot = 50;
    r.archive.gap_armed = c.armed;
    r.archive.gap_base = 45;
    r.archive.list_gaps = {0};
    EXPECT_EQ(r.archive.accept_parent(c.m), c.accepted) << c.m;
    EXPECT_EQ(r.archive.reserved_total, c.total_after);
    if (c.total_after) {
      // The recorded range starts at the gap base, 45, and not at the loop slot, 50.
      EXPECT_EQ(r.archive.reserved_ranges.front(),
                (std::pair<std::uint64_t, std::uint64_t>{45, 4096}));
      EXPECT_EQ(r.archive.list_gaps.back(), 1);
      EXPECT_FALSE(r.archive.gap_armed);
      EXPECT_FALSE(r.archive.accept_parent(50 + 4096 + 5));  // the second gap needs a new arming
    }
  }
}

TEST(LegacyArchive, ClassRefProbe) {
  Reader r(Bytes{0x00, 0x00, 0xFF, 0x7F, 0xFF, 0xFF, 0x05, 0x00, 0x03, 0x80, 0x04, 0x80, 0x01});
  // The bytes at 8 are little-endian 0x8003, a class reference to slot 3. At 12 a single byte is
  // left, so the probe answers false instead of throwing.
  EXPECT_TRUE(is_class_ref(r.archive.bytes, 8, 3));
  EXPECT_FALSE(is_class_ref(r.archive.bytes, 12, 1));
  // Slot 0x8000 does not fit the 15 bits of a short tag, so it needs the long form, six bytes in
  // all. Cutting off the last byte must make the probe fail.
  Bytes big{0xFF, 0x7F, 0x00, 0x80, 0x00, 0x80};
  EXPECT_TRUE(is_class_ref(ByteView(big), 0, 0x8000));
  EXPECT_FALSE(is_class_ref(ByteView(big).sub(0, 5), 0, 0x8000));
}

TEST(LegacyArchive, NestingIsBounded) {
  // Thumbnails whose preamble container is again a thumbnail, far deeper than any real file.
  Bytes b = class_record("CThumbnail");
  // Each 0x8001 is a class reference to slot 1, where the leading record put CThumbnail, so every
  // pair of bytes opens one more level.
  for (int k = 0; k < 100000; ++k) b.insert(b.end(), {0x01, 0x80});
  Reader r(b);
  EXPECT_EQ(error_of<std::runtime_error>([&] { r.archive.object(); }),
            "legacy object nesting too deep");
  // The depth count must unwind with the exception, or later reads would start with part of the
  // limit used up.
  EXPECT_EQ(r.archive.depth, 0);
}

// The version map lists each class with its writer's schema; a class record read later speaks
// for its own class.
TEST(LegacyArchive, VersionMapSchemas) {
  const Bytes map = testing_support::version_map({{"CCamera", 4}, {"CDib", 2}});
  const Bytes lead(7, 0xAB);
  auto read = [](const Bytes& file, std::uint64_t end) {
    return read_version_map(ByteView(file), end);
  };
  const Bytes file = cat({lead, map, Bytes(8, 0)});
  const auto schemas = read(file, file.size());
  EXPECT_EQ(schemas.size(), 2u);
  EXPECT_EQ(schemas.at("CCamera"), 4);
  EXPECT_EQ(schemas.at("CDib"), 2);
  EXPECT_TRUE(read(file, lead.size() + 10).empty());  // the record lies past the end searched
  EXPECT_TRUE(read(Bytes(40, 0), 40).empty());

  LegacyArchiveWriter open(17, 1);
  open.append(class_record("CVersionMap"));
  open.string("CDib");
  open.u32(3);
  open.u32(0);  // no next name, no end
  // The class record takes 17 bytes, the string 12 (4 of header, 8 of text) and the schema 4, so
  // the next name is due at 33, or 0x21.
  EXPECT_EQ(error_of([&] { read(open.bytes, open.bytes.size()); }),
            "version map: expected a class name at 0x21");

  Reader r(cat({class_record("CDib", 3), Bytes(8, 0)}));
  // The map is only the fallback: CDib gives 2 from it until object() reads a class record with
  // schema 3, which then wins. A class known to neither has no schema, which is distinct from
  // schema 0.
  r.archive.mapped_schemas = schemas;
  EXPECT_EQ(r.archive.schema_of("CCamera"), 4);
  EXPECT_EQ(r.archive.schema_of("CDib"), 2);
  r.archive.object();
  EXPECT_EQ(r.archive.schema_of("CDib"), 3);
  EXPECT_EQ(r.archive.schema_of("CFace"), std::nullopt);
}
