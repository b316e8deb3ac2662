#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel/modern/parse_modern.hpp"
#include "support/skp_fixture.hpp"

using namespace quorvel;
using namespace testing_support;

namespace {

// Records of model.dat are read on several threads at once; what they add to the model and the
// failure reported must still be those of reading one record after another.

// Padded with a record no reader knows, so that a few hundred of them are enough for the walk to
// start helper threads.
Bytes definition(std::uint32_t id, std::string_view name, const Bytes& inside = {}) {
  return tlv("7C15", {tlv("DE05", u32(id)), tlv("7E15", text(name)), inside, tlv("ABCD", Bytes(1024, 0))});
}

// The definitions as real files hold them, then the model's own record.
Bytes model_of(const std::vector<Bytes>& definitions) {
  return cat({tlv("F901", {tlv("7017", {tlv_children("7117", definitions)})}), tlv("F601")});
}

RawParsed parse(const Bytes& model) {
  SkpFixture f;
  f.model = model;
  return parse_modern(f.build(), {});
}

std::string numbered(char prefix, std::uint32_t k) {
  std::string out(1, prefix);
  out += std::to_string(k);
  return out;
}

// A material whose id cannot be read.
Bytes unreadable_id() { return tlv("C832", {tlv("DC05", Bytes(9, 1)), tlv("CC32", text("m"))}); }

// Deeper than a tree may nest.
Bytes too_deep() {
  Bytes deep = tlv("0000");
  for (int i = 0; i < 1100; ++i) deep = tlv("8813", deep);
  return deep;
}

}  // namespace

TEST(ModernWalk, LaterRecordsReplaceEarlierOnesWhateverThreadReadThem) {
  std::vector<Bytes> definitions;
  for (std::uint32_t k = 0; k < 400; ++k) {
    const Bytes layer = tlv("993A", {tlv("8C3C", {tlv("DC05", tlv("DE05", u32(k % 7))),
                                                  tlv("8D3C", text(numbered('L', k)))})});
    definitions.push_back(definition(k % 50, numbered('v', k), layer));
  }
  const RawParsed parsed = parse(model_of(definitions));
  ASSERT_EQ(parsed.definitions.size(), 50u);
  for (std::uint32_t id = 0; id < 50; ++id) {
    EXPECT_EQ(parsed.definitions.at(id).name, numbered('v', 350 + id));
  }
  for (std::uint32_t id = 0; id < 7; ++id) {
    const std::uint32_t last = 399 - (399 - id) % 7;
    EXPECT_EQ(parsed.layer_names.at(id), numbered('L', last));
  }
}

TEST(ModernWalk, TheFirstFailingRecordIsReported) {
  const std::string varint = "Failed while processing record: varint exceeds 64 bits";
  const std::string nesting = "Failed while processing record: TLV records nested too deeply";
  struct Case {
    const char* what;
    std::vector<std::pair<std::size_t, Bytes>> damage;  // definition index, what it holds
    Bytes model_record;                                 // the payload of the model's own record
    std::string error;
    std::uint64_t record;
  };
  const std::vector<Case> cases = {
      {"one definition", {{150, unreadable_id()}}, {}, varint, 150},
      {"two alike", {{150, unreadable_id()}, {280, unreadable_id()}}, {}, varint, 150},
      {"two unlike", {{10, too_deep()}, {20, unreadable_id()}}, {}, nesting, 10},
      {"two unlike, the other way", {{10, unreadable_id()}, {20, too_deep()}}, {}, varint, 10},
      {"the model's record too", {{299, too_deep()}}, unreadable_id(), nesting, 299},
      {"the model's record alone", {}, unreadable_id(), varint, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> definitions;
    for (std::uint32_t k = 0; k < 300; ++k) definitions.push_back(definition(k, "d"));
    for (const auto& [at, inside] : c.damage) {
      definitions[at] = definition(static_cast<std::uint32_t>(at), "bad", inside);
    }
    try {
      parse(cat({tlv("F901", {tlv("7017", {tlv_children("7117", definitions)})}),
                 tlv("F601", c.model_record)}));
      ADD_FAILURE() << "accepted";
    } catch (const SkpParseError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.error.size()), c.error);
      EXPECT_EQ(e.record_index, c.record);
      EXPECT_EQ(e.record_count, 301u);
    }
  }
}
