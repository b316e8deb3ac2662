#pragma once
// Options, progress and the parse error shared by every stage of the library.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvel {

enum class ParseStage : std::uint32_t {
  header = 0,
  zip_extract = 1,
  tlv_walk = 2,
  legacy_walk = 3,
  legacy_defs = 4,
  build_scene = 5,
};

enum class LogLevel : std::uint32_t {
  warning = 0,
  info = 1,
};

struct ParseProgress {
  ParseStage stage = ParseStage::header;
  std::uint64_t current = 0;
  std::uint64_t total = 0;
};

// Default for ParseOptions::max_inflated_bytes: 16 GiB, the largest entry a container may declare.
inline constexpr std::uint64_t kDefaultInflateBudget = 0x400000000ULL;

struct ParseOptions {
  std::function<void(const ParseProgress&)> on_progress;
  std::function<void(LogLevel, std::string_view)> on_log;
  // Most bytes one parse may inflate from the file's container, all entries together; a file
  // that needs more fails. Hosts converting untrusted files may lower it.
  std::uint64_t max_inflated_bytes = kDefaultInflateBudget;
  // Most threads one call may run at once, the caller's own included: 0 lets the library choose
  // (up to one per core), 1 keeps everything on the caller's thread. The result is the same
  // whatever the value.
  unsigned threads = 0;
  // Called on the caller's thread when a stage has just let go of much of what it held (an export
  // once the scene's nodes and its own tables are written into the document): a host whose
  // allocator keeps freed pages may hand them back then. The result does not depend on it.
  std::function<void()> on_memory_released;
};

// Fixed text of a stage; empty for values outside the enumeration.
std::string_view stage_text(ParseStage stage);

// Calls on_progress when it is set.
void emit_progress(const ParseOptions& options, ParseStage stage, std::uint64_t current,
                   std::uint64_t total);

// Calls on_log when it is set.
void emit_log(const ParseOptions& options, LogLevel level, const std::string& message);

// Where a parse failure happened; every part is optional. Built with designated initialisers:
// SkpParseError("...", {.stage = ParseStage::tlv_walk, .offset = 0x40}).
struct ErrorContext {
  std::optional<ParseStage> stage;
  std::optional<std::uint64_t> record_index;
  std::optional<std::uint64_t> record_count;
  std::optional<std::string> tag;
  std::optional<std::uint64_t> offset;
  std::optional<std::int64_t> definition_id;
  std::optional<std::string> class_name;  // legacy object class at the failure
};

// A parse failure; what() is the message, the innermost cause's message after a colon, then
// the context's known parts.
class SkpParseError : public std::runtime_error {
 public:
  explicit SkpParseError(std::string message, ErrorContext context = {},
                         std::exception_ptr cause = nullptr);

  std::string reason;  // what() without the context
  std::optional<ParseStage> stage;
  std::optional<std::uint64_t> record_index;
  std::optional<std::uint64_t> record_count;
  std::optional<std::uint64_t> offset;
  std::optional<std::string> tag;
  std::optional<std::int64_t> definition_id;
  std::optional<std::string> class_name;
  std::exception_ptr cause;

 private:
  struct Composed {
    std::string reason;
  };
  SkpParseError(Composed composed, ErrorContext context, std::exception_ptr cause);
};

}  // namespace quorvel
