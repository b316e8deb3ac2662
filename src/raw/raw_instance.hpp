#pragma once
// One placed component instance or group, as either reader found it.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/raw/attributes.hpp"

namespace quorvel {

// An instance's dictionaries, held once however many scene nodes show the instance.
struct InstanceDictionaries {
  AttributeDictionary dynamic_attributes;
  AttributeDictionaries others;  // "SU_InstanceSet" left out
};

// About 340 bytes a placement: 176 in place, its GUID and transform on the heap; its dictionaries
// are held once for all equal ones.
struct RawInstance {
  std::string guid;
  std::string name;
  std::optional<std::int64_t> definition_id;
  std::optional<std::int64_t> material_id;
  std::vector<double> transform;
  std::string layer;
  std::shared_ptr<const InstanceDictionaries> dictionaries;  // null when it has none
  bool draw_flag = false;
};

// The instance's "dynamic_attributes" dictionary, and its others: empty when it has none.
inline const AttributeDictionary& dynamic_attributes(const RawInstance& instance) {
  static const AttributeDictionary none;
  return instance.dictionaries ? instance.dictionaries->dynamic_attributes : none;
}
inline const AttributeDictionaries& attribute_dictionaries(const RawInstance& instance) {
  static const AttributeDictionaries none;
  return instance.dictionaries ? instance.dictionaries->others : none;
}

}  // namespace quorvel
