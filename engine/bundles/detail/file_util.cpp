/*
 * Wraps POSIX descriptors and temporary files so that a file appears under its final name through
 * one rename. A TempFile gets a unique name from mkostemp, is filled by write and seek, and ends
 * in commit, keep or discard. Ending it closes the descriptor and sets committed_, which tells the
 * destructor to leave the path alone.
 */
#include "engine/bundles/detail/file_util.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace engine::detail {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without the self check, reset() would close the very descriptor being kept.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void FileHandle::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

TempFile::TempFile(FileHandle fd, std::filesystem::path path)
    : fd_(std::move(fd)), path_(std::move(path)) {}

TempFile::~TempFile() {
  if (!committed_) discard();
}

Result<std::unique_ptr<TempFile>> TempFile::create_in(const std::filesystem::path& folder,
                                                      const std::string& prefix) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::string pattern = (folder / (prefix + ".XXXXXX")).string();
  // mkostemp replaces the X's in place, so pattern afterwards holds the real path.
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0)
    return Error{"cannot create a temporary file in " + folder.string() + ": " +
                 std::strerror(errno)};
  return std::unique_ptr<TempFile>(new TempFile(FileHandle(fd), pattern));
}

Result<std::unique_ptr<TempFile>> TempFile::create_beside(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  // A bare name such as a.bin has no parent path. Staying in the target's folder keeps the later
  // rename within one file system, which rename needs.
  if (folder.empty()) folder = ".";
  return create_in(folder, "." + target.filename().string() + ".part");
}

Status TempFile::write(const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  // write may take fewer bytes than asked, so the rest is offered again.
  while (size > 0) {
    ssize_t n = ::write(fd_.get(), p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{path_.string() + ": write failed: " + std::strerror(errno)};
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Status TempFile::seek(std::uint64_t offset) {
  if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
    return Error{path_.string() + ": seek failed: " + std::strerror(errno)};
  return {};
}

Status TempFile::commit(const std::filesystem::path& target, bool sync) {
  if (sync && ::fsync(fd_.get()) != 0)
    return Error{path_.string() + ": fsync failed: " + std::strerror(errno)};
  fd_.reset();
  // If this fails, committed_ stays false and the destructor removes the temporary file.
  if (::rename(path_.c_str(), target.c_str()) != 0)
    return Error{"cannot rename " + path_.string() + " to " + target.string() + ": " +
                 std::strerror(errno)};
  committed_ = true;
  return {};
}

void TempFile::keep() {
  fd_.reset();
  committed_ = true;
}

void TempFile::discard() {
  fd_.reset();
  if (!path_.empty()) ::unlink(path_.c_str());
  committed_ = true;
}

}  // namespace engine::detail
