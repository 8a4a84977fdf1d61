/*
 * Reads whole files into memory and writes them through a temporary sibling, using POSIX
 * descriptors directly. New content goes to the temporary name, which is closed and then renamed
 * over the target, so a reader opening the target finds either the old content or the complete new
 * one. Failures come back as Error values carrying the errno text.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "engine/image/codec.h"

namespace engine {

Result<Bytes> read_file_bytes(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{"cannot open " + path.string() + ": " + std::strerror(errno)};
  Bytes bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so the code from read is saved first.
      const int err = errno;
      ::close(fd);
      return Error{"cannot read " + path.string() + ": " + std::strerror(err)};
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return bytes;
}

Status write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = path;
  // The process id separates processes and the atomic counter separates calls within one, so
  // concurrent writers of one path get different temporary files. Staying in the target's
  // directory lets rename work without crossing filesystems.
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error{"cannot create " + temp.string() + ": " + std::strerror(errno)};
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return Error{"cannot write " + temp.string() + ": " + std::strerror(err)};
    }
    // write may accept fewer bytes than asked; the loop resumes at the first unwritten one.
    done += static_cast<std::size_t>(n);
  }
  // Some filesystems report a delayed write error only at close, so its result decides whether the
  // rename happens.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return Error{"cannot write " + temp.string() + ": " + std::strerror(err)};
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return Error{"cannot replace " + path.string() + ": " + std::strerror(err)};
  }
  return {};
}

}  // namespace engine
