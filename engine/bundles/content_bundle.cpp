/*
 * Opens a bundle from an archive and serves its assets by name. Both ways of opening end in
 * building the node templates, and a bundle whose templates fail to build is not returned. Media
 * entries are decoded later, on first request, and kept by entry name and type so that repeated
 * loads share one object. A deferred load goes through the same path once the world's frame has
 * moved on. Unloading drops the templates, the decoded objects and the archive, so lookups test
 * for that state before they touch the archive.
 */
#include "engine/bundles/content_bundle.h"

#include <nlohmann/json.hpp>

#include "engine/core/layout.h"
#include "engine/core/log.h"
#include "engine/core/world.h"

namespace engine {
namespace {

// Cuts the extension but keeps the folder: "ui/icon.png" gives "ui/icon". A dot inside a folder
// name ("v1.2/icon") or at the start of the file name ("ui/.icon") does not begin an extension, so
// those names come back whole.
std::string_view stem_of(std::string_view name) {
  std::size_t slash = name.rfind('/');
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash) ||
      dot == (slash == std::string_view::npos ? 0 : slash + 1))
    return name;
  return name.substr(0, dot);
}

}  // namespace

// ---- AssetLoad

AssetLoad::AssetLoad(std::weak_ptr<const ContentBundle> bundle, std::string asset,
                     std::optional<std::type_index> type, const World* world)
    : bundle_(std::move(bundle)), name_(std::move(asset)), type_(type) {
  if (world) {
    world_ = world->handle();
    started_frame_ = world->frame();
  }
}

// The load runs inside this call, not on another thread: started in frame 10, it answers false
// until frame 11. With no world, or one that has since gone, it loads at the first call.
bool AssetLoad::done() const {
  if (done_) return true;
  if (auto world = world_.lock(); world && world->frame() <= started_frame_) return false;
  // Set before the load, so it is tried only once; a failed load or a released bundle still reads
  // as done, with no object.
  done_ = true;
  if (auto bundle = bundle_.lock()) asset_ = bundle->load(name_, type_);
  return true;
}

// ---- ContentBundle

ContentBundle::ContentBundle(Key, std::shared_ptr<ArchiveFile> archive, std::string name,
                             std::filesystem::path media_folder)
    : archive_(std::move(archive)),
      name_(std::move(name)),
      media_folder_(media_folder.empty()
                        ? std::filesystem::temp_directory_path() / "qel-bundle-media"
                        : std::move(media_folder)) {}

ContentBundle::~ContentBundle() = default;

Result<std::shared_ptr<ContentBundle>> ContentBundle::open(const std::filesystem::path& file,
                                                           std::string name,
                                                           std::filesystem::path media_folder) {
  auto archive = ArchiveFile::open(file, "bundle '" + name + "'");
  if (!archive) return Error{archive.error()};
  return open(std::move(archive.value()), std::move(name), std::move(media_folder));
}

Result<std::shared_ptr<ContentBundle>> ContentBundle::open(std::shared_ptr<ArchiveFile> archive,
                                                           std::string name,
                                                           std::filesystem::path media_folder) {
  auto bundle = std::make_shared<ContentBundle>(Key{}, std::move(archive), std::move(name),
                                                std::move(media_folder));
  if (Status s = bundle->build_templates(); !s) return Error{s.error()};
  return bundle;
}

Status ContentBundle::build_templates() {
  const ArchiveEntry* entry = nullptr;
  // With several templates entries the last one is used.
  for (const auto& e : archive_->entries())
    if (e.kind == EntryKind::Templates) entry = &e;
  if (!entry) return Error{archive_->source() + ": no templates entry"};
  auto bytes = archive_->read(*entry);
  if (!bytes) return Error{bytes.error()};
  std::string source = name_ + "/" + entry->name;
  auto doc = parse_json(std::string(bytes->begin(), bytes->end()), source, kMaxLayoutJsonDepth);
  if (!doc) return Error{doc.error()};
  if (!doc->is_object() || !doc->contains("templates"))
    return Error{source + ": a templates document is an object with \"templates\""};
  // Unknown keys are refused, not skipped.
  for (const auto& [key, value] : doc->items())
    if (key != "templates") return Error{source + ": unknown key '" + key + "'"};
  // The bundle passes itself while templates_ is still null; its media lookups already work, since
  // they need only the archive.
  auto nodes = build_nodes((*doc)["templates"], source, this);
  if (!nodes) return Error{nodes.error()};
  auto scene = std::make_shared<Scene>(name_);
  for (auto& node : nodes.value()) scene->adopt_root(std::move(node));
  templates_ = std::move(scene);
  return {};
}

std::vector<std::string> ContentBundle::asset_names() const {
  std::vector<std::string> names;
  if (unloaded_) return names;
  if (templates_)
    for (const auto& root : templates_->roots()) names.push_back(root->name());
  for (const auto& e : archive_->entries())
    if (e.kind != EntryKind::Templates) names.push_back(e.name);
  return names;
}

const Node* ContentBundle::find_template(std::string_view name) const {
  if (!templates_) return nullptr;
  for (const auto& root : templates_->roots())
    if (root->name() == name) return root.get();
  return nullptr;
}

const ArchiveEntry* ContentBundle::find_media(std::string_view name) const {
  if (!archive_) return nullptr;
  const ArchiveEntry* by_stem = nullptr;
  for (const auto& e : archive_->entries()) {
    if (e.kind == EntryKind::Templates) continue;
    if (e.name == name) return &e;
    // A stem match is only remembered, since an exact name later in the list wins: with "icon.png"
    // before "icon", asking for "icon" gives the second. Among equal stems the first entry is
    // taken.
    if (!by_stem && stem_of(e.name) == name) by_stem = &e;
  }
  return by_stem;
}

bool ContentBundle::contains(std::string_view asset) const {
  if (unloaded_) return false;
  return find_template(asset) != nullptr || find_media(asset) != nullptr;
}

BundleAsset ContentBundle::load_media(const ArchiveEntry& entry, std::type_index type) const {
  BundleAsset asset{entry.name, type, nullptr};
  // Keyed by the entry's full name, so a request by stem and one by full name share the same
  // object.
  auto key = std::make_pair(entry.name, type);
  if (auto it = decoded_.find(key); it != decoded_.end()) {
    asset.object = it->second;
    return asset;
  }
  auto media = std::make_shared<const BundleMedia>(archive_, entry, media_folder_);
  if (type == std::type_index(typeid(BundleMedia))) {
    asset.object = media;
  } else {
    const MediaDecoder* decode = find_media_decoder(type);
    if (!decode) {
      log_error(archive_->source(), ": entry '", entry.name, "': no decoder for the type asked");
      return asset;
    }
    auto made = (*decode)(*media);
    if (!made) {
      log_error(made.error());
      return asset;
    }
    asset.object = std::move(made.value());
  }
  // Reached only on success: a failed decode returns a null object and is tried again at the next
  // request.
  decoded_.emplace(key, asset.object);
  return asset;
}

BundleAsset ContentBundle::load(std::string_view name, std::optional<std::type_index> type) const {
  if (unloaded_) return {};
  const std::type_index node_type(typeid(Node));
  if (!type || *type == node_type) {
    if (const Node* root = find_template(name))
      // Shares the templates' scene: the template outlives an unload while it is held.
      return BundleAsset{std::string(name), node_type,
                         std::shared_ptr<const void>(templates_, root)};
    // A request for a Node never falls back to media; without a type, a template hides a media
    // entry of the same name.
    if (type) return {};
  }
  const ArchiveEntry* entry = find_media(name);
  if (!entry) return {};
  return load_media(*entry, type ? *type : default_media_type(entry->kind));
}

std::shared_ptr<AssetLoad> ContentBundle::load_async(const World* world, std::string name,
                                                     std::optional<std::type_index> type) const {
  // The pending load holds the bundle weakly and does not keep it alive.
  return std::make_shared<AssetLoad>(weak_from_this(), std::move(name), type, world);
}

// Objects already handed out stay valid through their own shared ownership.
void ContentBundle::unload() {
  unloaded_ = true;
  templates_.reset();
  decoded_.clear();
  archive_.reset();
}

std::shared_ptr<void> ContentBundle::find_asset(std::string_view name, std::type_index kind) const {
  if (unloaded_) return nullptr;
  const ArchiveEntry* entry = find_media(name);
  if (!entry) return nullptr;
  // The cast drops const from an object shared with decoded_, so a change made through this
  // pointer shows in later loads of that entry and type.
  return std::const_pointer_cast<void>(load_media(*entry, kind).object);
}

}  // namespace engine
