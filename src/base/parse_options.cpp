/*
 * Delivers parse progress, log lines and errors to the caller. The emit functions do nothing when
 * their callback is not set. SkpParseError keeps its context twice: as fields for code to inspect,
 * and appended to the message for people to read.
 */
#include "quorvel/base/parse_options.hpp"

#include <array>
#include <cstdio>

namespace quorvel {
namespace {

// Appends just the parts that are present, in fixed order, such as "bad record | stage=tlv_walk |
// record=3/10 | offset=0x1f". An index without a count, or the reverse, is left out of the text.
std::string compose(std::string message, const std::optional<ParseStage>& stage,
                    const std::optional<std::uint64_t>& record_index,
                    const std::optional<std::uint64_t>& record_count,
                    const std::optional<std::string>& tag,
                    const std::optional<std::uint64_t>& offset,
                    const std::optional<std::int64_t>& definition_id) {
  if (stage) {
    message += " | stage=";
    message += stage_text(*stage);
  }
  if (record_index && record_count) {
    message += " | record=" + std::to_string(*record_index) + "/" + std::to_string(*record_count);
  }
  if (tag) message += " | tag=" + *tag;
  if (offset) {
    // A 64-bit offset needs at most 16 digits plus the terminator.
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(*offset));
    message += " | offset=0x";
    message += hex;
  }
  if (definition_id) message += " | definitionId=" + std::to_string(*definition_id);
  return message;
}

}  // namespace

std::string_view stage_text(ParseStage stage) {
  // Indexed by the numeric value of ParseStage, so the order here must follow the enum, and a new
  // stage needs a new text and a higher bound below. Values past the table give an empty view.
  static constexpr std::array<std::string_view, 6> kTexts = {
      "header", "zip_extract", "tlv_walk", "legacy_walk", "legacy_defs", "build_scene"};
  auto value = static_cast<std::uint32_t>(stage);
  return value <= 5 ? kTexts[value] : std::string_view{};
}

void emit_progress(const ParseOptions& options, ParseStage stage, std::uint64_t current,
                   std::uint64_t total) {
  if (options.on_progress) options.on_progress(ParseProgress{stage, current, total});
}

void emit_log(const ParseOptions& options, LogLevel level, const std::string& message) {
  if (options.on_log) options.on_log(level, std::string_view(message));
}

// The base class is initialized before the members, so compose() still sees the tag before it is
// moved into its field.
SkpParseError::SkpParseError(std::string message, std::optional<ParseStage> stage_,
                             std::optional<std::uint64_t> record_index_,
                             std::optional<std::uint64_t> record_count_,
                             std::optional<std::string> tag_, std::optional<std::uint64_t> offset_,
                             std::optional<std::int64_t> definition_id_, std::exception_ptr cause_)
    : std::runtime_error(compose(std::move(message), stage_, record_index_, record_count_, tag_,
                                 offset_, definition_id_)),
      stage(stage_),
      record_index(record_index_),
      record_count(record_count_),
      offset(offset_),
      tag(std::move(tag_)),
      definition_id(definition_id_),
      cause(std::move(cause_)) {}

}  // namespace quorvel
