#pragma once
// Faces prepared ahead on another core, in the order a placement walk first meshes them.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>

#include "quorvel/raw/raw_parsed.hpp"
#include "quorvel/scene/face_groups.hpp"

namespace quorvel {

// Follows the definitions depth first from the root, as the walk enters them, and prepares the
// faces of each the first time it is reached, the root's own last (its mesh is made on leaving
// it). A few are held at a time. What the walk asks for out of that order is prepared by the
// walk itself.
class FacePrefetch {
 public:
  // Starts its one helper thread.
  FacePrefetch(const RawParsed& parsed, TexturePixels& textures);
  ~FacePrefetch();
  FacePrefetch(const FacePrefetch&) = delete;
  FacePrefetch& operator=(const FacePrefetch&) = delete;

  // The geometry's faces when prepared ahead, waiting while they are being prepared; none when
  // they were not, and then they never will be.
  std::optional<PreparedFaces> take(const GeometryStore& geometry);

 private:
  void run();
  // Waits for room, then prepares geometry unless it was asked for already.
  bool prepare(const GeometryStore& geometry);

  const RawParsed& parsed_;
  TexturePixels& textures_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<const GeometryStore*, PreparedFaces>> ready_;  // in walk order
  const GeometryStore* working_ = nullptr;
  std::unordered_set<const GeometryStore*> asked_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quorvel
