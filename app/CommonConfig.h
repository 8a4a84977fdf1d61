// Configuration constants. It is also a component type (layouts may carry it), with no state
// and no operations.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/core/component.h"

namespace qel {

class CommonConfig : public engine::Component {
 public:
  static constexpr float WAIT_FOR_SETTING_DURATION = 4.0f;
  static constexpr float WAIT_FOR_DESTROY_COUNTDOWN = 9.805f;
  static constexpr char SCREENSHOT_FILENAME[] = "/QEL";

  // The names are object tags: a sticker's delete and resize handles.
  enum class Tags : std::int32_t { BtnDeleteSticker = 0, BtnResizeSticker = 1 };
  enum class SceneName : std::int32_t { Title = 0, Main = 1 };
};

// The member's name as text ("BtnDeleteSticker"), the form tags are compared in.
std::string_view ToString(CommonConfig::Tags tag);
std::string_view ToString(CommonConfig::SceneName name);

}  // namespace qel
