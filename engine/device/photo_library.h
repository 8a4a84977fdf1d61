// The iOS photo library as the native saver reaches it: given a photo file, it stores a copy
// in the library (the device's photo_library_path) and answers, in the poll of the next
// frame, with the photo's file name, or with an error code of the iOS asset library (as
// decimal text). The device's photo_library_error setting makes it answer that code instead,
// as a phone whose user refused the library or whose disk is full would.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/signal.h"
#include "engine/core/world.h"

namespace engine {

class PhotoLibrary : public WorldService {
 public:
  // The asset library's answer for a write that failed.
  static constexpr char kWriteFailed[] = "-3300";

  explicit PhotoLibrary(World& world);
  static PhotoLibrary& of(World& world) { return world.service<PhotoLibrary>(); }

  // Stores a copy of `photo` under its own file name; `answer` runs once, on the main thread
  // in the next frame's poll (never when the world ends first). The copy is written under a
  // temporary name and renamed, so the library never holds half a photo.
  void save(const std::filesystem::path& photo, std::function<void(const std::string&)> answer);

  // Photos stored so far, by full path, in the order stored.
  const std::vector<std::filesystem::path>& stored() const { return stored_; }

 private:
  struct Pending {
    std::filesystem::path photo;
    std::function<void(const std::string&)> answer;
  };
  void deliver();
  std::string store(const std::filesystem::path& photo);

  World& world_;
  Connection hook_;
  std::vector<Pending> pending_;
  std::vector<std::filesystem::path> stored_;
};

}  // namespace engine
