/*
 * Gives access to a bundle's media entries and keeps the decoders that turn them into engine
 * types. A BundleMedia reads its entry from the shared archive, or extracts it once to a file that
 * it owns and removes. One table for the whole process maps types to decoders and entry kinds to
 * default types; modules add to it by registering, and lookups read it.
 */
#include "engine/bundles/media.h"

#include <unistd.h>

#include <atomic>
#include <map>

#include "engine/core/context.h"
#include "engine/core/log.h"
#include "engine/device/device.h"
#include "engine/image/codec.h"

namespace engine {
namespace {

struct DecoderTable {
  std::map<std::type_index, MediaDecoder> decoders;
  std::map<EntryKind, std::type_index> defaults;
};

std::string where(const BundleMedia& media) {
  return media.source() + ": entry '" + media.name() + "'";
}

Result<std::shared_ptr<const void>> decode_picture(const BundleMedia& media) {
  auto bytes = media.read();
  if (!bytes) return Error{bytes.error()};
  auto image = decode_image(bytes.value());
  if (!image) return Error{where(media) + ": " + image.error()};
  return std::shared_ptr<const void>(std::make_shared<const Image>(std::move(image.value())));
}

DecoderTable& decoder_table() {
  // Built on the first call, so a registration that runs during static initialization still finds
  // a complete table with the picture decoder in it.
  static DecoderTable table = [] {
    DecoderTable t;
    t.decoders.emplace(std::type_index(typeid(Image)), decode_picture);
    t.defaults.emplace(EntryKind::Picture, std::type_index(typeid(Image)));
    return t;
  }();
  return table;
}

// A context's choice of media folder.
struct ChosenMediaFolder {
  std::optional<std::filesystem::path> folder;
};

std::atomic<std::uint64_t> g_extract_counter{0};

}  // namespace

BundleMedia::BundleMedia(std::shared_ptr<const ArchiveFile> archive, ArchiveEntry entry,
                         std::filesystem::path folder)
    : archive_(std::move(archive)), entry_(std::move(entry)), folder_(std::move(folder)) {}

BundleMedia::~BundleMedia() {
  if (extracted_) {
    std::error_code ec;
    std::filesystem::remove(*extracted_, ec);
  }
}

Result<std::vector<std::uint8_t>> BundleMedia::read() const {
  return archive_->read(entry_);
}

Result<std::filesystem::path> BundleMedia::file() const {
  // Held through the extraction, so concurrent callers share one file.
  std::lock_guard lock(mutex_);
  if (extracted_) return *extracted_;
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  std::string flat = entry_.name;
  for (char& c : flat)
    if (c == '/') c = '_';
  // The process id and the counter keep names apart when bundles or processes share a folder, and
  // without slashes no subfolder is needed: process 812 extracting movies/a.mp4 first gets
  // 812-1-movies_a.mp4.
  std::filesystem::path target = folder_ / (std::to_string(::getpid()) + "-" +
                                            std::to_string(++g_extract_counter) + "-" + flat);
  if (Status s = archive_->extract(entry_, target); !s) return Error{s.error()};
  // Set only after success, so a failed call can be repeated and the destructor then has nothing
  // to remove.
  extracted_ = target;
  return target;
}

std::filesystem::path bundle_media_folder(Context& context) {
  if (auto* chosen = context.find<ChosenMediaFolder>(); chosen && chosen->folder)
    return *chosen->folder;
  return std::filesystem::path(device(context).temporary_cache_path()) / "bundle-media";
}

void set_bundle_media_folder(Context& context, std::filesystem::path folder) {
  context.service<ChosenMediaFolder>().folder = std::move(folder);
}

void register_media_decoder(std::type_index type, MediaDecoder decoder,
                            std::optional<EntryKind> default_for) {
  DecoderTable& table = decoder_table();
  table.decoders.insert_or_assign(type, std::move(decoder));
  // type_index has no default constructor, so operator[] would not compile here.
  if (default_for) table.defaults.insert_or_assign(*default_for, type);
}

const MediaDecoder* find_media_decoder(std::type_index type) {
  DecoderTable& table = decoder_table();
  auto it = table.decoders.find(type);
  // Map nodes do not move, so the pointer stays valid while other types are registered.
  return it == table.decoders.end() ? nullptr : &it->second;
}

std::type_index default_media_type(EntryKind kind) {
  DecoderTable& table = decoder_table();
  auto it = table.defaults.find(kind);
  return it == table.defaults.end() ? std::type_index(typeid(BundleMedia)) : it->second;
}

}  // namespace engine
