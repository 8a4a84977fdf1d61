/*
 * Runs a capture as a chain of routines and tween callbacks that share m_IsTakingCapture,
 * m_IsSaving and m_TempScreenShot. TakeCapture starts two independent paths: GeneratePreviewImage
 * waits for the capture file and loads it into the preview frame, while the end of the flash delay
 * shows the container around it. OnSave encodes the loaded picture and hands it to the Android or
 * the iOS path. Success ends in OnCompleteCapture and CompleteDelay, failure in OnCaptureFailed.
 * OnCancel and CompleteDelay close the preview; a failed save leaves it open.
 */
#include "capture/TakeScreenshot.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "engine/audio/media_action_sound.h"
#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/device/android_os.h"
#include "engine/device/device.h"
#include "engine/device/media_scanner.h"
#include "engine/device/permissions.h"
#include "engine/device/photo_library.h"
#include "engine/image/codec.h"
#include "engine/scene_render/frame_renderer.h"
#include "engine/tween/tween.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using engine::Ease;
using engine::ScreenOrientation;
using engine::Vec3;

constexpr Vec3 kOne{1, 1, 1};

// A reference the layout left unset is skipped, so callers need no test of their own.
void set_shown(const engine::Ref<engine::Node>& node, bool shown) {
  if (node) node->set_active(shown);
}

// AutoRotation is neither portrait nor landscape; callers that test both helpers do nothing for
// such a value.
bool is_portrait(ScreenOrientation o) {
  return o == ScreenOrientation::Portrait || o == ScreenOrientation::PortraitUpsideDown;
}

bool is_landscape(ScreenOrientation o) {
  return o == ScreenOrientation::LandscapeLeft || o == ScreenOrientation::LandscapeRight;
}

bool file_has_bytes(const fs::path& path) {
  std::error_code ec;
  // On an error file_size returns the largest unsigned value, which passes the > 0 test; the error
  // code, read after the call, is what rejects a missing file.
  return fs::file_size(path, ec) > 0 && !ec;
}

}  // namespace

// The text says that storage access is not permitted and leads the user to this application's
// entry in the settings, where storage access is switched on.
std::string TakeScreenshot::StorageAccessMessage(const std::string& appName) {
  return "ストレージへのアクセスが許可されておりません。\n\n「設定」のアプリケーション内から\n「" +
         appName + "」を選び、「ストレージ」への\nアクセスをオンにしてください。";
}

// The text says that photo access is not permitted and asks the user to set it to "add photos
// only" in the settings.
std::string TakeScreenshot::PhotoAccessMessage(const std::string& appName) {
  return "写真へのアクセスが許可されておりません。\n\n「設定」から「" + appName +
         "」を選び、\n「写真」のアクセス許可を「写真のみ追加」\nに設定してください。";
}

std::string TakeScreenshot::CaptureFilePath() const {
  return engine::device(context()).persistent_data_path() + "/" + kCaptureFileName + m_FileType;
}

void TakeScreenshot::Start() {
  set_shown(m_CapturePreviewLandscape, false);
  set_shown(m_CapturePreviewPortrait, false);
  set_shown(m_DialogSuccessLandscape, false);
  if (m_DialogSuccessPortrait) {
    m_DialogSuccessPortrait->set_active(true);
    auto& tweens = engine::TweenService::of(world());
    // The dialog stays active but is hidden by opacity 0 at half size, so OnCompleteCapture can
    // bring it up with tweens alone. Zero-length tweens put it in that state.
    tweens.scale_to(*m_DialogSuccessPortrait, {0.5f, 0.5f, 0.5f}, 0);
    if (auto* image = m_DialogSuccessPortrait->get<engine::UiImage>())
      tweens.fade_image(*image, 0, 0);
  }
  set_shown(m_FlashCanvas, false);
  // The order matters: ClosePreview passes its weights by position, preview first and default
  // second.
  m_AudioMixerSnapshots = {m_CapturePreviewSnapshot, m_DefaultSnapshot};
}

// ------------------------------------------------------------------ capture and preview

void TakeScreenshot::TakeCapture() {
  // Hidden before the test below, so a second press during a capture only hides them again.
  set_shown(m_PreviewFrameLandscape, false);
  set_shown(m_PreviewFramePortrait, false);
  set_shown(commonUI, false);
  if (m_IsTakingCapture) return;

  engine::Device& device = engine::device(context());
  const ScreenOrientation now = device.screen_orientation();
  // Setting the orientation that was just read pins the screen, so turning the phone does not part
  // the picture from the preview layout chosen for it.
  if (is_portrait(now) || is_landscape(now)) device.set_screen_orientation(now);
  // Raised before the routine starts. OnCancel or CompleteDelay lowers it; until then a further
  // press returns at the test above.
  m_IsTakingCapture = true;
  // Its first step asks for the capture in this frame, the one that hid the common UI.
  start_routine(GeneratePreviewImage());

  if (device.platform() == engine::Platform::Android) {
    engine::android::media::MediaActionSound sound(world());
    sound.play(engine::android::media::MediaActionSound::SHUTTER_CLICK);
  }

  set_shown(m_FlashCanvas, true);
  // The tween may finish after this component is gone, so its callback goes through a Ref and
  // gives up when that no longer resolves.
  engine::Ref<TakeScreenshot> self(this);
  auto& tweens = engine::TweenService::of(world());
  // The flash layer stays up for its time at opacity 0: the look is the layout's.
  engine::Tween* flash = nullptr;
  if (m_FlashCanvasGroup) {
    m_FlashCanvasGroup->alpha = 0;
    flash = &tweens.fade_group(*m_FlashCanvasGroup, 0, 0);
  } else {
    // Without a group to fade, a float tween that changes nothing serves as the timer, so the
    // delay and the completion below have a tween to attach to in either case.
    flash = &tweens.tween_float(
        *this, [] { return 0.0f; }, [](float) {}, 0, 0);
  }
  // The tween itself lasts 0 seconds; the delay of 0.3 seconds is the whole time the flash layer
  // stays up before the container is shown.
  flash->with_delay(kFlashSeconds).on_complete([self] {
    TakeScreenshot* c = self.get();
    if (!c) return;
    set_shown(c->m_FlashCanvas, false);
    c->ShowPreviewContainer();
  });
}

void TakeScreenshot::ShowPreviewContainer() {
  // Only the container is shown here. The frame with the picture is shown by GeneratePreviewImage,
  // which may get there before or after this call.
  const ScreenOrientation now = engine::device(context()).screen_orientation();
  if (is_portrait(now)) {
    set_shown(m_CapturePreviewPortrait, true);
  } else if (is_landscape(now)) {
    // The landscape container carries its own save and cancel controls.
    set_shown(m_CapturePreviewPortrait, false);
    set_shown(m_CapturePreviewLandscape, true);
  }
}

// The capture arrives as a file, so this routine polls for it, first for its existence and then
// for its content. Each wait gives the frame back, and the screen keeps running meanwhile.
engine::Routine TakeScreenshot::GeneratePreviewImage() {
  const std::string path = CaptureFilePath();
  std::error_code ec;
  // A picture from an earlier capture must never show as this one.
  if (fs::exists(path, ec)) {
    fs::remove(path, ec);
    if (ec)
      engine::log_error("TakeScreenshot: cannot delete the old capture ", path, ": ", ec.message());
  }
  if (engine::Status s = engine::FrameRenderer::of(world()).capture_screen(path, 1); !s)
    engine::log_error("TakeScreenshot: the screen capture was refused: ", s.error());

  while (!fs::exists(path, ec)) co_await engine::wait_next_frame();
  while (!file_has_bytes(path)) co_await engine::wait_next_frame();
  co_await engine::wait_end_of_frame();

  const engine::ScreenSize screen = engine::device(context()).screen_size();
  // An image of the screen's size is put in first, so the aspect ratio and the preview texture
  // below have something to work with when reading or decoding fails.
  m_TempScreenShot = std::make_shared<engine::Image>(screen.width, screen.height);
  engine::Result<engine::Bytes> bytes = engine::read_file_bytes(path);
  // A read error is carried over into the decode result, so the one test below covers both an
  // unreadable file and one that is not a picture.
  engine::Result<engine::Image> decoded =
      bytes ? engine::decode_image(*bytes)
            : engine::Result<engine::Image>(engine::Error{bytes.error()});
  if (decoded) {
    *m_TempScreenShot = std::move(*decoded);
  } else {
    engine::log_error("TakeScreenshot: the capture ", path, " is not a picture: ", decoded.error());
  }
  co_await engine::wait_end_of_frame();

  // The casts come before the division: 1080 x 1920 gives 0.5625, where integer division would
  // give 0. A height of zero gives 0 instead of a division by zero.
  const float aspect = m_TempScreenShot->height > 0
                           ? static_cast<float>(m_TempScreenShot->width) /
                                 static_cast<float>(m_TempScreenShot->height)
                           : 0.0f;
  const ScreenOrientation now = engine::device(context()).screen_orientation();
  if (is_portrait(now)) {
    set_shown(m_PreviewFrameLandscape, false);
    set_shown(m_PreviewFramePortrait, true);
    if (m_CaptureRawImagePortrait) m_CaptureRawImagePortrait->set_texture(m_TempScreenShot);
    if (m_CaputureSpireteFitterPortrait) m_CaputureSpireteFitterPortrait->aspect_ratio = aspect;
  } else if (is_landscape(now)) {
    set_shown(m_PreviewFrameLandscape, true);
    set_shown(m_PreviewFramePortrait, false);
    if (m_CaptureRawImageLandscape) m_CaptureRawImageLandscape->set_texture(m_TempScreenShot);
    if (m_CaputureSpireteFitterLandscape) m_CaputureSpireteFitterLandscape->aspect_ratio = aspect;
  }
}

void TakeScreenshot::OnCancel() {
  // Closing the preview now would drop m_TempScreenShot while SavingCaptureImage may still have to
  // encode it.
  if (m_IsSaving) return;
  set_shown(commonUI, true);
  m_IsTakingCapture = false;
  m_IsSaving = false;
  ClosePreview();
}

// Both callers lower the flags first. The preview frames are not hidden here; the next TakeCapture
// does that before its new picture is loaded.
void TakeScreenshot::ClosePreview() {
  m_TempScreenShot.reset();
  if (m_CaptureRawImageLandscape) m_CaptureRawImageLandscape->set_texture(nullptr);
  if (m_CaptureRawImagePortrait) m_CaptureRawImagePortrait->set_texture(nullptr);
  engine::device(context()).set_screen_orientation(ScreenOrientation::AutoRotation);
  set_shown(m_CapturePreviewPortrait, false);
  set_shown(m_CapturePreviewLandscape, false);
  // The weights pair with the snapshots by position: 0 for the preview, 1 for the default.
  if (m_AudioMixer) m_AudioMixer->blend_to(m_AudioMixerSnapshots, std::array<float, 2>{0, 1}, 0.5);
}

void TakeScreenshot::OnCompleteCapture() {
  if (m_DialogSuccessPortrait) {
    auto& tweens = engine::TweenService::of(world());
    // OutBack runs a little past full size before it settles, which makes the dialog pop.
    tweens.scale_to(*m_DialogSuccessPortrait, kOne, 0.5).with_ease(Ease::OutBack);
    if (auto* image = m_DialogSuccessPortrait->get<engine::UiImage>())
      tweens.fade_image(*image, 1, 0.5);
  }
  start_routine(CompleteDelay());
}

// Times the end of a successful save. The dialog grows for 0.5 seconds, stands until 1.5, and
// shrinks and fades until 2.0; the wait of 2.2 leaves 0.2 seconds before the preview closes. Both
// flags stay up until then, so no capture, save or cancel can cut in.
engine::Routine TakeScreenshot::CompleteDelay() {
  set_shown(commonUI, true);
  if (m_DialogSuccessPortrait) {
    auto& tweens = engine::TweenService::of(world());
    tweens.scale_to(*m_DialogSuccessPortrait, {0.5f, 0.5f, 0.5f}, 0.5)
        .with_delay(1.5)
        .with_ease(Ease::InBack);
    if (auto* image = m_DialogSuccessPortrait->get<engine::UiImage>())
      tweens.fade_image(*image, 0, 0.5).with_delay(1.5);
  }
  co_await engine::wait_seconds(2.2);
  m_IsTakingCapture = false;
  m_IsSaving = false;
  ClosePreview();
}

// ------------------------------------------------------------------ saving

void TakeScreenshot::OnSave() {
  if (m_IsSaving) return;
  // Raised before the routine starts, so a second press cannot start another save. Whichever way
  // the save ends, that path must lower it again: the early return in SavingCaptureImage,
  // OnCaptureFailed or CompleteDelay.
  m_IsSaving = true;
  start_routine(SavingCaptureImage());
}

std::string TakeScreenshot::GetDateString() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  // Four digits of the year and five fields of two digits make 14 characters; with the terminator
  // that is 15 of the 16 bytes. A longer format needs a larger buffer.
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
  return text;
}

// Does the part of a save that both platforms share: encode, test the permission, write a copy to
// the persistent-data folder. It ends before the save does, as the platform's routine carries on
// and reports the outcome.
engine::Routine TakeScreenshot::SavingCaptureImage() {
  co_await engine::wait_end_of_frame();
  const std::string path = engine::device(context()).persistent_data_path() + "/";
  const std::string fileName = m_FileName + GetDateString() + m_FileType;
  if (!m_TempScreenShot) {
    // Save pressed before the picture arrived: nothing to save yet, and nothing went wrong.
    engine::log_warning("TakeScreenshot: save before the picture was read; try again");
    // This exit bypasses OnCaptureFailed, so it has to lower the flag itself, or later presses of
    // save would be ignored.
    m_IsSaving = false;
    co_return;
  }
  engine::Result<engine::Bytes> jpg = engine::encode_jpeg(*m_TempScreenShot, kJpegQuality);
  if (!jpg) {
    engine::log_error("TakeScreenshot: the picture cannot be encoded: ", jpg.error());
    OnCaptureFailed();
    co_return;
  }

  // The permission may have been refused or withdrawn since it was asked for. The failure carries
  // no message of its own, so the alert shows the storage-access text.
  if (!engine::RuntimePermissions::of(world()).has_permission(engine::kWriteStoragePermission)) {
    OnCaptureFailed();
    co_return;
  }
  if (engine::Status s = engine::write_file_atomic(path + fileName, *jpg); !s) {
    engine::log_error("TakeScreenshot: the temporary copy was not written: ", s.error());
    OnCaptureFailed();
    co_return;
  }
  if (engine::device(context()).platform() == engine::Platform::IOS) {
    // iOS gets only the name, because its saver works from the copy just written.
    start_routine(IOSNativePlugin_CallSavingPhotoEvent(fileName));
  } else {
    // Android gets the encoded bytes too and writes the photo from them; the copy is only deleted
    // there.
    start_routine(AndroidNativePlugin_CallSavingPhotoEvent(path, fileName, std::move(*jpg)));
  }
}

// The parameters are taken by value on purpose: the routine is suspended several times and
// outlives the caller's locals, so references to them would dangle.
engine::Routine TakeScreenshot::AndroidNativePlugin_CallSavingPhotoEvent(
    std::string path, std::string fileName, std::vector<std::uint8_t> jpgData) {
  co_await engine::wait_end_of_frame();
  const std::string folder =
      engine::android::os::Environment::getExternalStorageDirectory(engine::device(context()))
          .toString() +
      "/DCIM/" + m_ForAndroid_MediaDirName + "/";
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    // Creates missing parent folders as well. The error-code form reports a failure here instead
    // of throwing out of the routine.
    fs::create_directories(folder, ec);
    if (ec) {
      engine::log_error("TakeScreenshot: cannot create the photo folder ", folder, ": ",
                        ec.message());
      OnCaptureFailed();
      co_return;
    }
  }
  co_await engine::wait_end_of_frame();

  const std::string photo = folder + fileName;
  // Through a temporary name: the gallery never finds half a photo, and a failed write leaves
  // the one already there as it was.
  if (engine::Status s = engine::write_file_atomic(photo, jpgData); !s) {
    engine::log_error("TakeScreenshot: the photo was not written: ", s.error());
    OnCaptureFailed();
    co_return;
  }
  engine::log_info("TakeScreenshot: photo saved to ", photo);
  co_await engine::wait_end_of_frame();

  // The scan comes after the finished write, since the scanner reads the file under its final
  // name.
  ScanMedia(photo);
  const std::string copy = path + fileName;
  if (fs::exists(copy, ec)) {
    co_await engine::wait_seconds(1);
    // The photo is already in place, so a copy that cannot be deleted earns a warning and the save
    // still counts as a success.
    fs::remove(copy, ec);
    if (ec)
      engine::log_warning("TakeScreenshot: the temporary copy ", copy, " stays: ", ec.message());
  }
  OnCompleteCapture();
}

void TakeScreenshot::ScanMedia(const std::string& fileName) {
  // The media scanner belongs to Android; elsewhere this does nothing.
  if (engine::device(context()).platform() != engine::Platform::Android) return;
  engine::android::media::MediaScannerConnection::scanFile(context(), {fileName}, {"image/jpeg"});
}

// Hands the copy to the photo library and ends. The answer comes later through the callback, and
// m_IsSaving stays up until IOS_CallbackSavingPhotoEvent has dealt with it. The Ref covers a
// component destroyed in between.
engine::Routine TakeScreenshot::IOSNativePlugin_CallSavingPhotoEvent(std::string fileName) {
  co_await engine::wait_seconds(0.2);
  const std::string photo = engine::device(context()).persistent_data_path() + "/" + fileName;
  engine::Ref<TakeScreenshot> self(this);
  engine::PhotoLibrary::of(world()).save(photo, [self](const std::string& answer) {
    if (TakeScreenshot* c = self.get()) c->IOS_CallbackSavingPhotoEvent(answer);
  });
}

void TakeScreenshot::IOS_CallbackSavingPhotoEvent(const std::string& callback) {
  // The answer is tried as a file name in the data folder. A code such as "-3311" is also a plain
  // name, so it is the test for an existing file that tells it from a success. An answer with a
  // folder in it, such as "a/b.png", differs from its own filename() and is refused before
  // anything is removed.
  const fs::path copy = fs::path(engine::device(context()).persistent_data_path()) / callback;
  std::error_code ec;
  // Only a plain file name is an answer of success; anything else is an error code.
  if (!callback.empty() && fs::path(callback).filename() == callback &&
      fs::is_regular_file(copy, ec)) {
    fs::remove(copy, ec);
    OnCompleteCapture();
    return;
  }
  // Two codes have a text of their own. The others leave this empty: "-3301", for example, ends in
  // the storage-access text that OnCaptureFailed falls back to.
  std::optional<std::string> message;
  if (callback == ALAssetsLibraryErrorCodes::ALAssetsLibraryAccessUserDeniedError)
    message = PhotoAccessMessage(m_AppName);
  else if (callback == ALAssetsLibraryErrorCodes::ALAssetsLibraryWriteDiskSpaceError)
    message = kFreeSpaceMessage;
  engine::log_info("TakeScreenshot: the photo library answered ", callback);
  OnCaptureFailed(std::move(message));
}

// The common end of a failed save. It lowers only m_IsSaving: the picture, the preview and
// m_IsTakingCapture stay, so the user can save again or cancel.
void TakeScreenshot::OnCaptureFailed(std::optional<std::string> _message) {
  if (m_PhotoLibraryPermissionTitle) m_PhotoLibraryPermissionTitle->text = kSaveFailedTitle;
  if (m_PhotoLibraryPermissionMessage)
    m_PhotoLibraryPermissionMessage->text = _message ? *_message : StorageAccessMessage(m_AppName);
  openPhotoLibraryAlertAnimation();
  m_IsSaving = false;
}

// ------------------------------------------------------------------ the alert

void TakeScreenshot::closePhotoLibraryAlert() {
  closePhotoLibraryAlertAnimation();
}

void TakeScreenshot::openPhotoLibraryAlertAnimation() {
  // Must come first: it activates the content and looks up the group that the fade below needs.
  onPhotoLibraryAlertInitialize();
  if (!m_PhotoLibraryPermissionContent) return;
  engine::Node& root = *m_PhotoLibraryPermissionContent;
  auto& tweens = engine::TweenService::of(world());
  // Scale and opacity are set to their start values outright, so the alert opens the same way even
  // if an earlier animation left them elsewhere.
  root.set_local_scale({0.9f, 0.9f, 0.9f});
  tweens.scale_to(root, kOne, 0.25).with_ease(Ease::OutExpo);
  if (m_PhotoLibraryPermissionCanvasGroup) {
    m_PhotoLibraryPermissionCanvasGroup->alpha = 0;
    tweens.fade_group(*m_PhotoLibraryPermissionCanvasGroup, 1, 0.25);
  }
}

void TakeScreenshot::closePhotoLibraryAlertAnimation() {
  if (!m_PhotoLibraryPermissionContent) return;
  engine::Node& root = *m_PhotoLibraryPermissionContent;
  auto& tweens = engine::TweenService::of(world());
  root.set_local_scale(kOne);
  engine::Ref<TakeScreenshot> self(this);
  // The content is hidden only when the shrinking ends; hiding it at once would cut the animation
  // off. The fade below takes the same 0.25 seconds.
  tweens.scale_to(root, {0.9f, 0.9f, 0.9f}, 0.25).with_ease(Ease::OutExpo).on_complete([self] {
    if (TakeScreenshot* c = self.get()) c->onPhotoLibraryAlertFinalize();
  });
  if (m_PhotoLibraryPermissionCanvasGroup) {
    m_PhotoLibraryPermissionCanvasGroup->alpha = 1;
    tweens.fade_group(*m_PhotoLibraryPermissionCanvasGroup, 0, 0.25);
  }
}

void TakeScreenshot::onPhotoLibraryAlertInitialize() {
  // A group bound in the layout is kept. Otherwise the one on the content node is looked up and
  // remembered for later openings and for the closing fade.
  if (!m_PhotoLibraryPermissionCanvasGroup && m_PhotoLibraryPermissionContent)
    m_PhotoLibraryPermissionCanvasGroup =
        engine::Ref<engine::UiGroup>(m_PhotoLibraryPermissionContent->get<engine::UiGroup>());
  set_shown(m_PhotoLibraryPermissionContent, true);
}

void TakeScreenshot::onPhotoLibraryAlertFinalize() {
  set_shown(m_PhotoLibraryPermissionContent, false);
}

}  // namespace qel
