/*
 * Builds the texts of SkpParseError and forwards progress and log events to the host's callbacks.
 * The innermost cause is joined to the message first and kept as reason; the context fields are
 * then appended for what(). An outer error can therefore quote an inner reason without its
 * position fields.
 */
#include "quorvel/base/parse_options.hpp"

#include <array>

#include "quorvel/base/text.hpp"

namespace quorvel {
namespace {

// The reason at the bottom of a chain of causes: what a person can act on.
std::string innermost_reason(std::exception_ptr cause) {
  std::string reason;
  // Rethrowing is the way to look inside an exception_ptr. Each SkpParseError passes the loop on
  // to its own cause, and the deepest reason overwrites the earlier ones; an exception of a
  // foreign type ends the loop and leaves the last reason found.
  while (cause) {
    try {
      std::rethrow_exception(cause);
    } catch (const SkpParseError& inner) {
      reason = inner.reason;
      cause = inner.cause;
    } catch (const std::exception& inner) {
      reason = inner.what();
      cause = nullptr;
    } catch (...) {
      cause = nullptr;
    }
  }
  return reason;
}

std::string compose(std::string message, const ErrorContext& context) {
  if (context.stage) {
    message += " | stage=";
    message += stage_text(*context.stage);
  }
  // The index is printed as given, and walk_model counts from zero: the first of 12 records reads
  // record=0/12.
  if (context.record_index && context.record_count) {
    message += " | record=" + std::to_string(*context.record_index) + "/" +
               std::to_string(*context.record_count);
  }
  if (context.tag) message += " | tag=" + *context.tag;
  if (context.class_name) message += " | class=" + *context.class_name;
  if (context.offset) {
    message += " | offset=" + hex_offset(*context.offset);
  }
  if (context.definition_id) message += " | definitionId=" + std::to_string(*context.definition_id);
  return message;
}

std::string with_reason(std::string message, const std::exception_ptr& cause) {
  std::string reason = innermost_reason(cause);
  // A cause that only repeats the message (with its own position) adds nothing.
  if (reason.empty() || reason.starts_with(message)) return message;
  return message + ": " + reason;
}

}  // namespace

std::string_view stage_text(ParseStage stage) {
  static constexpr std::array<std::string_view, 6> kTexts = {
      "header", "zip_extract", "tlv_walk", "legacy_walk", "legacy_defs", "build_scene"};
  auto value = static_cast<std::uint32_t>(stage);
  // The enumerator's value is the index, so kTexts must keep the order of ParseStage, and a new
  // stage needs both an entry and a higher bound here. Other values give an empty text.
  return value <= 5 ? kTexts[value] : std::string_view{};
}

void emit_progress(const ParseOptions& options, ParseStage stage, std::uint64_t current,
                   std::uint64_t total) {
  if (options.on_progress) options.on_progress(ParseProgress{stage, current, total});
}

void emit_log(const ParseOptions& options, LogLevel level, const std::string& message) {
  // The view points into message: a callback that keeps the text must copy it.
  if (options.on_log) options.on_log(level, std::string_view(message));
}

// cause_ is copied, not moved, into the delegated call: with_reason reads it in the same argument
// list, whose evaluation order is not fixed.
SkpParseError::SkpParseError(std::string message, ErrorContext context, std::exception_ptr cause_)
    : SkpParseError(Composed{with_reason(std::move(message), cause_)}, std::move(context),
                    cause_) {}

// The base class is initialized first, so compose reads the context before tag and class_name are
// moved out of it.
SkpParseError::SkpParseError(Composed composed, ErrorContext context, std::exception_ptr cause_)
    : std::runtime_error(compose(composed.reason, context)),
      reason(std::move(composed.reason)),
      stage(context.stage),
      record_index(context.record_index),
      record_count(context.record_count),
      offset(context.offset),
      tag(std::move(context.tag)),
      definition_id(context.definition_id),
      class_name(std::move(context.class_name)),
      cause(std::move(cause_)) {}

}  // namespace quorvel
