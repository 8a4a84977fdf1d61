/*
 * Adds the VR screen's components to the registry, so that layouts and content can name them, set
 * their fields and call their listed methods.
 */
#include "engine/core/builtin_codecs.h"
#include "engine/core/registry.h"
#include "engine/video/movie_component.h"
#include "vr/scene/PlayerRotation.h"
#include "vr/scene/VRSceneManager.h"
#include "vr/scene/VRVideoPlayer.h"

namespace qel {

void register_vr_scene_components() {
  // The content binds m_Player to a movie component, so its type comes first.
  engine::register_video_components();
  // m_info and m_target are left out because PlaceContent fills them at run time.
  engine::component_registry()
      .add<VRSceneManager>("VRSceneManager")
      .field("canvas", &VRSceneManager::canvas)
      .field("fadeDuration", &VRSceneManager::fadeDuration)
      .field("DeviceCardboard", &VRSceneManager::DeviceCardboard)
      .field("DeviceNone", &VRSceneManager::DeviceNone)
      .field("button_VR", &VRSceneManager::button_VR)
      .field("button_SmartPhone", &VRSceneManager::button_SmartPhone)
      .method("ChangeVRMode", &VRSceneManager::ChangeVRMode);
  // Init is not listed: VRSceneManager calls it directly on the placed content.
  engine::component_registry()
      .add<VRVideoPlayer>("VRVideoPlayer")
      .field("m_Player", &VRVideoPlayer::m_Player)
      .method("OnVideoEvent", &VRVideoPlayer::OnVideoEvent)
      .method("VideoFinished", &VRVideoPlayer::VideoFinished);
  // Needs no fields, as Start fetches the gyroscope itself.
  engine::component_registry().add<PlayerRotation>("PlayerRotation");
}

}  // namespace qel
