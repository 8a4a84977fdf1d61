// Screens whose layouts name pictures or movies: the build draws or writes them into
// <build>/screens/<screen>/ (tools/make_title_art, tools/make_movie), and a session opens such
// a screen with that folder as the layout's media, a picture named "logo" being the file
// "logo.png" and a movie named "intro" the file "intro.mp4" (or "intro.webm").
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "engine/core/layout.h"
#include "engine/core/log.h"
#include "engine/image/codec.h"
#include "engine/image/image.h"
#include "engine/video/movie_component.h"
#include "tools/qel/runner/session.h"
#include "tools/qel/runner/tables.h"

#ifndef QEL_SCREEN_ART_DIR
#define QEL_SCREEN_ART_DIR "screens"
#endif

namespace qel::runner {
namespace {

// Screens with pictures of their own.
constexpr const char* kScreensWithArt[] = {"Top", "FullScreenMovie", "Photoframe", "Sticker"};

class PictureFolder final : public engine::AssetSource {
 public:
  explicit PictureFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::shared_ptr<void> find_asset(std::string_view name, std::type_index kind) const override {
    if (kind == std::type_index(typeid(engine::MovieAsset))) return find_movie(std::string(name));
    if (kind != std::type_index(typeid(engine::Image))) return nullptr;
    std::string key(name);
    if (auto it = loaded_.find(key); it != loaded_.end()) return it->second;
    auto image = engine::load_image(folder_ / (key + ".png"));
    if (!image) {
      engine::log_error("screen picture '", key, "': ", image.error());
      return nullptr;
    }
    auto shared = std::make_shared<engine::Image>(std::move(image.value()));
    loaded_[key] = shared;
    return shared;
  }

 private:
  // Read from its file when it plays, like a movie of a bundle kept in the cache.
  std::shared_ptr<void> find_movie(const std::string& name) const {
    for (const char* extension : {".mp4", ".webm"}) {
      std::filesystem::path file = folder_ / (name + extension);
      if (!std::filesystem::is_regular_file(file)) continue;
      auto movie = std::make_shared<engine::MovieAsset>();
      movie->name = name;
      movie->path = file.string();
      return movie;
    }
    engine::log_error("screen movie '", name, "': no ", name, ".mp4 or ", name, ".webm in ",
                      folder_.string());
    return nullptr;
  }

  std::filesystem::path folder_;
  mutable std::map<std::string, std::shared_ptr<engine::Image>> loaded_;
};

const SessionHookRegistrar kScreenArt{[](Session& session) {
  std::filesystem::path layouts = session.options().screen_folder.empty()
                                      ? default_screen_folder()
                                      : session.options().screen_folder;
  for (const char* screen : kScreensWithArt) {
    std::filesystem::path layout = layouts / (std::string(screen) + ".json");
    if (!std::filesystem::exists(layout)) continue;
    auto pictures =
        std::make_shared<PictureFolder>(std::filesystem::path(QEL_SCREEN_ART_DIR) / screen);
    session.world().add_screen(
        screen, [layout, pictures] { return engine::load_layout_file(layout, pictures.get()); });
  }
}};

}  // namespace
}  // namespace qel::runner
