/*
 * Holds the settings of a simulated device and answers the application's questions from them. Both
 * ways of changing orientation store their value and go through show(), which picks the visible
 * orientation, adjusts the size and tells the observer. Folder paths are worked out and created on
 * each read, and storage readings come from statvfs unless an override is set. Enum names are kept
 * in tables that serve printing and parsing alike.
 */
#include "engine/device/device.h"

#include <sys/statvfs.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/core/context.h"
#include "engine/core/log.h"

namespace engine {
namespace {

// One table row. A new enum value needs a row in its table, or it prints as "?" and cannot be
// parsed.
template <class E>
struct Named {
  E value;
  std::string_view name;
};

constexpr std::array<Named<Platform>, 3> kPlatforms{{
    {Platform::Android, "Android"},
    {Platform::IOS, "iOS"},
    {Platform::Desktop, "Desktop"},
}};

constexpr std::array<Named<ScreenOrientation>, 6> kOrientations{{
    {ScreenOrientation::Unknown, "Unknown"},
    {ScreenOrientation::Portrait, "Portrait"},
    {ScreenOrientation::PortraitUpsideDown, "PortraitUpsideDown"},
    {ScreenOrientation::LandscapeLeft, "LandscapeLeft"},
    {ScreenOrientation::LandscapeRight, "LandscapeRight"},
    {ScreenOrientation::AutoRotation, "AutoRotation"},
}};

constexpr std::array<Named<NetworkReach>, 3> kReaches{{
    {NetworkReach::Offline, "Offline"},
    {NetworkReach::ViaCarrierData, "CarrierData"},
    {NetworkReach::ViaLocalNetwork, "LocalNetwork"},
}};

template <class E, size_t N>
std::string_view name_of(const std::array<Named<E>, N>& table, E value) {
  for (const auto& entry : table)
    if (entry.value == value) return entry.name;
  return "?";
}

// The match is exact, including case: "iOS" parses, "ios" gives nullopt.
template <class E, size_t N>
std::optional<E> parse(const std::array<Named<E>, N>& table, std::string_view name) {
  for (const auto& entry : table)
    if (entry.name == name) return entry.value;
  return std::nullopt;
}

bool is_landscape(ScreenOrientation o) {
  return o == ScreenOrientation::LandscapeLeft || o == ScreenOrientation::LandscapeRight;
}

// True for the four orientations a screen can really show. show() assigns only such values, so
// shown_ never becomes Unknown or AutoRotation.
bool is_fixed(ScreenOrientation o) {
  return o != ScreenOrientation::Unknown && o != ScreenOrientation::AutoRotation;
}

// The block size reported for an overridden reading: a common file-system block when the
// figure divides evenly, single bytes otherwise, so that blocks × size is exactly it.
constexpr std::uint64_t kOverrideBlock = 4096;

}  // namespace

std::string_view platform_name(Platform platform) {
  return name_of(kPlatforms, platform);
}
std::optional<Platform> parse_platform(std::string_view name) {
  return parse(kPlatforms, name);
}
std::string_view orientation_name(ScreenOrientation o) {
  return name_of(kOrientations, o);
}
std::optional<ScreenOrientation> parse_orientation(std::string_view name) {
  return parse(kOrientations, name);
}
std::string_view reach_name(NetworkReach reach) {
  return name_of(kReaches, reach);
}
std::optional<NetworkReach> parse_reach(std::string_view name) {
  return parse(kReaches, name);
}

// f_bavail leaves out blocks reserved for privileged users and is counted in units of f_frsize,
// not f_bsize, so multiplying the two returned fields gives bytes.
Result<StorageReading> read_file_system(const std::filesystem::path& path) {
  struct statvfs fs {};
  if (statvfs(path.c_str(), &fs) != 0)
    return Error{"cannot read free storage of " + path.string() + ": " + std::strerror(errno)};
  return StorageReading{static_cast<std::uint64_t>(fs.f_bavail),
                        static_cast<std::uint64_t>(fs.f_frsize)};
}

// A variable that is set but empty counts as unset. The error_code overload keeps a missing
// temporary directory from throwing.
std::filesystem::path default_data_folder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    return std::filesystem::path(xdg) / "qel-ar";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local/share/qel-ar";
  std::error_code ec;
  return std::filesystem::temp_directory_path(ec) / "qel-ar";
}

Device::Device()
    : data_folder_(default_data_folder()), url_opener_(std::make_unique<RecordingUrlOpener>()) {}

void Device::set_screen_orientation(ScreenOrientation orientation) {
  if (orientation == ScreenOrientation::Unknown) {
    log_warning("screen orientation: Unknown is not a setting; left at ",
                orientation_name(setting_));
    return;
  }
  setting_ = orientation;
  show(true);
}

// Unknown is accepted here and means held flat. The new value is stored even while the application
// fixes the orientation, so a later release to AutoRotation turns the screen to it.
void Device::turn_device(ScreenOrientation held) {
  if (held == ScreenOrientation::AutoRotation) {
    log_warning("device orientation: a device cannot be held in AutoRotation");
    return;
  }
  held_ = held;
  show(false);
}

// Starting from Portrait at 1080 x 1920 under AutoRotation, a turn to LandscapeLeft gives 1920 x
// 1080. Going from Portrait to PortraitUpsideDown counts as a turn but leaves the size alone. With
// the setting fixed to Portrait, turning the device changes nothing and the observer stays silent.
void Device::show(bool by_application) {
  ScreenOrientation next = shown_;
  if (is_fixed(setting_))
    next = setting_;
  else if (is_fixed(held_))  // AutoRotation; a device held flat keeps the screen as it is
    next = held_;
  // Must come before shown_ is overwritten, because the swap depends on the old orientation.
  if (is_landscape(next) != is_landscape(shown_)) std::swap(size_.width, size_.height);
  bool turned = next != shown_;
  shown_ = next;
  // Called last, so an observer that queries the device sees the new state.
  if ((by_application || turned) && orientation_observer_)
    orientation_observer_({setting_, shown_, size_, by_application});
}

std::string Device::folder(const std::optional<std::filesystem::path>& chosen,
                           const char* default_name) const {
  // The default is resolved on every call, which is how a changed data folder moves the paths not
  // set explicitly. An existing folder is not an error.
  std::filesystem::path path = chosen ? *chosen : data_folder_ / default_name;
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) log_error("cannot create folder ", path.string(), ": ", ec.message());
  return path.string();
}

std::string Device::persistent_data_path() const {
  return folder(persistent_, "persistent");
}
std::string Device::temporary_cache_path() const {
  return folder(cache_, "cache");
}
std::string Device::external_storage_path() const {
  return folder(external_, "external");
}
std::string Device::photo_library_path() const {
  return folder(photo_library_, "photo-library");
}

// With an override the path is not looked at, so even an unreadable one succeeds. 8192 bytes read
// as 2 blocks of 4096, while 5000 does not divide evenly and reads as 5000 blocks of 1.
Result<StorageReading> Device::read_storage(const std::filesystem::path& path) const {
  if (free_storage_override_) {
    std::uint64_t bytes = *free_storage_override_;
    if (bytes % kOverrideBlock == 0) return StorageReading{bytes / kOverrideBlock, kOverrideBlock};
    return StorageReading{bytes, 1};
  }
  return read_file_system(path);
}

Result<std::uint64_t> Device::available_bytes(const std::filesystem::path& path) const {
  auto reading = read_storage(path);
  if (!reading) return Error{reading.error()};
  return reading->bytes();
}

Status Device::open_url(const std::string& url) {
  // Told first, so the observer hears of the address even if opening it fails.
  if (url_observer_) url_observer_(url);
  return url_opener_->open(url);
}

// Null restores the recording opener. url_opener_ is therefore never empty, and open_url can use
// it without a check.
void Device::set_url_opener(std::unique_ptr<UrlOpener> opener) {
  url_opener_ = opener ? std::move(opener) : std::make_unique<RecordingUrlOpener>();
}

Device& device(Context& context) {
  return context.service<Device>();
}

}  // namespace engine
