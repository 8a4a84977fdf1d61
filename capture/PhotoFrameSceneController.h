// PhotoFrameSceneController: the photo-frame screen. In portrait, it takes the recognised
// marker's content (the photo frame) out of the bundle the AR screen loaded and attaches it
// to the main camera so that it stays in view; it asks for the storage-write permission that
// saving photos needs. Leaving the screen removes the content and frees the orientation.
#pragma once

#include <string>

#include "app/MarkerInfo.h"
#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/core/ref.h"

namespace qel {

class PhotoFrameSceneController : public engine::Component {
 public:
  MarkerInfo m_info;
  engine::Ref<engine::Node> m_target;  // owned: destroyed with the screen
  std::string targetname;

  void Start() override;
  void OnDestroy() override;
};

}  // namespace qel
