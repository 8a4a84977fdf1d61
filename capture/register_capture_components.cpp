/*
 * Tells the engine's component registry which capture components exist and which of their members
 * can be reached by name. One function does it: it registers the engine's component types first,
 * then the capture classes, two of them with a chain of entries that pair a string with a member
 * pointer.
 */
#include "capture/register_capture_components.h"

#include "capture/PhotoFrameSceneController.h"
#include "capture/TakeScreenshot.h"
#include "capture/TextureGenerator.h"
#include "engine/audio/sound_emitter.h"
#include "engine/core/builtin_codecs.h"
#include "engine/core/registry.h"
#include "engine/scene_render/frame_renderer.h"
#include "engine/ui/ui.h"

namespace qel {

void register_capture_components() {
  // The fields name interface elements, cameras and the mixer's parts by their types.
  engine::register_ui_components();
  engine::register_audio_components();
  engine::register_scene_render_components();
  using T = TakeScreenshot;
  // The string is the name the registry knows and the pointer is the member behind it, so renaming
  // a member in C++ needs a new pointer here but leaves the string, and whatever refers to it, as
  // it was. Odd spellings such as m_CaputureSpireteFitterLandscape are part of the registered
  // name; changing the string changes that name.
  engine::component_registry()
      .add<T>("TakeScreenshot")
      .field("m_ForAndroid_MediaDirName", &T::m_ForAndroid_MediaDirName)
      .field("m_FileName", &T::m_FileName)
      .field("m_CapturePreviewLandscape", &T::m_CapturePreviewLandscape)
      .field("m_CapturePreviewPortrait", &T::m_CapturePreviewPortrait)
      .field("m_PreviewFrameLandscape", &T::m_PreviewFrameLandscape)
      .field("m_PreviewFramePortrait", &T::m_PreviewFramePortrait)
      .field("m_CaptureRawImageLandscape", &T::m_CaptureRawImageLandscape)
      .field("m_CaptureRawImagePortrait", &T::m_CaptureRawImagePortrait)
      .field("m_CaputureSpireteFitterLandscape", &T::m_CaputureSpireteFitterLandscape)
      .field("m_CaputureSpireteFitterPortrait", &T::m_CaputureSpireteFitterPortrait)
      .field("m_DialogSuccessLandscape", &T::m_DialogSuccessLandscape)
      .field("m_DialogSuccessPortrait", &T::m_DialogSuccessPortrait)
      .field("m_PhotoLibraryPermissionContent", &T::m_PhotoLibraryPermissionContent)
      .field("m_PhotoLibraryPermissionCanvasGroup", &T::m_PhotoLibraryPermissionCanvasGroup)
      .field("m_PhotoLibraryPermissionTitle", &T::m_PhotoLibraryPermissionTitle)
      .field("m_PhotoLibraryPermissionMessage", &T::m_PhotoLibraryPermissionMessage)
      .field("m_AppName", &T::m_AppName)
      .field("m_FlashCanvas", &T::m_FlashCanvas)
      .field("m_FlashCanvasGroup", &T::m_FlashCanvasGroup)
      .field("m_AudioMixer", &T::m_AudioMixer)
      .field("m_DefaultSnapshot", &T::m_DefaultSnapshot)
      .field("m_CapturePreviewSnapshot", &T::m_CapturePreviewSnapshot)
      .field("commonUI", &T::commonUI)
      .field("m_FileType", &T::m_FileType)
      .method("TakeCapture", &T::TakeCapture)
      .method("OnCancel", &T::OnCancel)
      .method("OnSave", &T::OnSave)
      .method("closePhotoLibraryAlert", &T::closePhotoLibraryAlert);
  // Registered by name alone: no field or method of it is offered here.
  engine::component_registry().add<PhotoFrameSceneController>("PhotoFrameSceneController");
  // Just the two members filled from the layout are listed; srcPoints and CreateTexture are not
  // offered by name.
  engine::component_registry()
      .add<TextureGenerator>("TextureGenerator")
      .field("callbackEvent", &TextureGenerator::callbackEvent)
      .field("appliedTexture", &TextureGenerator::appliedTexture);
}

}  // namespace qel
