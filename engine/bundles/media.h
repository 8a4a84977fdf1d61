// Media inside a bundle: entries left in the bundle file until asked for, and the decoders
// that turn them into the engine's types (pictures, sounds, meshes...). Layout fields and
// bundle loads name the type they want; a decoder registered for that type makes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "engine/bundles/archive.h"
#include "engine/core/result.h"

namespace engine {

class Context;

// One media entry of a bundle. It keeps the bundle file open, so it stays readable after the
// bundle is unloaded or its cached copy removed. Always held by a shared_ptr. Main thread,
// or one thread at a time.
class BundleMedia : public std::enable_shared_from_this<BundleMedia> {
 public:
  // `folder`: where file() extracts the entry.
  BundleMedia(std::shared_ptr<const ArchiveFile> archive, ArchiveEntry entry,
              std::filesystem::path folder);
  // Removes the extracted file, if any.
  ~BundleMedia();
  BundleMedia(const BundleMedia&) = delete;
  BundleMedia& operator=(const BundleMedia&) = delete;

  const std::string& name() const { return entry_.name; }
  EntryKind kind() const { return entry_.kind; }
  std::uint64_t size() const { return entry_.size; }
  // Which bundle it came from, for messages.
  const std::string& source() const { return archive_->source(); }

  // The entry's bytes, checked against its CRC-32.
  Result<std::vector<std::uint8_t>> read() const;
  // A file holding exactly the entry's bytes, for players that open files (movies): extracted
  // on the first call into the folder given on construction, removed when this object goes.
  Result<std::filesystem::path> file() const;

 private:
  std::shared_ptr<const ArchiveFile> archive_;
  ArchiveEntry entry_;
  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  mutable std::optional<std::filesystem::path> extracted_;
};

// Where the bundles a context loads extract their media files: by default "bundle-media" in
// its device's temporary cache folder. Set before bundles are loaded (tests, the runner).
std::filesystem::path bundle_media_folder(Context& context);
void set_bundle_media_folder(Context& context, std::filesystem::path folder);

// Makes an object of one type from a media entry. An error names the entry and the fault.
using MediaDecoder = std::function<Result<std::shared_ptr<const void>>(const BundleMedia&)>;

// Registers (or replaces) the decoder for `type`. When `default_for` is given, untyped loads
// of entries of that kind produce `type`.
void register_media_decoder(std::type_index type, MediaDecoder decoder,
                            std::optional<EntryKind> default_for = std::nullopt);

template <class T, class Decode>
void register_media_decoder(Decode decode, std::optional<EntryKind> default_for = std::nullopt) {
  register_media_decoder(
      std::type_index(typeid(T)),
      [decode](const BundleMedia& media) -> Result<std::shared_ptr<const void>> {
        Result<std::shared_ptr<const T>> made = decode(media);
        if (!made) return Error{made.error()};
        return std::static_pointer_cast<const void>(std::move(made.value()));
      },
      default_for);
}

// The decoder for `type`, or nullptr. Built in: Image (PNG / JPEG). The modules of the other
// media types register theirs (sounds: audio, meshes: render, movies: video), so this module
// depends on none of them. Loads of BundleMedia itself need no decoder.
const MediaDecoder* find_media_decoder(std::type_index type);
// The type untyped loads make of an entry of `kind` (BundleMedia when no decoder claims it).
std::type_index default_media_type(EntryKind kind);

}  // namespace engine
