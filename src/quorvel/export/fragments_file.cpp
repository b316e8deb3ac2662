#include "quorvel/export/fragments_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/base/threads.hpp"
#include "quorvel/export/compress.hpp"
#include "quorvel/export/fragments_writer.hpp"

namespace quorvel {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& file, int error) {
  throw std::runtime_error(std::string("Fragments export: ") + what + " " + file.string() + ": " +
                           std::strerror(error));
}

// Every failure is reported: a short write (full disk) must not pass as a finished file.
// A symbolic link planted at the path is not followed, so the document cannot land elsewhere.
class OutputFile {
 public:
  explicit OutputFile(const std::filesystem::path& file) : file_(file) {
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) fail("cannot open", file, errno);
    struct stat info {};
    regular_ = ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
    // Truncated only when it holds something: ext4 flushes a truncated file when it is closed,
    // and the command writes into an empty one it has just made.
    if (regular_ && info.st_size > 0 && ::ftruncate(fd_, 0) != 0) {
      const int error = errno;
      ::close(fd_);
      fd_ = -1;
      fail("cannot truncate", file, error);
    }
  }

  // An unfinished document is worse than none: dropped unless close() succeeded.
  ~OutputFile() {
    if (fd_ >= 0) abandon();
  }

  // Small pieces (the stream's header, a small document's chunks, its trailer) go out together.
  void write(std::span<const std::uint8_t> bytes) {
    if (pending_.size() + bytes.size() > kGather) flush();
    if (bytes.size() > kGather) {
      write_all(bytes);
    } else {
      pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    }
  }

  void close() {
    flush();
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
      const int error = errno;
      remove_if_regular();
      fail("cannot write", file_, error);
    }
  }

 private:
  static constexpr std::size_t kGather = std::size_t{64} << 10;

  void flush() {
    write_all(pending_);
    pending_.clear();
  }

  void write_all(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int error = n < 0 ? errno : ENOSPC;
        abandon();
        fail("cannot write", file_, error);
      }
      done += static_cast<std::size_t>(n);
    }
  }

  void abandon() {
    remove_if_regular();
    ::close(std::exchange(fd_, -1));
  }

  // Devices and pipes are left alone.
  void remove_if_regular() {
    if (regular_) ::unlink(file_.c_str());
  }

  std::filesystem::path file_;
  std::vector<std::uint8_t> pending_;
  int fd_ = -1;
  bool regular_ = false;
};

// The document is deflated while it is built; `release`, when given, is emptied once the document
// no longer needs it, before the file is written.
void write_fragments(const InstancedScene& scene, InstancedScene* release, const std::filesystem::path& file,
                     bool raw, const ExportProgress& progress, const ParseOptions& options) {
  const unsigned threads = options.threads;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  // Before the deflater: whatever fails, its workers have left the document when it goes.
  std::optional<flatbuffers::DetachedBuffer> document;
  BackwardDeflater deflater(raw ? 1 : stage_threads(threads, kMostDeflateThreads));
  const DocumentWritten written = [&deflater](const std::uint8_t* end, std::size_t size) {
    if (end) {
      deflater.written(end, size);
    } else {
      deflater.stop();  // the build failed: what was written goes
    }
  };
  document.emplace(release ? fragments_document(std::move(*release), written, options.on_memory_released)
                           : fragments_document(scene, written, options.on_memory_released));
  if (release) {
    *release = InstancedScene{};
    if (options.on_memory_released) options.on_memory_released();
  }

  OutputFile out(file);
  const std::span<const std::uint8_t> bytes(document->data(), document->size());
  if (raw) {
    out.write(bytes);
  } else {
    deflater.finish(bytes, [&out](std::span<const std::uint8_t> piece) { out.write(piece); }, progress);
  }
  out.close();
}

}  // namespace

void export_fragments(const InstancedScene& scene, const std::filesystem::path& file, bool raw,
                      const ParseOptions& options) {
  write_fragments(scene, nullptr, file, raw, {}, options);
}

void export_fragments(InstancedScene&& scene, const std::filesystem::path& file, bool raw,
                      const ExportProgress& progress, const ParseOptions& options) {
  write_fragments(scene, &scene, file, raw, progress, options);
}

}  // namespace quorvel
