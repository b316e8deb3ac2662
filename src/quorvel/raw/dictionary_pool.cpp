/*
 * Gives instances with equal dictionaries one shared, immutable set. take_instance_dictionaries
 * merges new dictionaries into a copy of the set the instance has; intern looks the result up by a
 * hash of its whole content. The hashes walk ordered maps, so equal sets hash alike however they
 * were filled.
 */
#include "quorvel/raw/dictionary_pool.hpp"

#include <functional>
#include <string>
#include <utility>

namespace quorvel {

namespace {

std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t hash_of(const std::string& text) { return std::hash<std::string>{}(text); }

std::size_t hash_of(const AttributeValue& value) {
  std::size_t h = mix(hash_of(value.text), static_cast<std::size_t>(value.kind));
  for (const AttributeValue& element : value.elements) h = mix(h, hash_of(element));
  return h;
}

std::size_t hash_of(const AttributeDictionary& dictionary) {
  std::size_t h = dictionary.size();
  for (const auto& [key, value] : dictionary) h = mix(mix(h, hash_of(key)), hash_of(value));
  return h;
}

std::size_t hash_of(const InstanceDictionaries& dictionaries) {
  std::size_t h = hash_of(dictionaries.dynamic_attributes);
  for (const auto& [name, entries] : dictionaries.others) h = mix(mix(h, hash_of(name)), hash_of(entries));
  return h;
}

}  // namespace

std::shared_ptr<const InstanceDictionaries> DictionaryPool::intern(InstanceDictionaries&& dictionaries) {
  if (dictionaries.dynamic_attributes.empty() && dictionaries.others.empty()) return nullptr;
  // Hashing walks the whole set, so it is done before the lock; only search and insertion hold up
  // other threads.
  const std::size_t hash = hash_of(dictionaries);
  const std::lock_guard lock(mutex_);
  const auto [first, last] = held_.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    const InstanceDictionaries& held = *it->second;
    // Different sets may share a hash, so this comparison decides.
    if (held.dynamic_attributes == dictionaries.dynamic_attributes && held.others == dictionaries.others) {
      return it->second;
    }
  }
  return held_.emplace(hash, std::make_shared<const InstanceDictionaries>(std::move(dictionaries)))->second;
}

void take_instance_dictionaries(RawInstance& instance, AttributeDictionaries dictionaries, DictionaryPool& pool) {
  // A copy, because the held set is const and other instances may point at it.
  InstanceDictionaries sorted = instance.dictionaries ? *instance.dictionaries : InstanceDictionaries{};
  for (auto& [name, entries] : dictionaries) {
    if (name == "SU_InstanceSet") continue;
    // A name the instance already has gets the new dictionary whole; old and new keys are not
    // merged.
    if (name == "dynamic_attributes") {
      sorted.dynamic_attributes = std::move(entries);
    } else {
      sorted.others[name] = std::move(entries);
    }
  }
  instance.dictionaries = pool.intern(std::move(sorted));
}

}  // namespace quorvel
