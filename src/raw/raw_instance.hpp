#pragma once
// One placed component instance or group, as either reader found it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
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

}  // namespace quorvel
