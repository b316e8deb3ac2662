#pragma once
// Instances' dictionaries, each distinct set held once: copies of one component mostly carry
// equal ones, and a model places a component thousands of times.
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "quorvel/raw/raw_instance.hpp"

namespace quorvel {

// Safe to share between threads: a reader may read several records at once.
class DictionaryPool {
 public:
  // The held set equal to these dictionaries, added when new; null for none.
  std::shared_ptr<const InstanceDictionaries> intern(InstanceDictionaries&& dictionaries);

 private:
  std::mutex mutex_;
  std::unordered_multimap<std::size_t, std::shared_ptr<const InstanceDictionaries>> held_;
};

// Adds dictionaries to an instance's, sorted into "dynamic_attributes" and the others and held by
// the pool; "SU_InstanceSet" is dropped.
void take_instance_dictionaries(RawInstance& instance, AttributeDictionaries dictionaries, DictionaryPool& pool);

}  // namespace quorvel
