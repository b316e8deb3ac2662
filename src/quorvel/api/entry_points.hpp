#pragma once
// The library's entry points: bytes of a .skp file in, one of three results out (or several from
// one parse: parse_results.hpp).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvel/base/parse_options.hpp"

namespace quorvel {

struct InstancedScene;
struct Results;
struct SkpModel;
struct Scene;
struct Wanted;

// High-level model of the file.
SkpModel parse_skp(std::vector<std::uint8_t> bytes, const ParseOptions& options);
// Primitive scene: every placement with its own world-space primitives.
Scene build_scene(std::vector<std::uint8_t> bytes, const ParseOptions& options);
// Instanced scene: shared meshes placed by a node tree (what the converter writes).
InstancedScene build_instanced_scene(std::vector<std::uint8_t> bytes, const ParseOptions& options);

class SkpFile {
 public:
  // Reads a .skp file whole; checks only that it exists and has the .skp extension.
  static SkpFile open(const std::filesystem::path& path);
  // Wraps bytes already in memory; checks nothing.
  static SkpFile from_buffer(std::vector<std::uint8_t> bytes);

  SkpModel parse(const ParseOptions& options) const;
  Scene build_scene(const ParseOptions& options) const;
  InstancedScene build_instanced_scene(const ParseOptions& options) const;
  // Several results from one parse (quorvel/api/parse_results.hpp).
  Results parse_results(const Wanted& wanted, const ParseOptions& options) const;

  std::vector<std::uint8_t> bytes;
  std::string name;  // the file's name without folder and extension; empty for bytes in memory
};

}  // namespace quorvel
