#include "quorvel/scene/face_prefetch.hpp"

#include <new>
#include <system_error>
#include <vector>

namespace quorvel {
namespace {

// Enough to keep the helper a little ahead; each is one definition's faces.
constexpr std::size_t kAhead = 4;

}  // namespace

FacePrefetch::FacePrefetch(const RawParsed& parsed, TexturePixels& textures)
    : parsed_(parsed), textures_(textures) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: the walk prepares every geometry itself.
  }
}

FacePrefetch::~FacePrefetch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::optional<PreparedFaces> FacePrefetch::take(const GeometryStore& geometry) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return working_ != &geometry; });
  for (auto it = ready_.begin(); it != ready_.end(); ++it) {
    if (it->first != &geometry) continue;
    PreparedFaces prepared = std::move(it->second);
    // Those before it were passed by the walk: the guess of the order went wrong there.
    ready_.erase(ready_.begin(), it + 1);
    lock.unlock();
    changed_.notify_all();
    return prepared;
  }
  asked_.insert(&geometry);
  return std::nullopt;
}

bool FacePrefetch::prepare(const GeometryStore& geometry) {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || ready_.size() < kAhead; });
    if (stopping_) return false;
    if (asked_.count(&geometry)) return true;
    working_ = &geometry;
  }
  std::optional<PreparedFaces> prepared;
  try {
    prepared = prepare_faces(parsed_, geometry, &textures_);
  } catch (...) {
    // Damaged faces fail again where the walk prepares them, and are reported there.
  }
  {
    std::lock_guard lock(mutex_);
    working_ = nullptr;
    try {
      if (prepared) ready_.emplace_back(&geometry, std::move(*prepared));
    } catch (const std::bad_alloc&) {
      // Not kept: the walk prepares it itself. Still told, since it may be waiting for it.
    }
  }
  changed_.notify_all();
  return true;
}

void FacePrefetch::run() {
  struct Frame {
    const GeometryStore* geometry;
    std::size_t next = 0;
  };
  try {
    std::unordered_set<const GeometryStore*> reached;
    std::vector<Frame> stack{{&parsed_.root}};
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.geometry->instances.size()) {
        stack.pop_back();
        continue;
      }
      const RawInstance& instance = top.geometry->instances[top.next++];
      if (!instance.definition_id) continue;
      const auto found = parsed_.definitions.find(*instance.definition_id);
      if (found == parsed_.definitions.end()) continue;
      const GeometryStore& geometry = found->second.geometry;
      if (!reached.insert(&geometry).second) continue;
      if (!geometry.faces.empty() && !prepare(geometry)) return;
      stack.push_back({&geometry});
    }
    if (!parsed_.root.faces.empty()) prepare(parsed_.root);
  } catch (const std::bad_alloc&) {
    // Only a guess ahead: the walk prepares what is missing.
  }
}

}  // namespace quorvel
