// StickerSceneController: the sticker screen. It opens in portrait, asks for storage access
// without waiting for the answer (saving a photo asks again), and places the recognised
// marker's content from its already loaded bundle inside the safe area, at its origin,
// unrotated and at unit scale. Leaving the screen removes the content and gives the
// orientation back to automatic rotation.
#pragma once

#include <optional>
#include <string>

#include "app/MarkerInfo.h"
#include "engine/core/component.h"
#include "engine/core/ref.h"
#include "engine/core/result.h"

namespace qel {

class StickerSceneController : public engine::Component {
 public:
  engine::Ref<engine::Node> safeArea;
  std::optional<MarkerInfo> m_info;
  engine::Ref<engine::Node> m_target;
  std::string targetname;

  void Start() override;
  void OnDestroy() override;
};

// Whether `content` can be placed on the sticker screen: a rectangle at its root, and every
// sticker with its picture, rectangle and edit menu set, under a template root of its own
// (removing a sticker destroys its parent). The error names the object and the field.
engine::Status CheckStickerContent(const engine::Node& content);

}  // namespace qel
