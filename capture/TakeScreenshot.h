// TakeScreenshot: takes a picture of the screen on the user's request with the platform's
// shutter sound and a flash layer, shows it in a preview with save and cancel, saves it as a
// JPEG where the phone's gallery finds it (Android: a folder of the camera folder and a media
// scan; iOS: the native photo-library saver), and shows a short success dialog, or an alert
// with the reason when saving is not possible. Its controls are bound in the screen layout:
// TakeCapture, OnSave, OnCancel and closePhotoLibraryAlert.
//
// Two flags serialise the user's requests: m_IsTakingCapture (from the capture until the
// preview closes) refuses a second capture, m_IsSaving (during a save) refuses a second save
// and a cancel. The screen orientation stays locked from the capture until cancel or the end
// of the success dialog.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/audio/sound_board.h"
#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/core/ref.h"
#include "engine/core/routine.h"
#include "engine/image/image.h"
#include "engine/ui/ui.h"

namespace qel {

class TakeScreenshot : public engine::Component {
 public:
  // A completion callback (no operation sets or invokes `callBack`).
  using OnComplete = std::function<void()>;

  // The error codes the iOS photo-library saver answers with, as decimal text.
  struct ALAssetsLibraryErrorCodes {
    static constexpr char ALAssetsLibraryUnknownError[] = "-1";
    static constexpr char ALAssetsLibraryWriteFailedError[] = "-3300";
    static constexpr char ALAssetsLibraryWriteBusyError[] = "-3301";
    static constexpr char ALAssetsLibraryWriteInvalidDataError[] = "-3302";
    static constexpr char ALAssetsLibraryWriteIncompatibleDataError[] = "-3303";
    static constexpr char ALAssetsLibraryWriteDataEncodingError[] = "-3304";
    static constexpr char ALAssetsLibraryWriteDiskSpaceError[] = "-3305";
    static constexpr char ALAssetsLibraryDataUnavailableError[] = "-3310";
    static constexpr char ALAssetsLibraryAccessUserDeniedError[] = "-3311";
    static constexpr char ALAssetsLibraryAccessGloballyDeniedError[] = "-3312";
  };

  // The temporary capture file's name before the extension, in the persistent-data folder.
  static constexpr char kCaptureFileName[] = "ScreenShot";
  static constexpr int kJpegQuality = 75;
  static constexpr double kFlashSeconds = 0.3;
  static constexpr char kSaveFailedTitle[] = "保存に失敗しました";
  static constexpr char kFreeSpaceMessage[] =
      "ストレージに写真を保存するために必要な空き容量がありません。";
  // The alert messages that name the application.
  static std::string StorageAccessMessage(const std::string& appName);
  static std::string PhotoAccessMessage(const std::string& appName);

  // --- set in the screen layout
  std::string m_ForAndroid_MediaDirName;
  std::string m_FileName;
  engine::Ref<engine::Node> m_CapturePreviewLandscape;
  engine::Ref<engine::Node> m_CapturePreviewPortrait;
  engine::Ref<engine::Node> m_PreviewFrameLandscape;
  engine::Ref<engine::Node> m_PreviewFramePortrait;
  engine::Ref<engine::UiRawImage> m_CaptureRawImageLandscape;
  engine::Ref<engine::UiRawImage> m_CaptureRawImagePortrait;
  engine::Ref<engine::AspectFitter> m_CaputureSpireteFitterLandscape;
  engine::Ref<engine::AspectFitter> m_CaputureSpireteFitterPortrait;
  engine::Ref<engine::Node> m_DialogSuccessLandscape;
  engine::Ref<engine::Node> m_DialogSuccessPortrait;  // carries a UiImage
  engine::Ref<engine::Node> m_PhotoLibraryPermissionContent;
  engine::Ref<engine::UiGroup> m_PhotoLibraryPermissionCanvasGroup;
  engine::Ref<engine::UiText> m_PhotoLibraryPermissionTitle;
  engine::Ref<engine::UiText> m_PhotoLibraryPermissionMessage;
  std::string m_AppName = "アプリ名";
  engine::Ref<engine::Node> m_FlashCanvas;
  engine::Ref<engine::UiGroup> m_FlashCanvasGroup;
  engine::Ref<engine::SoundBoard> m_AudioMixer;
  engine::Ref<engine::SoundSnapshot> m_DefaultSnapshot;
  engine::Ref<engine::SoundSnapshot> m_CapturePreviewSnapshot;
  engine::Ref<engine::Node> commonUI;

  // --- state
  bool m_IsTakingCapture = false;
  bool m_IsSaving = false;
  std::string m_FileType = ".png";
  // The decoded picture while the preview is open; dropped when it closes.
  std::shared_ptr<engine::Image> m_TempScreenShot;
  std::array<engine::Ref<engine::SoundSnapshot>, 2> m_AudioMixerSnapshots;
  OnComplete callBack;

  void Start() override;

  // --- capture and preview
  void TakeCapture();
  engine::Routine GeneratePreviewImage();
  void OnCancel();
  void OnCompleteCapture();
  engine::Routine CompleteDelay();

  // --- saving
  void OnSave();
  engine::Routine SavingCaptureImage();
  // The local time now as yyyyMMddHHmmss.
  static std::string GetDateString();
  engine::Routine AndroidNativePlugin_CallSavingPhotoEvent(std::string path, std::string fileName,
                                                           std::vector<std::uint8_t> jpgData);
  void ScanMedia(const std::string& fileName);
  engine::Routine IOSNativePlugin_CallSavingPhotoEvent(std::string fileName);
  void IOS_CallbackSavingPhotoEvent(const std::string& callback);
  void OnCaptureFailed(std::optional<std::string> _message = std::nullopt);

  // --- the save-failure alert
  void closePhotoLibraryAlert();
  void openPhotoLibraryAlertAnimation();
  void closePhotoLibraryAlertAnimation();
  void onPhotoLibraryAlertInitialize();
  void onPhotoLibraryAlertFinalize();

  // The temporary capture file: persistent-data folder, "/", "ScreenShot" and m_FileType.
  std::string CaptureFilePath() const;

 private:
  // Closes the preview: the picture dropped, the orientation free, the mixer back at its
  // default snapshot (cancel and the end of the success dialog).
  void ClosePreview();
  void ShowPreviewContainer();
};

}  // namespace qel
