// System services of the device the application runs on: platform, screen, network
// reachability, folders, free storage and the system browser. Everything is a setting, so
// the runner and tests play the phone; the real things (statvfs, the browser helper) sit
// behind the same calls. Use from the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/result.h"
#include "engine/device/url_opener.h"

namespace engine {

class Context;

// Android is the default: the application's main paths are Android's.
enum class Platform { Android, IOS, Desktop };

enum class ScreenOrientation {
  Unknown,  // held flat or not known; as a reading it leaves the screen as it is
  Portrait,
  PortraitUpsideDown,
  LandscapeLeft,
  LandscapeRight,
  AutoRotation,  // only as a setting: the screen follows the way the device is held
};

enum class NetworkReach { Offline, ViaCarrierData, ViaLocalNetwork };

// Names as the runner's scripts and trace write them ("Android", "iOS", "Desktop";
// "Portrait", "LandscapeLeft", ...; "Offline", "CarrierData", "LocalNetwork").
std::string_view platform_name(Platform platform);
std::optional<Platform> parse_platform(std::string_view name);
std::string_view orientation_name(ScreenOrientation orientation);
std::optional<ScreenOrientation> parse_orientation(std::string_view name);
std::string_view reach_name(NetworkReach reach);
std::optional<NetworkReach> parse_reach(std::string_view name);

struct ScreenSize {
  int width = 0;
  int height = 0;
  bool operator==(const ScreenSize&) const = default;
};

struct OrientationChange {
  ScreenOrientation setting;  // as the application last set it (may be AutoRotation)
  ScreenOrientation shown;    // what the screen shows now (never AutoRotation)
  ScreenSize size;            // the screen size in that orientation
  bool by_application;        // false: the device was turned
};

// Free space as statvfs (and Android's StatFs) gives it.
struct StorageReading {
  std::uint64_t available_blocks = 0;
  std::uint64_t block_size = 0;
  std::uint64_t bytes() const { return available_blocks * block_size; }
};

// The file system's own reading for `path` (f_bavail and f_frsize), taken afresh.
Result<StorageReading> read_file_system(const std::filesystem::path& path);

class Device {
 public:
  // Android, 1080 x 1920 held in portrait with automatic rotation, on a local network,
  // folders under default_data_folder().
  Device();

  Platform platform() const { return platform_; }
  void set_platform(Platform platform) { platform_ = platform; }

  // --- Screen ---------------------------------------------------------------------------
  // The size in pixels as the screen shows now; turning between portrait and landscape
  // swaps width and height.
  ScreenSize screen_size() const { return size_; }
  // The size in the orientation shown now.
  void set_screen_size(ScreenSize size) { size_ = size; }

  // What the screen shows: the setting, or under AutoRotation the way the device is held.
  ScreenOrientation screen_orientation() const { return shown_; }
  ScreenOrientation orientation_setting() const { return setting_; }
  // The application fixes the orientation or releases it to AutoRotation. Unknown is
  // refused with a warning. The observer hears of every call.
  void set_screen_orientation(ScreenOrientation orientation);

  // How the device is held (the runner's `orientation` step). AutoRotation is refused.
  // The observer hears of it only when the screen turns.
  ScreenOrientation held_orientation() const { return held_; }
  void turn_device(ScreenOrientation held);

  void set_orientation_observer(std::function<void(const OrientationChange&)> observer) {
    orientation_observer_ = std::move(observer);
  }

  // --- Network --------------------------------------------------------------------------
  NetworkReach network_reach() const { return reach_; }
  void set_network_reach(NetworkReach reach) { reach_ = reach; }

  // --- Folders --------------------------------------------------------------------------
  // The application's data folder; the three folders below default to "persistent",
  // "cache" and "external" inside it. Changing it moves those not set explicitly.
  const std::filesystem::path& data_folder() const { return data_folder_; }
  void set_data_folder(std::filesystem::path folder) { data_folder_ = std::move(folder); }

  // Each is created (with its parents) when read; a failure is logged and the path is
  // still returned, so the caller's file operation reports the problem where it happens.
  std::string persistent_data_path() const;
  std::string temporary_cache_path() const;
  std::string external_storage_path() const;
  void set_persistent_data_path(std::filesystem::path path) { persistent_ = std::move(path); }
  void set_temporary_cache_path(std::filesystem::path path) { cache_ = std::move(path); }
  void set_external_storage_path(std::filesystem::path path) { external_ = std::move(path); }
  // Where the iOS photo library keeps the photos given to it ("photo-library" inside the
  // data folder by default); made when read, as the others.
  std::string photo_library_path() const;
  void set_photo_library_path(std::filesystem::path path) { photo_library_ = std::move(path); }
  // The error code the iOS photo library answers every save with (its asset library's codes
  // as decimal text, "-3311"), in place of storing the photo; nullopt: it stores them.
  void set_photo_library_error(std::optional<std::string> code) {
    photo_library_error_ = std::move(code);
  }
  const std::optional<std::string>& photo_library_error() const { return photo_library_error_; }

  // --- Free storage ---------------------------------------------------------------------
  // The file system's reading for `path`, or the override when one is set.
  Result<StorageReading> read_storage(const std::filesystem::path& path) const;
  Result<std::uint64_t> available_bytes(const std::filesystem::path& path) const;
  // Replaces every reading with `bytes` free (nullopt: real readings again).
  void set_free_storage_override(std::optional<std::uint64_t> bytes) {
    free_storage_override_ = bytes;
  }
  std::optional<std::uint64_t> free_storage_override() const { return free_storage_override_; }

  // --- System browser -------------------------------------------------------------------
  // Tells the observer, then hands the address to the opener as given.
  Status open_url(const std::string& url);
  // The default is a RecordingUrlOpener: nothing leaves a headless run unless a
  // SystemBrowserOpener is installed (the desktop runner does).
  void set_url_opener(std::unique_ptr<UrlOpener> opener);
  UrlOpener& url_opener() { return *url_opener_; }
  void set_url_observer(std::function<void(const std::string&)> observer) {
    url_observer_ = std::move(observer);
  }

 private:
  std::string folder(const std::optional<std::filesystem::path>& chosen,
                     const char* default_name) const;
  void show(bool by_application);

  Platform platform_ = Platform::Android;
  ScreenSize size_{1080, 1920};
  ScreenOrientation setting_ = ScreenOrientation::AutoRotation;
  ScreenOrientation held_ = ScreenOrientation::Portrait;
  ScreenOrientation shown_ = ScreenOrientation::Portrait;
  std::function<void(const OrientationChange&)> orientation_observer_;
  NetworkReach reach_ = NetworkReach::ViaLocalNetwork;
  std::filesystem::path data_folder_;
  std::optional<std::filesystem::path> persistent_, cache_, external_, photo_library_;
  std::optional<std::string> photo_library_error_;
  std::optional<std::uint64_t> free_storage_override_;
  std::unique_ptr<UrlOpener> url_opener_;
  std::function<void(const std::string&)> url_observer_;
};

// $XDG_DATA_HOME/qel-ar, else $HOME/.local/share/qel-ar, else qel-ar in the temporary
// directory.
std::filesystem::path default_data_folder();

// The context's device; a default Device is made on first use.
Device& device(Context& context);

}  // namespace engine
