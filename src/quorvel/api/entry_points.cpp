/*
 * Each free function asks parse_results for exactly one result and moves it out of its optional,
 * which is filled because that result was wanted; a failed parse throws before the dereference.
 * SkpFile holds only bytes and a name. Its const methods pass a copy of the bytes on, so one file
 * can be parsed repeatedly, at the cost of a fresh parse per call.
 */
#include "quorvel/api/entry_points.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "quorvel/api/parse_results.hpp"
#include "quorvel/base/read_file.hpp"

namespace quorvel {

namespace fs = std::filesystem;

SkpModel parse_skp(std::vector<std::uint8_t> bytes, const ParseOptions& options) {
  return std::move(*parse_results(std::move(bytes), {.model = true}, options).model);
}

Scene build_scene(std::vector<std::uint8_t> bytes, const ParseOptions& options) {
  return std::move(*parse_results(std::move(bytes), {.scene = true}, options).scene);
}

InstancedScene build_instanced_scene(std::vector<std::uint8_t> bytes, const ParseOptions& options) {
  return std::move(
      *parse_results(std::move(bytes), {.instanced_scene = true}, options).instanced_scene);
}

SkpFile SkpFile::open(const fs::path& path) {
  const fs::path absolute = fs::absolute(path);
  std::error_code ignored;
  // status reports a failure through the error code instead of throwing, so a missing path reaches
  // the filesystem_error below, which carries the absolute path.
  if (!fs::exists(fs::status(absolute, ignored))) {
    throw fs::filesystem_error("File not found", absolute,
                               std::make_error_code(std::errc::no_such_file_or_directory));
  }
  std::string extension = absolute.extension().string();
  // Lowers ASCII letters only, whatever the locale: ".SKP" becomes ".skp". A name without an
  // extension leaves an empty string and is refused below.
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  if (extension != ".skp") throw std::invalid_argument("Expected a .skp file, got: " + extension);

  FileBytes file = read_whole_file(absolute);
  switch (file.failure) {
    case ReadFailure::none: break;
    case ReadFailure::open: throw std::runtime_error("Cannot open: " + absolute.string());
    case ReadFailure::size: throw std::runtime_error("Cannot determine file size");
    case ReadFailure::read: throw std::runtime_error("Cannot read: " + absolute.string());
  }
  SkpFile opened = from_buffer(std::move(file.bytes));
  // from_buffer leaves the name empty, so it is set afterwards. Only the last extension goes:
  // "house.v2.skp" gives "house.v2".
  opened.name = absolute.stem().string();
  return opened;
}

SkpFile SkpFile::from_buffer(std::vector<std::uint8_t> bytes) {
  SkpFile file;
  file.bytes = std::move(bytes);
  return file;
}

SkpModel SkpFile::parse(const ParseOptions& options) const { return parse_skp(bytes, options); }

Scene SkpFile::build_scene(const ParseOptions& options) const {
  return quorvel::build_scene(bytes, options);
}

InstancedScene SkpFile::build_instanced_scene(const ParseOptions& options) const {
  InstancedScene scene = quorvel::build_instanced_scene(bytes, options);
  // The free function sees bytes alone, so the file's name has to be added here.
  scene.file_name = name;
  return scene;
}

Results SkpFile::parse_results(const Wanted& wanted, const ParseOptions& options) const {
  return quorvel::parse_results(bytes, wanted, options);
}

}  // namespace quorvel
