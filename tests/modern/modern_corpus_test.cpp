/*
 * Checks the parser on the corpus files selected by "modern-", and skips when there is no corpus.
 * One test counts the records of model.dat in a plain recursive TLV tree and expects the parsed
 * stores to add up to the same totals, with references between entities that resolve. The other
 * two damage the bytes, mostly by rebuilding the container around a changed model.dat, and look at
 * how full_parse fails.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "quorvel/api/full_parse.hpp"
#include "quorvel/format/zip.hpp"
#include "quorvel/modern/tlv.hpp"
#include "modern/tlv_tree.hpp"
#include "support/corpus.hpp"
#include "support/skp_fixture.hpp"

using namespace quorvel;
using namespace testing_support;

namespace {

// What model.dat holds, counted over one tree of the whole file.
struct Census {
  std::set<std::int64_t> definition_ids;
  std::set<std::int64_t> layer_ids;
  std::size_t vertices = 0, edges = 0, faces = 0, instances = 0, materials = 0;
};

// Takes the first usable id among the children, in list order. An id is either a DE05 child or a
// DC05 child whose payload starts with a DE05 record, and nullopt means that neither was found.
std::optional<std::int64_t> own_id(const std::vector<TlvNode>& children) {
  for (const TlvNode& child : children) {
    // Eight bytes fill the 64-bit value, and a ninth would need a shift by 64, which is undefined.
    // An empty record is passed over rather than read as id 0.
    if (child.tag == 0xDE05 && !child.data.empty() && child.data.size() <= 8) {
      std::uint64_t v = 0;
      for (std::size_t k = 0; k < child.data.size(); ++k)
        v |= std::uint64_t{child.data[k]} << (8 * k);
      return static_cast<std::int64_t>(v);
    }
    // The nested record is read by hand from the raw payload: two tag bytes, four length bytes,
    // then the value from offset 6. Seven bytes is the least that leaves one byte of value.
    if (child.tag == 0xDC05 && child.data.size() >= 7 && child.data[0] == 0xDE &&
        child.data[1] == 0x05) {
      std::uint64_t v = 0;
      // The length is capped by the bytes after the six-byte header. For DE 05 02 00 00 00 34 12
      // it is min(2, 8 - 6) = 2, and the id becomes 0x34 | 0x12 << 8 = 0x1234.
      std::size_t k = std::min<std::size_t>(child.data[2], child.data.size() - 6);
      for (std::size_t i = 0; i < k; ++i) v |= std::uint64_t{child.data[6 + i]} << (8 * i);
      return static_cast<std::int64_t>(v);
    }
  }
  return std::nullopt;
}

// Walks depth first and adds to the same census throughout, so entities inside definitions and
// those of the model itself end up in one total. Definitions and layers are gathered as id sets,
// where a repeated id counts once.
void count(const TlvList& nodes, Census& c) {
  for (const TlvNode node : nodes) {
    if (node.tag == 0x7C15) {
      // Real definitions carry their id on the drawing element of their entity list.
      for (const TlvNode list : node.children) {
        for (const TlvNode drawing : list.children) {
          // Both levels must match: a D007 element directly inside an 8813 list. A 7C15 record
          // without such an id adds nothing here, and the comparison of id sets then expects the
          // parser to leave it out too.
          if (list.tag == 0x8813 && drawing.tag == 0xD007) {
            if (auto id = own_id(nodes_of(drawing.children))) c.definition_ids.insert(*id);
          }
        }
      }
    } else if (node.tag == 0xC409) {
      ++c.vertices;
    } else if (node.tag == 0xB80B) {
      ++c.edges;
    } else if (node.tag == 0xAC0D) {
      ++c.faces;
    } else if (node.tag == 0x6419) {
      ++c.instances;
    } else if (node.tag == 0xC832) {
      ++c.materials;
    } else if (node.tag == 0x8C3C) {
      for (const TlvNode child : node.children) {
        // A layer's id is taken from a DC05 child. The test on the tag keeps own_id from accepting
        // a bare DE05 child, which it would otherwise do.
        if (child.tag != 0xDC05) continue;
        if (auto id = own_id({child})) c.layer_ids.insert(*id);
      }
    }
    // Stands outside the chain of tags so that matched records are searched as well; a
    // definition's vertices would go uncounted otherwise.
    count(node.children, c);
  }
}

std::size_t xml_files(const Zip& zip, const std::string& prefix, const std::string& suffix) {
  std::size_t n = 0;
  for (const auto& name : zip.names()) {
    // The size test has to come before compare: for a name shorter than the suffix the subtraction
    // would wrap around, and compare would throw out_of_range. The whole condition adds 0 or 1.
    n += name.rfind(prefix, 0) == 0 && name.size() >= suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  }
  return n;
}

// Entity references that must land inside the same store.
void expect_consistent(const GeometryStore& g, const RawParsed& parsed,
                       const std::string& where) {
  // ASSERT leaves this helper but not the test that called it, so the caller goes on to its next
  // store.
  ASSERT_TRUE(g.finished()) << where;
  for (std::uint32_t f = 0; f < g.faces.size(); ++f) {
    const std::int64_t id = g.face_ids[f];
    EXPECT_NE(g.faces[f].loop_count, 0u) << where << " face " << id;
    // A face names its loops as a run of loop_count indexes starting at first_loop, and the uses
    // in a loop refer to edges by index in the same store.
    for (std::uint32_t l = 0; l < g.faces[f].loop_count; ++l) {
      for (const StoredCoEdge& use : g.loop(g.faces[f].first_loop + l))
        EXPECT_LT(use.edge(), g.edges.size()) << where << " face " << id;
    }
  }
  EXPECT_TRUE(g.absent_edge_ids.empty()) << where;
  EXPECT_TRUE(g.absent_vertex_ids.empty()) << where;
  for (std::uint32_t e = 0; e < g.edges.size(); ++e) {
    const std::int64_t id = g.edge_ids[e];
    EXPECT_LT(g.edges[e].start, g.positions.size()) << where << " edge " << id;
    EXPECT_LT(g.edges[e].end, g.positions.size()) << where << " edge " << id;
  }
  for (const auto& instance : g.instances) {
    // ASSERT rather than EXPECT, because the next line dereferences the id.
    ASSERT_TRUE(instance.definition_id) << where;
    EXPECT_EQ(parsed.definitions.count(*instance.definition_id), 1u) << where;
    EXPECT_EQ(instance.transform.size(), 13u) << where;
  }
}

// The bytes before the ZIP container.
Bytes header_of(const Bytes& file) {
  auto end = std::search(file.begin(), file.end(), std::begin("PK\3\4"), std::end("PK\3\4") - 1);
  return Bytes(file.begin(), end);
}

// file with its model.dat replaced.
Bytes with_model(const Bytes& file, const Bytes& model) {
  Zip zip(file);
  std::vector<ZipEntry> entries;
  for (const auto& name : zip.names()) {
    // The other entries are copied with their contents unchanged. The model is swapped before the
    // archive is built, so the damage reaches the record reader instead of showing up as a broken
    // container.
    entries.push_back({name, name == "model.dat" ? model : *zip.get(name)});
  }
  return cat({header_of(file), make_zip(entries)});
}

}  // namespace

TEST(ModernCorpus, EveryRecordReachesTheResult) {
  SKIP_WITHOUT_CORPUS();
  auto files = corpus_files("modern-");
  // With no files the loop below would not run and the test would pass without checking anything.
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    auto bytes = read_file(path);
    std::vector<std::string> warnings;
    ParseOptions options;
    // The message arrives as a view, so it is copied into a string that stays valid after the
    // callback returns.
    options.on_log = [&](LogLevel level, std::string_view m) {
      if (level == LogLevel::warning) warnings.emplace_back(m);
    };
    RawParsed parsed = full_parse(bytes, options);
    EXPECT_TRUE(warnings.empty());

    Zip zip(bytes);
    auto model = zip.get("model.dat");
    ASSERT_TRUE(model);
    Census census;
    count(parse_tlv_recursive(*model, 0, model->size()), census);

    std::set<std::int64_t> definition_ids;
    // The sums start with the root store and grow by the store of each definition, because the
    // census makes no difference between the two.
    std::size_t vertices = parsed.root.positions.size(), edges = parsed.root.edges.size();
    std::size_t faces = parsed.root.faces.size(), instances = parsed.root.instances.size();
    expect_consistent(parsed.root, parsed, "root");
    for (const auto& [id, definition] : parsed.definitions) {
      definition_ids.insert(id);
      vertices += definition.geometry.positions.size();
      edges += definition.geometry.edges.size();
      faces += definition.geometry.faces.size();
      instances += definition.geometry.instances.size();
      expect_consistent(definition.geometry, parsed, definition.name);
    }
    EXPECT_EQ(definition_ids, census.definition_ids);
    EXPECT_EQ(vertices, census.vertices);
    EXPECT_EQ(edges, census.edges);
    EXPECT_EQ(faces, census.faces);
    EXPECT_EQ(instances, census.instances);
    EXPECT_EQ(parsed.material_names.size(), census.materials);
    EXPECT_EQ(parsed.materials_by_key.size(), xml_files(zip, "materials/", "material.xml"));
    EXPECT_EQ(parsed.styles.size(), xml_files(zip, "styles/", "style.xml"));
    // The parsed layer names are expected to include id 1 even when no 8C3C record carries it.
    // Inserting it changes nothing when one does.
    census.layer_ids.insert(1);
    std::set<std::int64_t> layer_ids;
    for (const auto& [id, name] : parsed.layer_names) layer_ids.insert(id);
    EXPECT_EQ(layer_ids, census.layer_ids);
    EXPECT_TRUE(parsed.units);
    EXPECT_EQ(parsed.version.front(), '{');
    for (const auto& [key, material] : parsed.materials_by_key) {
      if (material->texture) {
        EXPECT_TRUE(material->texture->image) << key;
      }
    }
  }
}

TEST(ModernCorpus, MutatedFilesFailCleanly) {
  SKIP_WITHOUT_CORPUS();
  // The fixed seed repeats the same damage on every run. One generator serves all the files, so
  // adding a file to the corpus changes the bytes drawn for those after it.
  std::mt19937 random(1234);
  for (const auto& path : corpus_files("modern-")) {
    SCOPED_TRACE(path.filename().string());
    const auto original = read_file(path);
    Zip zip(original);
    const Bytes model = *zip.get("model.dat");
    const Bytes header = header_of(original);
    auto rebuild = [&](const Bytes& mutated) { return with_model(original, mutated); };
    // Damaged bytes may still parse, and the result is thrown away. What counts as a failure is an
    // exception of another kind than SkpParseError.
    auto expect_clean = [&](const Bytes& bytes, const std::string& what) {
      try {
        full_parse(bytes, {});
      } catch (const SkpParseError&) {
      } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": " << e.what();
      }
    };

    // Whole-file truncations and corrupted container bytes.
    for (std::size_t cut : {original.size() / 2, original.size() - 1, std::size_t{70}}) {
      expect_clean(Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(cut)),
                   "cut");
    }
    Bytes flipped = original;
    // Offsets start after the header, so the damage stays within the container. The XOR changes
    // the byte it hits, but an offset drawn twice gets its old value back.
    for (int i = 0; i < 20; ++i)
      flipped[header.size() + random() % (flipped.size() - header.size())] ^= 0x5A;
    expect_clean(flipped, "flipped container");

    // model.dat truncated, with lengths past the end, and with random bytes.
    expect_clean(rebuild(Bytes(model.begin(),
                               model.begin() + static_cast<std::ptrdiff_t>(model.size() / 3))),
                 "truncated");
    for (int round = 0; round < 6; ++round) {
      Bytes mutated = model;
      for (int i = 0; i < 8; ++i) {
        // Leaves room for the write at at + 5: the largest offset drawn is size - 7, which puts
        // that write at size - 2.
        std::size_t at = random() % (mutated.size() - 6);
        if (round % 2 == 0) {
          // When the offset is the start of a record, these are the lowest and highest bytes of
          // its little-endian length, which becomes at least 0x7F0000FF.
          mutated[at + 2] = 0xFF;  // an enormous length somewhere
          mutated[at + 5] = 0x7F;
        } else {
          mutated[at] = static_cast<std::uint8_t>(random());
        }
      }
      expect_clean(rebuild(mutated), "mutated model.dat");
    }
  }
}

// A real model.dat cut short anywhere leaves its wrapper running past the end: the file fails
// instead of converting to an empty model.
TEST(ModernCorpus, CutModelsFail) {
  SKIP_WITHOUT_CORPUS();
  for (const auto& path : corpus_files("modern-")) {
    SCOPED_TRACE(path.filename().string());
    const auto original = read_file(path);
    const Bytes model = *Zip(original).get("model.dat");
    // The last size keeps just the six header bytes of the outermost record, with none of its
    // payload.
    for (std::size_t size : {model.size() - 1, model.size() / 3, std::size_t{6}}) {
      const Bytes cut(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(size));
      try {
        full_parse(with_model(original, cut), {});
        ADD_FAILURE() << "accepted model.dat cut to " << size << " bytes";
      } catch (const SkpParseError& e) {
        // The three cuts share one message, since the outermost record at offset 0 is the first
        // whose length no longer fits.
        EXPECT_STREQ(e.what(),
                     "Record runs past the end of model.dat | stage=tlv_walk | tag=F401 | "
                     "offset=0x0");
      }
    }
  }
}
