#pragma once
// Texts of a scene's nodes, written one after another into blocks that never move: a node views
// its texts, and a million nodes cost no heap block each.
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace quorvel {

class TextArena {
 public:
  // A lasting copy of text, viewed; empty text needs no room.
  std::string_view add(std::string_view text);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = 0;      // in the last block
  std::size_t capacity_ = 0;  // of the last block
};

}  // namespace quorvel
