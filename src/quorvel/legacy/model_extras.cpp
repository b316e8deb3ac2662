#include "quorvel/legacy/model_extras.hpp"

#include "quorvel/legacy/appearance_readers.hpp"

#include <new>
#include <stdexcept>
#include <string_view>

#include "quorvel/base/text.hpp"
#include "quorvel/legacy/geometry_fill.hpp"

namespace quorvel::legacy {

namespace {

// Slots of objects read outside the walk: far above any real file's, every back-reference
// below them reads as an object of the pre-model part.
constexpr std::uint64_t kDetachedBase = 0x100000;
constexpr std::uint64_t kModelBlock = 8;
constexpr std::string_view kContainerClass = "CAttributeContainer";
// Failed tries may read this many times the bytes searched before the search gives up: a
// crafted file must not turn it into a quadratic walk.
constexpr std::uint64_t kSearchPasses = 4;

// Length of the tag at position when it can start a new container: the container's class
// record, or a reference to any class (the reader binds it to the container class).
std::optional<std::uint64_t> new_object_tag(ByteView bytes, std::uint64_t position) {
  if (bytes.size() - position < 2) return std::nullopt;
  const std::uint16_t word = bytes.u16(position);
  if (word == 0xFFFF) {
    if (bytes.size() - position < 6 + kContainerClass.size()) return std::nullopt;
    if (bytes.u16(position + 4) != kContainerClass.size()) return std::nullopt;
    ByteView name = bytes.sub(position + 6, kContainerClass.size());
    if (std::string_view(reinterpret_cast<const char*>(name.data()), name.size()) !=
        kContainerClass) {
      return std::nullopt;
    }
    return 6 + kContainerClass.size();
  }
  if (word == 0x7FFF) {
    if (bytes.size() - position < 6 || (bytes.u32(position + 2) & 0x80000000u) == 0) {
      return std::nullopt;
    }
    return 6;
  }
  if ((word & 0x8000) == 0) return std::nullopt;
  return 2;
}

// Whether a container with at least one dictionary can start at position: a new object whose
// own preamble is empty (a null container and, with the flag byte, no flags), then a tag.
bool may_start_container(ByteView bytes, std::uint64_t position, bool flag_byte) {
  auto tag = new_object_tag(bytes, position);
  if (!tag) return false;
  const std::uint64_t preamble = position + *tag;
  const std::uint64_t after = preamble + 2 + (flag_byte ? 1 : 0);
  if (after + 2 > bytes.size()) return false;
  if (bytes.u16(preamble) != 0 || (flag_byte && bytes[preamble + 2] != 0)) return false;
  return bytes.u16(after) != 0;
}

}  // namespace

std::optional<std::uint64_t> model_preamble_end(ByteView bytes, std::int32_t version,
                                                std::uint64_t section, bool leading_layer,
                                                std::uint32_t material_count) {
  std::uint64_t objects = section;
  if (!leading_layer) {
    // Null current layer and null object, then the count.
    if (section < 8 || section > bytes.size() || bytes.u32(section - 4) != material_count ||
        bytes.u32(section - 8) != 0) {
      return std::nullopt;
    }
    objects = section - 8;
  }
  const std::uint64_t block = kModelBlock + (version > 16 ? 1 : 0);
  if (objects < block) return std::nullopt;
  return objects - block;
}

AttributeDictionaries read_model_dictionaries(ByteView bytes, std::int32_t version,
                                              const VersionMap& schemas,
                                              std::uint64_t preamble_end,
                                              std::vector<std::string>& warnings) {
  const bool flag_byte = version > 16;
  std::uint64_t budget = kSearchPasses * preamble_end;
  for (std::uint64_t position = preamble_end; position-- > 0;) {
    if (!may_start_container(bytes, position, flag_byte)) continue;
    Archive probe(bytes, position, version, kDetachedBase, kDetachedBase);
    probe.mapped_schemas = schemas;
    try {
      auto container = probe.preamble();
      if (container && probe.pos == preamble_end) return dictionaries_of(container, probe.slots);
    } catch (const std::bad_alloc&) {
      throw;  // out of memory is the command's to report
    } catch (const std::exception&) {
      // not the model's container: the search goes on
    }
    const std::uint64_t read = probe.pos > position ? probe.pos - position : 0;
    if (read >= budget) {
      warnings.push_back("model dictionaries: search stopped at " +
                         hex_offset(bytes.base() + position) + ", out of budget");
      break;
    }
    budget -= read;
  }
  return {};
}

AttributeDictionaries read_first_container(ByteView bytes, std::int32_t version,
                                           const VersionMap& schemas, std::uint64_t limit) {
  auto record = find_class_record(bytes, kContainerClass);
  if (!record || *record >= limit) return {};
  Archive probe(bytes, *record, version, kDetachedBase, kDetachedBase);
  probe.mapped_schemas = schemas;
  auto container = probe.object_of(kContainerClass);
  return dictionaries_of(container.slot, probe.slots);
}

}  // namespace quorvel::legacy

namespace quorvel::legacy {

std::optional<RawCamera> read_model_camera(ByteView bytes) {
  static constexpr std::string_view kClass = "CCamera";
  // The class record: FF FF, the class schema, the name's length and the name; the fields follow.
  for (std::uint64_t at = 6; at + kClass.size() + kCameraFields <= bytes.size(); ++at) {
    if (bytes[at] != 'C' || bytes.u16(at - 2) != kClass.size() || bytes.u16(at - 6) != 0xFFFF) continue;
    bool named = true;
    for (std::size_t k = 0; k < kClass.size() && named; ++k) named = bytes[at + k] == kClass[k];
    if (named) return camera_of_fields(bytes.sub(at + kClass.size(), kCameraFields));
  }
  return std::nullopt;
}

}  // namespace quorvel::legacy
