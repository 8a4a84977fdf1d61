// File handles and temporary files that end as a rename, so nobody ever sees half a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/result.h"

namespace engine::detail {

// Owns a file descriptor; closes it when destroyed.
class FileHandle {
 public:
  explicit FileHandle(int fd = -1) : fd_(fd) {}
  ~FileHandle() { reset(); }
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_;
};

// A file under a temporary name, removed when destroyed unless committed (renamed).
class TempFile {
 public:
  // A fresh file in the folder of `target`, named after it.
  static Result<std::unique_ptr<TempFile>> create_beside(const std::filesystem::path& target);
  // A fresh file in `folder` (created when missing) whose name starts with `prefix`.
  static Result<std::unique_ptr<TempFile>> create_in(const std::filesystem::path& folder,
                                                     const std::string& prefix);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }

  Status write(const void* data, std::size_t size);
  Status seek(std::uint64_t offset);
  // Closes the file (after fsync when `sync`) and renames it to `target`.
  Status commit(const std::filesystem::path& target, bool sync);
  // Closes the file and removes it now.
  void discard();
  // Closes the file and leaves it where it is, for whoever moves it next.
  void keep();

 private:
  TempFile(FileHandle fd, std::filesystem::path path);
  FileHandle fd_;
  std::filesystem::path path_;
  bool committed_ = false;
};

}  // namespace engine::detail
