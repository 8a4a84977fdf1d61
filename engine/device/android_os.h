// Stand-ins for the android.os classes the application reaches through the engine's
// bridge, under Android's own names so that the application reads them as on the phone.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "engine/device/device.h"

namespace engine::android::os {

// android.os.StatFs: a reading of the file system holding `path`, taken when constructed
// (through `device`, so its free-storage override applies). A path that cannot be read is
// logged and reads as no space.
class StatFs {
 public:
  StatFs(const Device& device, const std::string& path);

  std::int64_t getAvailableBlocksLong() const;
  std::int64_t getBlockSizeLong() const;

 private:
  StorageReading reading_;
};

// android.os.Environment: the shared external storage folder (the device's
// external_storage_path, made when asked for), as a java.io.File answers toString().
class Environment {
 public:
  class File {
   public:
    explicit File(std::string path) : path_(std::move(path)) {}
    std::string toString() const { return path_; }

   private:
    std::string path_;
  };

  static File getExternalStorageDirectory(const Device& device) {
    return File(device.external_storage_path());
  }
};

}  // namespace engine::android::os
