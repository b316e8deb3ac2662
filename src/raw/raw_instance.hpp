#pragma once
// One placed component instance or group, as either reader found it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/raw/attributes.hpp"

namespace quorvel {

struct RawInstance {
  std::string guid;
  std::string name;
  std::optional<std::int64_t> definition_id;
  std::optional<std::int64_t> material_id;
  std::vector<double> transform;
  std::string layer;
  AttributeDictionary dynamic_attributes;
  AttributeDictionaries attribute_dictionaries;
  bool draw_flag = false;
};

// Sorts an instance's dictionaries into its two fields; "SU_InstanceSet" is dropped.
inline void take_instance_dictionaries(RawInstance& instance, AttributeDictionaries dictionaries) {
  for (auto& [name, entries] : dictionaries) {
    if (name == "SU_InstanceSet") continue;
    if (name == "dynamic_attributes") {
      instance.dynamic_attributes = std::move(entries);
    } else {
      instance.attribute_dictionaries[name] = std::move(entries);
    }
  }
}

}  // namespace quorvel
