/*
 * Checks the header, chooses the legacy or the modern reader from the bytes alone, and runs
 * check_references on whatever that reader returns. The tests go from the header to the explicit
 * legacy check to the body, and the modern reader takes what is left.
 */
#include "quorvel/api/full_parse.hpp"

#include <string>

#include "quorvel/format/header.hpp"
#include "quorvel/format/zip.hpp"
#include "quorvel/legacy/parse_legacy.hpp"
#include "quorvel/modern/parse_modern.hpp"
#include "quorvel/raw/references.hpp"

namespace quorvel {

RawParsed full_parse(const std::vector<std::uint8_t>& bytes, const ParseOptions& options) {
  emit_log(options, LogLevel::info, "Parsing buffer (" + std::to_string(bytes.size()) + " bytes)");
  if (!valid_header(bytes)) {
    throw SkpParseError("Not a valid SketchUp file (bad header magic)",
                        {.stage = ParseStage::header});
  }
  // Both readers hand their model over here, where its references are judged once.
  auto handed_over = [&](RawParsed parsed, ParseStage stage) {
    check_references(parsed, stage, options);
    return parsed;
  };
  if (is_legacy(bytes)) {
    emit_log(options, LogLevel::warning, "Detected legacy MFC container; routing to legacy walker");
    return handed_over(parse_legacy(bytes, options), ParseStage::legacy_defs);
  }
  // Both halves are needed: bytes with a ZIP container go to the modern reader whatever their body
  // looks like, and so do bytes with neither sign, where parse_modern has to report the problem.
  if (!has_zip_container(bytes) && starts_legacy_archive(bytes)) {
    emit_log(options, LogLevel::info,
             "No ZIP container but a legacy MFC body; routing to legacy walker");
    return handed_over(parse_legacy(bytes, options), ParseStage::legacy_defs);
  }
  return handed_over(parse_modern(bytes, options), ParseStage::tlv_walk);
}

}  // namespace quorvel
