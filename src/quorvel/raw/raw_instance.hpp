#pragma once
// One placed component instance or group, as either reader found it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/base/text.hpp"
#include "quorvel/raw/attributes.hpp"

namespace quorvel {

// An instance's dictionaries, held once however many scene nodes show the instance.
struct InstanceDictionaries {
  AttributeDictionary dynamic_attributes;
  AttributeDictionaries others;  // "SU_InstanceSet" left out
};

// A file transform kept in place: 3x3 linear part, translation and scale factor (13 values), 12
// without the scale, or none, which counts as the identity. Values past 13 are not kept.
class FileTransform {
 public:
  FileTransform() = default;
  FileTransform(std::span<const double> values) { assign(values); }
  FileTransform(const std::vector<double>& values) { assign(values); }
  FileTransform(std::initializer_list<double> values) { assign({values.begin(), values.size()}); }

  operator std::span<const double>() const { return {values_.data(), size_}; }
  double operator[](std::size_t i) const { return values_[i]; }
  const double* begin() const { return values_.data(); }
  const double* end() const { return values_.data() + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  void assign(std::span<const double> values) {
    size_ = static_cast<std::uint8_t>(std::min(values.size(), values_.size()));
    std::copy_n(values.begin(), size_, values_.begin());
  }

  std::array<double, 13> values_{};
  std::uint8_t size_ = 0;
};

// The 16 bytes of a GUID, as both formats store it.
using GuidBytes = std::array<std::uint8_t, 16>;

// About 232 bytes a placement and no heap block of its own, unless it has a name: its
// dictionaries are held once for all equal ones.
struct RawInstance {
  std::string name;
  std::optional<std::int64_t> definition_id;
  std::optional<std::int64_t> material_id;
  std::optional<std::int64_t> layer_id;  // the layer's, none when it names none
  std::shared_ptr<const InstanceDictionaries> dictionaries;  // null when it has none
  FileTransform transform;
  std::optional<GuidBytes> guid;
  bool draw_flag = false;
};

// The GUID as 32 upper-case hex digits; empty when it has none.
inline std::string guid_text(const RawInstance& instance) {
  return instance.guid ? hex_upper(*instance.guid) : std::string();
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
