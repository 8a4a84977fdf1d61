#include "engine/bundles/media.h"

#include <unistd.h>

#include <atomic>
#include <map>

#include "engine/audio/sound_clip.h"
#include "engine/core/log.h"
#include "engine/device/device.h"
#include "engine/image/codec.h"
#include "engine/render/mesh.h"
#include "engine/video/movie_component.h"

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

Result<std::shared_ptr<const void>> decode_sound(const BundleMedia& media) {
  auto bytes = media.read();
  if (!bytes) return Error{bytes.error()};
  auto clip = decode_sound_clip(bytes.value(), media.name());
  if (!clip) return Error{where(media) + ": " + clip.error()};
  return std::shared_ptr<const void>(std::move(clip.value()));
}

Result<std::shared_ptr<const void>> decode_mesh(const BundleMedia& media) {
  auto bytes = media.read();
  if (!bytes) return Error{bytes.error()};
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto mesh = parse_obj(text, where(media));
  if (!mesh) return Error{mesh.error()};
  return std::shared_ptr<const void>(std::make_shared<const Mesh>(std::move(mesh.value())));
}

// Movies are played from a file: the entry is extracted, and the extracted file lives as
// long as the asset does.
Result<std::shared_ptr<const void>> extract_movie(const BundleMedia& media) {
  std::shared_ptr<const BundleMedia> owner = media.shared_from_this();
  auto path = media.file();
  if (!path) return Error{path.error()};
  auto* asset = new MovieAsset{media.name(), {}, path->string()};
  std::shared_ptr<const MovieAsset> held(asset, [owner](const MovieAsset* a) { delete a; });
  return std::shared_ptr<const void>(std::move(held));
}

DecoderTable& decoder_table() {
  static DecoderTable table = [] {
    DecoderTable t;
    t.decoders.emplace(std::type_index(typeid(Image)), decode_picture);
    t.decoders.emplace(std::type_index(typeid(SoundClip)), decode_sound);
    t.decoders.emplace(std::type_index(typeid(Mesh)), decode_mesh);
    t.decoders.emplace(std::type_index(typeid(MovieAsset)), extract_movie);
    t.defaults.emplace(EntryKind::Picture, std::type_index(typeid(Image)));
    t.defaults.emplace(EntryKind::Sound, std::type_index(typeid(SoundClip)));
    t.defaults.emplace(EntryKind::Mesh, std::type_index(typeid(Mesh)));
    return t;
  }();
  return table;
}

std::mutex g_folder_mutex;
std::optional<std::filesystem::path> g_media_folder;
std::atomic<std::uint64_t> g_extract_counter{0};

}  // namespace

BundleMedia::BundleMedia(std::shared_ptr<const ArchiveFile> archive, ArchiveEntry entry)
    : archive_(std::move(archive)), entry_(std::move(entry)) {}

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
  std::lock_guard lock(mutex_);
  if (extracted_) return *extracted_;
  std::filesystem::path folder = bundle_media_folder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::string flat = entry_.name;
  for (char& c : flat)
    if (c == '/') c = '_';
  std::filesystem::path target = folder / (std::to_string(::getpid()) + "-" +
                                           std::to_string(++g_extract_counter) + "-" + flat);
  if (Status s = archive_->extract(entry_, target); !s) return Error{s.error()};
  extracted_ = target;
  return target;
}

std::filesystem::path bundle_media_folder() {
  std::lock_guard lock(g_folder_mutex);
  if (g_media_folder) return *g_media_folder;
  return std::filesystem::path(device().temporary_cache_path()) / "bundle-media";
}

void set_bundle_media_folder(std::filesystem::path folder) {
  std::lock_guard lock(g_folder_mutex);
  g_media_folder = std::move(folder);
}

void register_media_decoder(std::type_index type, MediaDecoder decoder,
                            std::optional<EntryKind> default_for) {
  DecoderTable& table = decoder_table();
  table.decoders.insert_or_assign(type, std::move(decoder));
  if (default_for) table.defaults.insert_or_assign(*default_for, type);
}

const MediaDecoder* find_media_decoder(std::type_index type) {
  DecoderTable& table = decoder_table();
  auto it = table.decoders.find(type);
  return it == table.decoders.end() ? nullptr : &it->second;
}

std::type_index default_media_type(EntryKind kind) {
  DecoderTable& table = decoder_table();
  auto it = table.defaults.find(kind);
  return it == table.defaults.end() ? std::type_index(typeid(BundleMedia)) : it->second;
}

}  // namespace engine
