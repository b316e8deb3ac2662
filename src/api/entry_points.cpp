/*
 * Opens a .skp file or takes its bytes, and turns them into an instanced scene. open() checks the
 * path, reads the whole file and hands the bytes to from_buffer(); parsing waits until
 * build_instanced_scene() runs. The member version is const and passes a copy of the stored bytes,
 * so one SkpFile can be built repeatedly, with different options.
 */
#include "quorvel/api/entry_points.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "quorvel/base/read_file.hpp"
#include "quorvel/api/full_parse.hpp"
#include "quorvel/scene/instanced_scene_builder.hpp"

namespace quorvel {

namespace fs = std::filesystem;

InstancedScene build_instanced_scene(std::vector<std::uint8_t> bytes, const ParseOptions& options) {
  RawParsed raw = full_parse(bytes, options);
  // The parse result owns all it needs: free the input before the scene grows.
  std::vector<std::uint8_t>().swap(bytes);
  return build_instanced_scene_raw(std::move(raw), options);
}

SkpFile SkpFile::open(const fs::path& path) {
  const fs::path absolute = fs::absolute(path);
  std::error_code ignored;
  // With the error code overload a failed lookup does not throw by itself; it ends in the
  // exception below, which names the absolute path.
  if (!fs::exists(fs::status(absolute, ignored))) {
    throw fs::filesystem_error("File not found", absolute,
                               std::make_error_code(std::errc::no_such_file_or_directory));
  }
  std::string extension = absolute.extension().string();
  // Lower-cases ASCII letters only, whatever the locale: ".SKP" becomes ".skp" and passes.
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  if (extension != ".skp") throw std::invalid_argument("Expected a .skp file, got: " + extension);

  FileBytes file = read_whole_file(absolute);
  // A failed read may leave partly filled bytes, so each failure must throw before from_buffer().
  switch (file.failure) {
    case ReadFailure::none: break;
    case ReadFailure::open: throw std::runtime_error("Cannot open: " + absolute.string());
    case ReadFailure::size: throw std::runtime_error("Cannot determine file size");
    case ReadFailure::read: throw std::runtime_error("Cannot read: " + absolute.string());
  }
  return from_buffer(std::move(file.bytes));
}

SkpFile SkpFile::from_buffer(std::vector<std::uint8_t> bytes) {
  SkpFile file;
  file.bytes = std::move(bytes);
  return file;
}

InstancedScene SkpFile::build_instanced_scene(const ParseOptions& options) const {
  return quorvel::build_instanced_scene(bytes, options);
}

}  // namespace quorvel
