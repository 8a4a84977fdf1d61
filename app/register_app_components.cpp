#include "app/register_app_components.h"

#include "app/CommonConfig.h"
#include "engine/core/registry.h"

namespace qel {

void register_app_components() {
  auto& r = engine::component_registry();
  r.add<CommonConfig>("CommonConfig");
  r.add_enum<CommonConfig::Tags>({{"BtnDeleteSticker", CommonConfig::Tags::BtnDeleteSticker},
                                  {"BtnResizeSticker", CommonConfig::Tags::BtnResizeSticker}});
  r.add_enum<CommonConfig::SceneName>(
      {{"Title", CommonConfig::SceneName::Title}, {"Main", CommonConfig::SceneName::Main}});
}

}  // namespace qel
