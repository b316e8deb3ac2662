/*
 * Tests how the XML files of a modern container are read. The first group calls the pattern
 * helpers that find elements, items, attributes and entities in text. The next ones build small
 * ZIP archives in memory and run the material and style passes over them, checking defaults, image
 * lookup, the inflate budget and damaged entries. The last group sends a whole file through
 * parse_modern to see which damage ends the parse and which gives a warning.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "quorvel/modern/parse_modern.hpp"
#include "quorvel/modern/xml.hpp"
#include "support/skp_fixture.hpp"

using namespace quorvel;
using namespace testing_support;

namespace {

// The archive is kept in a named variable because zip works on it during both passes. The result
// outlives the two of them.
RawParsed read_container(const std::vector<ZipEntry>& entries) {
  Bytes archive = make_zip(entries);
  Zip zip(archive);
  RawParsed out;
  read_materials(zip, out);
  read_styles(zip, out);
  return out;
}

// The bytes of a texture's image, or nullopt when it has none.
std::optional<Bytes> image_of(const RawTexture& texture) {
  if (!texture.image) return std::nullopt;
  return *texture.image;
}

// Returns a reference into parsed, which therefore has to outlive its use. EXPECT does not stop
// the function, so the map must hold at least one material.
const RawMaterial& only_material(const RawParsed& parsed) {
  EXPECT_EQ(parsed.materials_by_key.size(), 1u);
  return *parsed.materials_by_key.begin()->second;
}

// Returns a copy, since parsed is destroyed at the end of the call.
RawMaterial material_of(const std::string& xml) {
  auto parsed = read_container({{"materials/M/material.xml", text(xml)}});
  return only_material(parsed);
}

}  // namespace

TEST(XmlPatterns, ElementsMatchByNameWithPrefixAndCase) {
  const struct {
    std::string xml;
    // The raw text between the element's name and the closing bracket, or nullopt where nothing
    // may match. The slash of a self-closing tag stays in the text, and a colon after the name
    // ends it, as in ":foo", while a further letter makes it another element.
    std::optional<std::string> attributes;
  } cases[] = {
      {"<material name='a'>", " name='a'"},
      {"<MATERIAL NAME='x'/>", " NAME='x'/"},
      {"<su:material id=\"1\">", " id=\"1\""},
      {"<materialX name='a'><materials name='b'>", std::nullopt},
      {"<material:foo>", ":foo"},
      {"<material name='never closed'", std::nullopt},
      {"<materialX><material\nname='b'>", "\nname='b'"},
  };
  for (const auto& c : cases) {
    auto found = find_element(c.xml, "material");
    if (!c.attributes) {
      EXPECT_FALSE(found) << c.xml;
    } else {
      // The next line dereferences the result, so a miss must end the test here.
      ASSERT_TRUE(found) << c.xml;
      EXPECT_EQ(found->attributes, *c.attributes) << c.xml;
    }
  }
}

TEST(XmlPatterns, ItemsTakeTheShortestBody) {
  // The second item opens in upper case and closes with a prefix, and still counts as a pair. An
  // itemx is not an item, and the last one has no closing tag, so two remain.
  auto items = find_items(
      "<item id='1'>a</item><ITEM id='2'><x/></s:item> <itemx></item>"
      "<item id='3'>never closed");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].attributes, " id='1'");
  EXPECT_EQ(items[0].body, "a");
  EXPECT_EQ(items[1].body, "<x/>");
  // Space before the number is skipped, the sign is kept, and reading stops at the first character
  // that is not a digit.
  EXPECT_EQ(find_variant("<variant type='int'>\n -42<x/>"), "-42");
  // Looser than the element search: further letters after the tag's name do not prevent a match
  // here.
  EXPECT_EQ(find_variant("<variantA>7"), "7");
  // A variant without a number is passed over in favour of the next one.
  EXPECT_EQ(find_variant("<variant>x</variant><variant>12"), "12");
  // A sign with no digits after it is not a number.
  EXPECT_EQ(find_variant("<variant>-"), std::nullopt);
}

TEST(XmlPatterns, AttributesAndEntities) {
  // Attribute names are compared without regard to case.
  EXPECT_EQ(attr(" name=\"Red\" colorRed='255'", "colorred"), "255");
  // The name may stand at the very start of the text and may have spaces around the equals sign.
  EXPECT_EQ(attr("name = 'x'", "name"), "x");
  // The end of a longer name is not taken for the name itself.
  EXPECT_EQ(attr(" xname='x' name='y'", "name"), "y");
  EXPECT_EQ(attr(" name='a\"", "name"), "a");  // either quote closes
  EXPECT_EQ(attr(" name=''", "name"), "");
  // An unclosed value reads as empty, so a caller cannot tell it from an attribute that is empty
  // or absent.
  EXPECT_EQ(attr(" name='open", "name"), "");
  EXPECT_EQ(attr(" other='1'", "name"), "");
  // Values come back with their entities decoded: &#x41; is A and &#66; is B.
  EXPECT_EQ(attr(" name='R&amp;&#x41;&#66;D'", "name"), "R&ABD");

  EXPECT_EQ(decode_xml_entities("&lt;&gt;&amp;&apos;&quot;"), "<>&'\"");
  // A code point above U+FFFF becomes four bytes of UTF-8.
  EXPECT_EQ(decode_xml_entities("&#128512;"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(decode_xml_entities("&#233;&#x20AC;"), "\xC3\xA9\xE2\x82\xAC");
  // Unknown names, names in upper case and malformed numbers are left as they were written. The x
  // in the last one is not a decimal digit.
  EXPECT_EQ(decode_xml_entities("&nbsp; & &LT; &#; &#x; &#12x;"), "&nbsp; & &LT; &#; &#x; &#12x;");
  // A number too large for a code point is also left as text, with no overflow and no exception.
  EXPECT_EQ(decode_xml_entities("&#99999999999999999999999;"), "&#99999999999999999999999;");
  // Decoding makes a single pass: the ampersand it produces is not read again as the start of
  // another entity.
  EXPECT_EQ(decode_xml_entities("a&amp;amp;b"), "a&amp;b");
  // Qualified because some C libraries declare a global basename, which could make the plain name
  // ambiguous.
  EXPECT_EQ(quorvel::basename("materials/a/b.png"), "b.png");
  EXPECT_EQ(quorvel::basename("b.png"), "b.png");
}

TEST(MaterialPass, AttributesAndDefaults) {
  auto red = material_of("<material name='Red' colorRed='255' colorGreen='0' colorBlue='0'/>");
  EXPECT_EQ(red.name, "Red");
  EXPECT_EQ(std::tie(red.red, red.green, red.blue), std::make_tuple(255, 0, 0));
  EXPECT_EQ(red.opacity, 1.0);
  EXPECT_FALSE(red.texture);

  // A colour that is absent or has no leading number falls back to 128, whereas ' 12px' gives 12
  // because the text after the digits is ignored.
  auto unnamed =
      material_of("<material colorRed='abc' colorGreen=' 12px' type='2' colorizeType='3'>");
  EXPECT_EQ(unnamed.name, "unknown");
  EXPECT_EQ(unnamed.red, 128);
  EXPECT_EQ(unnamed.green, 12);
  EXPECT_EQ(unnamed.blue, 128);
  EXPECT_TRUE(unnamed.colorized);
  EXPECT_EQ(unnamed.colorize_type, 3);

  // Opacity is 1 - trans, held between 0 and 1, and applies when useTrans is exactly '1'. So 0.25
  // gives 0.75, -1 would give 2 and becomes 1, and 3 would give -2 and becomes 0. Without trans
  // the material stays opaque.
  const struct {
    const char* attributes;
    double opacity;
  } opacities[] = {{"useTrans='1' trans='0.25'", 0.75},
                   {"useTrans='true' trans='0.25'", 1.0},
                   {"useTrans='1' trans='-1'", 1.0},
                   {"useTrans='1' trans='3'", 0.0},
                   {"useTrans='1'", 1.0}};
  for (const auto& c : opacities) {
    EXPECT_EQ(material_of(std::string("<material ") + c.attributes + ">").opacity, c.opacity)
        << c.attributes;
  }
}

TEST(MaterialPass, KeysNamesAndLayerColours) {
  // The folder under materials/ becomes the key, so A and B stay apart there although they share a
  // name. In the map by name the later one replaces the earlier. D, E and the last entry add
  // nothing: a suffix in upper case, no material element, and a path outside materials/.
  auto parsed = read_container({
      {"materials/A/material.xml", text("<material name='Same' colorRed='1'>")},
      {"materials/B/material.xml", text("<material name='Same' colorRed='2'>")},
      {"materials/C/material.xml", text("<material name='Layer_Walls' colorRed='266' "
                                        "colorGreen='20' colorBlue='30'>")},
      {"materials/D/material.XML", text("<material name='Skipped'>")},
      {"materials/E/material.xml", text("<nomaterial/>")},
      {"other/material.xml", text("<material name='Elsewhere'>")},
  });
  EXPECT_EQ(parsed.materials_by_key.size(), 3u);
  EXPECT_EQ(parsed.materials_by_key.at("A")->red, 1);
  EXPECT_EQ(parsed.materials.size(), 2u);
  EXPECT_EQ(parsed.materials.at("Same")->red, 2);
  // The prefix "Layer_" marks a material that gives a layer its colour, and the layer is listed
  // without it.
  EXPECT_EQ(parsed.layer_order, std::vector<std::string>{"Walls"});
  // Colour parts are cut to eight bits: 266 - 256 = 10.
  EXPECT_EQ(parsed.layer_colors.at("Walls"), (Rgb{10, 20, 30}));
  EXPECT_EQ(parsed.layer_hidden.at("Walls"), false);
}

TEST(MaterialPass, TextureImageLookups) {
  const Bytes jpeg{0xFF, 0xD8, 0xFF, 1};
  const Bytes png{0x89, 'P', 'N', 'G'};
  // The temporary RawParsed lives until the return statement is done, and the auto return type
  // makes a copy, so no reference into it escapes.
  auto texture_of = [](const std::vector<ZipEntry>& entries) {
    return *only_material(read_container(entries)).texture;
  };
  // The file named by the texture wins over b.jpg, which comes earlier in the archive. A scale
  // that is not a number reads as 0.
  auto by_name = texture_of(
      {{"materials/T/material.xml", text("<material name='t'><texture textureFilename='a.png' "
                                         "xScale='2.5' yScale='x'/>")},
       {"materials/T/b.jpg", jpeg},
       {"materials/T/a.png", png}});
  EXPECT_EQ(by_name.file_name, "a.png");
  EXPECT_EQ(by_name.x_scale, 2.5);
  EXPECT_EQ(by_name.y_scale, 0.0);
  EXPECT_EQ(image_of(by_name), png);

  // Without a file name, the first image inside the material's folder is taken, in archive order
  // and with subfolders included. The folder must match in full: materials/Tx and other/T do not
  // count, and x.xml is not an image.
  auto by_folder = texture_of({{"materials/Tx/q.png", png},
                               {"other/T/q.png", png},
                               {"materials/T/material.xml", text("<material><texture/>")},
                               {"materials/T/x.xml", text("<x/>")},
                               {"materials/T/sub/b.jpg", jpeg},
                               {"materials/T/a.png", png}});
  EXPECT_EQ(by_folder.file_name, "b.jpg");
  EXPECT_EQ(image_of(by_folder), jpeg);

  // The named file does not exist, so the image path is tried. Its leading ../ is dropped and the
  // rest is found under the material's own folder. The reported name remains the one the texture
  // gave.
  auto by_reference = texture_of(
      {{"materials/T/material.xml",
        text("<material><texture textureFilename='gone.png'/><image path='../shared/a.png'/>")},
       {"materials/T/shared/a.png", png}});
  EXPECT_EQ(by_reference.file_name, "gone.png");
  EXPECT_EQ(image_of(by_reference), png);

  // Here the path is not found under the material's folder but from the root of the archive, and
  // the file name is taken from the path.
  auto from_root = texture_of(
      {{"materials/T/material.xml", text("<material><texture/><image path='./shared/a.png'>")},
       {"shared/a.png", png}});
  EXPECT_EQ(from_root.file_name, "a.png");

  // The texture is still recorded, with an empty name and no image.
  auto nothing = texture_of({{"materials/T/material.xml", text("<material><texture/>")}});
  EXPECT_EQ(nothing.file_name, "");
  EXPECT_FALSE(nothing.image);
}

TEST(MaterialPass, MaterialsSharingAnImageInflateItOnce) {
  Bytes image{0x89, 'P', 'N', 'G'};
  image.resize(200000, 0x5A);
  std::vector<ZipEntry> entries;
  std::uint64_t xml_bytes = 0;
  for (int i = 0; i < 60; ++i) {
    Bytes xml = text("<material name='M" + std::to_string(i) +
                     "'><texture/><image path='../../shared/wood.png'/>");
    xml_bytes += xml.size();
    entries.push_back({"materials/M" + std::to_string(i) + "/material.xml", xml});
  }
  // The closing false stores the image uncompressed, as a long run of one repeated byte would
  // deflate to an extreme ratio.
  entries.push_back({"shared/wood.png", image, false});
  const Bytes archive = make_zip(entries);

  // Room for one copy of the image, far from sixty.
  const std::uint64_t needed = xml_bytes + image.size();
  ParseOptions options;
  options.max_inflated_bytes = needed;
  Zip zip(archive, options);
  RawParsed parsed;
  read_materials(zip, parsed);
  ASSERT_EQ(parsed.materials_by_key.size(), 60u);
  const auto& first = parsed.materials_by_key.at("M0")->texture->image;
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, image);
  for (const auto& [key, material] : parsed.materials_by_key) {
    EXPECT_EQ(material->texture->image, first) << key;
    EXPECT_EQ(material->texture->file_name, "wood.png") << key;
  }
  // Equality shows that the image was charged to the budget once and that nothing else was.
  EXPECT_EQ(zip.inflated(), needed);

  // One byte less, and the last file read goes over.
  options.max_inflated_bytes = needed - 1;
  Zip tight(archive, options);
  try {
    // Reading into the already filled result is fine here, because the exception is all that gets
    // checked.
    read_materials(tight, parsed);
    FAIL() << "read past the budget";
  } catch (const InflateBudgetExceeded& e) {
    // Materials are read in archive order, and the image was already paid for with an earlier one.
    // The missing byte is therefore felt at the last XML file, M59.
    EXPECT_STREQ(e.what(), ("materials/M59/material.xml: inflating it passes the budget of " +
                            std::to_string(needed - 1) +
                            " bytes for one parse | stage=zip_extract")
                               .c_str());
  }
}

TEST(MaterialPass, DamagedEntriesFailTheRead) {
  const Bytes png = cat({Bytes{0x89, 'P', 'N', 'G'}, text("image data that gets damaged")});
  const Bytes material = text("<material name='t'><texture textureFilename='a.png'/>");
  const Bytes style = text("<style name='s'><item id='4000'><variant>255</variant></item>");
  // Each row names the contents to damage and the entry the error must mention.
  const struct {
    const char* what;
    Bytes damaged;
    std::string error;
  } cases[] = {
      {"material file", material, "materials/T/material.xml: CRC mismatch"},
      // Named by the material: no fallback to the folder's other file.
      {"texture image", png, "materials/T/a.png: CRC mismatch"},
      {"style file", style, "styles/S/style.xml: CRC mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Stored entries keep their contents byte for byte in the archive, which is why damage_stored
    // can be told what to damage by passing those bytes.
    Bytes archive = make_zip({{"materials/T/material.xml", material, false},
                              {"materials/T/a.png", png, false},
                              {"materials/T/b.png", png, false},
                              {"styles/S/style.xml", style, false}});
    damage_stored(archive, c.damaged);
    Zip zip(archive);
    RawParsed parsed;
    try {
      // The style row has to come through this call without an error, since its damaged entry is
      // read by the second pass.
      read_materials(zip, parsed);
      read_styles(zip, parsed);
      FAIL() << "read a damaged entry";
    } catch (const SkpParseError& e) {
      EXPECT_EQ(e.what(), c.error + " | stage=zip_extract");
    }
  }
}

// Colours are integers with red in the low byte: the application's default back face
// (164, 178, 187) is written -4476252.
TEST(StylePass, ColoursFromItemVariants) {
  auto parsed = read_container({
      {"styles/S/style.xml",
       text("<style name='Default'><item id='4000'><variant>16711680</variant></item>"
            "<item id='4001'><variant type='i'> 255</variant></item>"
            "<item id='4002'><variant>1</variant></item>"
            "<item id='2002'><variant type='4'>-1</variant></item>"
            "<item id='2003'><variant type='4'>-4476252</variant></item>"
            "<item id='7011'><variant type='1'>1</variant></item>"
            "<item id='4001'><novariant/></item></style>")},
      {"styles/T/style.xml", text("<nostyle/>")},
      {"styles/U/style.xml", text("<style><item id='4000'><variant>-1</variant></item>"
                                  "<item id='7011'><variant>0</variant></item>")},
  });
  // T has no style element and gives no entry, so U is the second style.
  ASSERT_EQ(parsed.styles.size(), 2u);
  EXPECT_EQ(parsed.styles[0].name, "Default");
  // 16711680 is 0xFF0000. With red in the low byte, the set byte is blue.
  EXPECT_EQ(parsed.styles[0].color_4000, (Rgb{0, 0, 255}));
  // The space before the number does no harm, and the later 4001 item, which has no variant, does
  // not clear the colour.
  EXPECT_EQ(parsed.styles[0].color_4001, (Rgb{255, 0, 0}));
  // In two's complement -1 has all bits set, so each of the three colour bytes is 255.
  EXPECT_EQ(parsed.styles[0].front_face_color, (Rgb{255, 255, 255}));
  // As 32 bits the value is 0xFFBBB2A4. From the low byte up, A4 is 164, B2 is 178 and BB is 187,
  // and the top byte is ignored.
  EXPECT_EQ(parsed.styles[0].back_face_color, (Rgb{164, 178, 187}));
  EXPECT_EQ(parsed.styles[0].color_by_layer, true);
  EXPECT_EQ(parsed.styles[1].name, "");
  EXPECT_EQ(parsed.styles[1].color_4000, (Rgb{255, 255, 255}));
  // A colour without an item stays empty, which keeps it distinct from black.
  EXPECT_FALSE(parsed.styles[1].color_4001);
  EXPECT_FALSE(parsed.styles[1].front_face_color);
  EXPECT_EQ(parsed.styles[1].color_by_layer, false);

  // Twenty digits do not fit in 64 bits, and the exception leaves the pass instead of the item
  // being skipped.
  EXPECT_THROW(read_container({{"styles/S/style.xml",
                                text("<style><item id='4000'><variant>99999999999999999999"
                                     "</variant></item>")}}),
               std::out_of_range);
}

TEST(StylePass, MultiMegabyteFilesStayFast) {
  // Stored uncompressed: such runs would trip the compression ratio ceiling.
  // Long item bodies, a huge attribute text and many unclosed tags: each must neither overflow
  // the stack nor take quadratic time.
  std::string body(6 << 20, 'x');
  std::string unclosed;
  // None of these tags has a closing bracket, so a search that ran to the end of the text for each
  // one would be quadratic.
  for (int i = 0; i < 200000; ++i) unclosed += "<item id='4000'><variant ";
  std::string huge_attribute = "<style name='" + std::string(3 << 20, 'n') + "'>";
  auto parsed = read_container({
      {"styles/A/style.xml",
       text(huge_attribute + "<item id='4000'>" + body + "<variant>255</variant></item>"), false},
      {"styles/B/style.xml", text("<style>" + unclosed), false},
      {"styles/C/style.xml", text("<style><item id='4001'>" + body), false},
  });
  ASSERT_EQ(parsed.styles.size(), 3u);
  EXPECT_EQ(parsed.styles[0].name.size(), 3u << 20);
  // The variant is found although six megabytes of other text come before it in the item.
  EXPECT_EQ(parsed.styles[0].color_4000, (Rgb{255, 0, 0}));
  // Neither an unclosed tag in B nor an unclosed item in C may yield a colour.
  EXPECT_FALSE(parsed.styles[1].color_4000);
  EXPECT_FALSE(parsed.styles[2].color_4001);
}

namespace {

// Kept as a constant so that the budget below can count its size exactly.
const Bytes kMaterial = text("<material name='m'>");

// A modern file whose container holds model.dat, meta/meta.dat and a material, all stored.
Bytes modern_file(const Bytes& model, const Bytes& meta) {
  return cat({skp_header("{21.0.339}"), make_zip({{"model.dat", model, false},
                                                  {"meta/meta.dat", meta, false},
                                                  {"materials/M/material.xml", kMaterial, false}})});
}

}  // namespace

TEST(ContainerEntries, DamagedModelIsNotMissingAndMetaStaysTolerant) {
  // The extra record gives damage_stored a model with some length to it, placed after an otherwise
  // empty one.
  const Bytes model = cat({empty_model(), tlv("0000", text("a record that gets damaged"))});
  const Bytes meta = text("meta bytes that get damaged");
  std::vector<std::string> warnings;
  ParseOptions options;
  options.on_log = [&](LogLevel level, std::string_view m) {
    if (level == LogLevel::warning) warnings.emplace_back(m);
  };
  const Bytes clean = modern_file(model, meta);
  // The entries are stored, so their sizes add up to exactly what a full parse may inflate.
  const std::uint64_t everything = model.size() + meta.size() + kMaterial.size();
  // The budget rows also pin down the reading order. One byte short fails at the meta file, so
  // that is read last. A budget of just the model's size fails at the model, so the material was
  // charged before it.
  const struct {
    const char* what;
    const Bytes* damaged;  // null: none
    std::uint64_t budget;
    std::string error;     // empty: parses
    std::vector<std::string> warnings;
  } cases[] = {
      {"intact", nullptr, everything, "", {}},
      {"damaged model", &model, everything, "model.dat: CRC mismatch | stage=zip_extract", {}},
      {"damaged meta", &meta, everything, "", {"Failed to read units from meta/meta.dat"}},
      // Over the budget is never taken for a damaged meta file.
      {"budget spent at meta", nullptr, everything - 1,
       "meta/meta.dat: inflating it passes the budget of " + std::to_string(everything - 1) +
           " bytes for one parse | stage=zip_extract",
       {}},
      {"budget spent at model", nullptr, model.size(),
       "model.dat: inflating it passes the budget of " + std::to_string(model.size()) +
           " bytes for one parse | stage=zip_extract",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages its own copy, so one row's damage does not carry over to the next.
    Bytes file = clean;
    if (c.damaged) damage_stored(file, *c.damaged);
    // The callback holds a reference to this vector, so it is emptied between cases and shows the
    // warnings of one parse.
    warnings.clear();
    options.max_inflated_bytes = c.budget;
    std::string error;
    try {
      parse_modern(file, options);
    } catch (const SkpParseError& e) {
      EXPECT_EQ(e.stage, ParseStage::zip_extract);
      error = e.what();
    }
    // An error left empty means the parse returned. For the damaged meta file that must happen
    // together with the warning checked next.
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(warnings, c.warnings);
  }
}
