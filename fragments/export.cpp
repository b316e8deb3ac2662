#include "fragments/export.hpp"

#include <stdexcept>

namespace quorvel {

// Placeholder until the writer lands.
void export_fragments(const InstancedScene&, const std::filesystem::path&, bool) {
  throw std::runtime_error("export_fragments not implemented yet");
}

}  // namespace quorvel
