#pragma once
// One placed component instance or group, as either reader found it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>


namespace quorvel {

struct RawInstance {
  std::string guid;
  std::string name;
  std::optional<std::int64_t> definition_id;
  std::optional<std::int64_t> material_id;
  std::vector<double> transform;
  std::string layer;
  std::map<std::string, std::string> dynamic_attributes;
  std::map<std::string, std::map<std::string, std::string>> attribute_dictionaries;
  bool draw_flag = false;
};

}  // namespace quorvel
