// ContentBundle: a bundle loaded from its file. Its object templates are built once, when it
// opens, into a scene that no world runs; its media stay in the file until asked for.
// Everything handed out is shared: an asset (a template, a picture, a media entry) stays
// valid for as long as its holder keeps it, also after the bundle is unloaded, and objects
// copied from a template are independent of the bundle altogether.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "engine/bundles/archive.h"
#include "engine/bundles/media.h"
#include "engine/core/node.h"
#include "engine/core/registry.h"
#include "engine/core/result.h"

namespace engine {

class World;

// An asset of any kind: a template (type Node), a decoded medium (Image, SoundClip, Mesh...)
// or a media entry (BundleMedia). Empty when nothing was found.
struct BundleAsset {
  std::string name;
  std::type_index type = std::type_index(typeid(void));
  std::shared_ptr<const void> object;

  explicit operator bool() const { return object != nullptr; }
  template <class T>
  std::shared_ptr<const T> as() const {
    if (!object || type != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<const T>(object);
  }
};

class ContentBundle;

// An asynchronous asset load: done from the first frame after the one that started it, then
// holding the asset (empty when the bundle has none of that name, or was unloaded first).
class AssetLoad {
 public:
  AssetLoad(std::weak_ptr<const ContentBundle> bundle, std::string asset,
            std::optional<std::type_index> type, const World* world);
  bool done() const;
  // Valid once done().
  const BundleAsset& asset() const { return asset_; }
  const std::string& asset_name() const { return name_; }

 private:
  std::weak_ptr<const ContentBundle> bundle_;
  std::string name_;
  std::optional<std::type_index> type_;
  std::weak_ptr<const World> world_;
  std::uint64_t started_frame_ = 0;
  mutable bool done_ = false;
  mutable BundleAsset asset_;
};

class ContentBundle : public AssetSource, public std::enable_shared_from_this<ContentBundle> {
 public:
  // Opens the bundle file and builds its templates. `name` is the bundle's name (messages,
  // the templates' scene). Media that players read from files are extracted into
  // `media_folder` (empty: "qel-bundle-media" in the system's temporary folder). A corrupt
  // file or templates that do not load are an error.
  static Result<std::shared_ptr<ContentBundle>> open(const std::filesystem::path& file,
                                                     std::string name,
                                                     std::filesystem::path media_folder = {});
  // The same for an archive already open (a download just checked).
  static Result<std::shared_ptr<ContentBundle>> open(std::shared_ptr<ArchiveFile> archive,
                                                     std::string name,
                                                     std::filesystem::path media_folder = {});
  ~ContentBundle() override;

  const std::string& name() const { return name_; }
  bool unloaded() const { return unloaded_; }

  // Template names (the roots of the templates document) first, then media entry names.
  std::vector<std::string> asset_names() const;
  // Whether a template or a media entry has this name (a media entry also by its name
  // without the extension).
  bool contains(std::string_view asset) const;

  // The asset `name` as type T (Node for a template), or nullptr when there is no such asset
  // of that type. A medium that fails to decode is logged and gives nullptr.
  template <class T>
  std::shared_ptr<const T> load(std::string_view name) const {
    return load(name, std::type_index(typeid(T))).template as<T>();
  }
  // Of a given type, or of the entry's default type (templates before media) when absent.
  BundleAsset load(std::string_view name, std::optional<std::type_index> type = {}) const;
  // The same, completing in a frame of `world` after this one (at the first look when
  // `world` is nullptr or gone).
  std::shared_ptr<AssetLoad> load_async(const World* world, std::string name,
                                        std::optional<std::type_index> type = {}) const;

  // Lets go of the templates, the decoded media and the file. Whatever was handed out stays
  // valid with its holders, and copies made from templates are not touched. Loads afterwards
  // give nothing.
  void unload();

  // AssetSource: media for the layout fields of the templates.
  std::shared_ptr<void> find_asset(std::string_view name, std::type_index kind) const override;

 private:
  struct Key {};

 public:
  ContentBundle(Key, std::shared_ptr<ArchiveFile> archive, std::string name,
                std::filesystem::path media_folder);

 private:
  Status build_templates();
  const ArchiveEntry* find_media(std::string_view name) const;
  const Node* find_template(std::string_view name) const;
  BundleAsset load_media(const ArchiveEntry& entry, std::type_index type) const;

  std::shared_ptr<ArchiveFile> archive_;
  std::string name_;
  std::filesystem::path media_folder_;
  std::shared_ptr<Scene> templates_;
  bool unloaded_ = false;
  // Decoded media by entry and type, shared by every load while the bundle is loaded.
  mutable std::map<std::pair<std::string, std::type_index>, std::shared_ptr<const void>> decoded_;
};

}  // namespace engine
