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

// Adds dictionaries to an instance's, sorted into "dynamic_attributes" and the others;
// "SU_InstanceSet" is dropped.
inline void take_instance_dictionaries(RawInstance& instance, AttributeDictionaries dictionaries) {
  InstanceDictionaries sorted = instance.dictionaries ? *instance.dictionaries : InstanceDictionaries{};
  for (auto& [name, entries] : dictionaries) {
    if (name == "SU_InstanceSet") continue;
    if (name == "dynamic_attributes") {
      sorted.dynamic_attributes = std::move(entries);
    } else {
      sorted.others[name] = std::move(entries);
    }
  }
  if (sorted.dynamic_attributes.empty() && sorted.others.empty()) {
    instance.dictionaries.reset();
  } else {
    instance.dictionaries = std::make_shared<const InstanceDictionaries>(std::move(sorted));
  }
}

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
