/*
 * Decides what a found marker shows and carries it out. OnTargetFound parses the metadata into
 * m_info, then either opens a web page or gets the marker's asset bundle, downloading it if
 * needed. Once the bundle is there, CreateObjectOnMarker places a model or movie under m_parent,
 * or hands over to another screen through the preferences. m_info marks a marker as handled,
 * targetObject is the placed content, and isBundleDownloading shuts out found and lost events
 * while a download runs.
 */
#include "recognition/dispatch/CustomTrackableEventHandler.h"

#include <cmath>
#include <cstdio>

#include "app/Const.h"
#include "content/AssetBundleManager.h"
#include "engine/audio/sound_emitter.h"
#include "engine/core/builtin_codecs.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"
#include "engine/device/device.h"
#include "engine/prefs/prefs.h"
#include "media/CustomVideoPlayer.h"
#include "recognition/MetaDataSerializeHelper.h"

namespace qel {
namespace {

// Shared by the first start of the bundle manager and the restart after a failed download, so both
// ask for the same version.
constexpr std::uint32_t kBundleVersion = 1;

// compare stops at the end of text, so a text shorter than the prefix simply does not match.
bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Rounds to the nearest whole percent and pads to two digits: 0.05 gives "05%", 0.427 gives "43%"
// and 1 gives "100%".
std::string FormatPercent(float progress) {
  long whole = std::lround(static_cast<double>(progress) * 100.0);
  char text[32];
  std::snprintf(text, sizeof text, "%02ld%%", whole);
  return text;
}

void EnsureAssetBundleManager() {
  // Initialize always succeeds when a world runs; the bound only guards against a world
  // that is not there, which would otherwise spin here for ever.
  for (int attempt = 0; !AssetBundleManager::Initialized() && attempt < 3; ++attempt)
    AssetBundleManager::Initialize(AssetBundleManager::AssetBundleDirectoryURL(), kBundleVersion);
  if (!AssetBundleManager::Initialized())
    engine::log_error("the asset bundle manager could not be started");
}

// The directory URL is set before the manager is started, because EnsureAssetBundleManager reads
// it back. The stored marker texts are then removed, so that nothing from an earlier marker is
// left for another screen to read.
void CustomTrackableEventHandler::Start() {
  AssetBundleManager::AssetBundleDirectoryURL(Const::URL::AssetBundleURL(context()));
  EnsureAssetBundleManager();
  if (loadingUI) loadingUI->set_active(false);
  auto& prefs = engine::preferences(context());
  for (const char* key :
       {Const::PREFS_KEY::MARKER_INFO, Const::PREFS_KEY::META_DATA, Const::PREFS_KEY::CONTENT_ID})
    if (engine::Status s = prefs.remove(key); !s) engine::log_error(s.error());
  AssetBundleManager::Unload();
}

std::string CustomTrackableEventHandler::TrackableName() const {
  return mTrackableBehaviour ? mTrackableBehaviour->target_name() : std::string();
}

// A missing target counts as out of view, which makes a failed download be given up instead of
// restarted.
bool CustomTrackableEventHandler::MarkerInView() const {
  return mTrackableBehaviour && engine::is_found_status(mTrackableBehaviour->status());
}

// A failed write is only logged; the callers carry on, including with their change of screen.
void CustomTrackableEventHandler::StoreText(const char* key, const std::string& value) {
  if (engine::Status s = engine::preferences(context()).set_text(key, value); !s)
    engine::log_error("could not store ", key, ": ", s.error());
}

// Runs for a first sighting and for a return alike. The order matters: content is resumed, content
// of a different marker is cleared away, and only then does an m_info that is still set mean that
// this marker is already handled.
void CustomTrackableEventHandler::OnTargetFound() {
  if (isBundleDownloading) return;
  // A marker found by tracking alone (back in view) did not pass through a search result,
  // which is what switches recognition off: a marker in view is handled, not searched past.
  if (mCloudImageTarget && mCloudImageTarget->mCloudRecoBehaviour)
    mCloudImageTarget->mCloudRecoBehaviour->set_recognition_enabled(false);
  MovieResume();
  AudioResume();

  const std::string name = TrackableName();
  // Both references are dropped along with the children, so the code below treats the new marker
  // as a first sighting.
  if (m_info && m_info->trackerName != name) {
    targetObject.reset();
    m_info.reset();
    if (m_parent)
      for (const auto& child : m_parent->children()) world().destroy(*child);
  }
  if (m_info) return;  // the marker already shown came back

  if (!mCloudImageTarget) {
    engine::log_error("marker found, but no cloud recognition listener is set");
    return;
  }
  // On a parse error m_info stays empty, so the next sighting reads the metadata again.
  auto pairs = MetaDataSerializeHelper::ConvertStringToMetadataInfo(mCloudImageTarget->Metadata());
  if (!pairs) {
    engine::log_warning("marker '", name, "' shows nothing: ", pairs.error());
    return;
  }
  m_info = MarkerInfo(name, pairs.value());
  StoreText(Const::PREFS_KEY::MARKER_INFO, MarkerInfoToJson(*m_info));
  // With several "type" pairs the last one decides.
  for (const auto& [key, value] : m_info->metadata)
    if (key == "type") m_info->type = m_info->SetTypeFromKeyPairValue(value);

  // A web marker needs no bundle. Its m_info stays set, so finding the same marker again does not
  // open the page a second time.
  if (m_info->type == MarkerInfo::TYPE::Web)
    OpenWebPage(*m_info);
  else
    ConnectAssetBundle(*m_info);
}

// Pauses but keeps m_info and targetObject, so the same marker can resume without being loaded
// again. CreateObjectOnMarker also calls this, to make up for a loss ignored during a download.
void CustomTrackableEventHandler::OnTargetLost() {
  if (isBundleDownloading) return;
  MoviePause();
  AudioPause();
  if (mCloudImageTarget) mCloudImageTarget->Refresh();
}

void CustomTrackableEventHandler::OpenWebPage(MarkerInfo info) {
  for (const auto& [key, value] : info.metadata) {
    if (key != Const::PARAMETER_KEY::URL) continue;
    std::string url =
        StartsWith(value, "https://") || StartsWith(value, "http://") ? value : "https://" + value;
    if (engine::Status s = engine::device(context()).open_url(url); !s)
      engine::log_error("could not open ", url, ": ", s.error());
    return;
  }
}

// PlaceAndDispatch normally has targetObject set by now. Otherwise the child carrying the marker's
// name is looked up, passing over one already marked for destruction, which could be an earlier
// copy.
void CustomTrackableEventHandler::OnInstantiateMovie(MarkerInfo info) {
  if (!targetObject && m_parent && m_info) {
    for (const auto& child : m_parent->children())
      if (child->name() == m_info->trackerName && !child->pending_destroy()) targetObject = *child;
  }
  if (!targetObject) return;
  if (auto* player = targetObject->get<CustomVideoPlayer>()) player->Init(std::move(info));
}

// Works from m_info, not the argument. Both texts are stored before the delayed change of screen,
// so they are in place when the next screen loads.
void CustomTrackableEventHandler::OnInstantiatePhotoframe(MarkerInfo) {
  if (!m_info) return;
  StoreText(Const::PREFS_KEY::CONTENT_ID, m_info->trackerName);
  StoreText(Const::PREFS_KEY::META_DATA, MarkerInfoToJson(*m_info));
  start_routine(LoadSceneAction([this] { world().load_screen(Const::Scene::Photoframe); }));
}

// Same hand-over as for the photo frame, but to the sticker screen.
void CustomTrackableEventHandler::OnInstantiateStciker(MarkerInfo) {
  if (!m_info) return;
  StoreText(Const::PREFS_KEY::CONTENT_ID, m_info->trackerName);
  StoreText(Const::PREFS_KEY::META_DATA, MarkerInfoToJson(*m_info));
  start_routine(LoadSceneAction([this] { world().load_screen(Const::Scene::Sticker); }));
}

// Replaces the MARKER_INFO text written in OnTargetFound, this time from a MarkerInfo whose type
// has been set from its pairs. CONTENT_ID and META_DATA are not written on this path.
void CustomTrackableEventHandler::OnInstantiateVR(MarkerInfo info) {
  StoreText(Const::PREFS_KEY::MARKER_INFO, MarkerInfoToJson(info));
  start_routine(LoadSceneAction([this] { world().load_screen(Const::Scene::Description); }));
}

void CustomTrackableEventHandler::MoviePause() {
  if (!targetObject) return;
  if (auto* player = targetObject->get<CustomVideoPlayer>()) player->OnPause();
}

void CustomTrackableEventHandler::MovieResume() {
  if (!targetObject) return;
  if (auto* player = targetObject->get<CustomVideoPlayer>()) player->OnResume();
}

// Reaches the direct children of the placed object only, not the object itself or deeper levels.
// AudioPause and AudioResume are built on it, so a pause here means volume 0, not a stopped sound.
void CustomTrackableEventHandler::SetAudioVolume(float volume) {
  if (!targetObject) return;
  for (const auto& child : targetObject->children())
    if (auto* sound = child->get<engine::SoundEmitter>()) sound->set_volume(volume);
}

void CustomTrackableEventHandler::AudioPause() {
  SetAudioVolume(0);
}
void CustomTrackableEventHandler::AudioResume() {
  SetAudioVolume(1);
}

// Chooses between placing a bundle that is already listed and downloading it first.
void CustomTrackableEventHandler::ConnectAssetBundle(MarkerInfo info) {
  // A name the bundle store refuses is refused on every attempt: no download, no restarts.
  if (engine::Status s = AssetBundleManager::CheckBundleName(info.trackerName); !s) {
    engine::log_error("marker '", info.trackerName, "' shows nothing: ", s.error());
    // Cleared so that m_info does not mark this marker as handled; the next sighting goes through
    // the checks again.
    m_info.reset();
    return;
  }
  EnsureAssetBundleManager();
  auto names = AssetBundleManager::GetAllAssetBundleName();
  // A failed name query is treated like a missing bundle and leads to the download.
  if (names && std::find(names->begin(), names->end(), info.trackerName) != names->end()) {
    start_routine(CreateObjectOnMarker());
    return;
  }
  start_routine(FileSizeCheck(std::move(info)));
}

// The callback holds a Ref and tests it on every call, because a download can outlast this
// component.
std::function<void(float, std::int32_t, bool, std::optional<std::string>)>
CustomTrackableEventHandler::DownloadCallback() {
  engine::Ref<CustomTrackableEventHandler> self = *this;
  return
      [self](float progress, std::int32_t index, bool complete, std::optional<std::string> error) {
        if (CustomTrackableEventHandler* handler = self.get())
          handler->Downloading(progress, index, complete, std::move(error));
      };
}

// Checks no size: it waits a frame, raises the flag that blocks found and lost events, and starts
// the download. info is taken by value because the routine goes on after its caller has returned.
engine::Routine CustomTrackableEventHandler::FileSizeCheck(MarkerInfo info) {
  co_await engine::wait_next_frame();
  isBundleDownloading = true;
  AssetBundleManager::DownloadAssetBundle(info.trackerName, DownloadCallback());
}

// Receives progress, completion and failure through one callback. An error that is present but
// empty counts as no error.
void CustomTrackableEventHandler::Downloading(float progress, std::int32_t, bool isComplete,
                                              std::optional<std::string> error) {
  if (error && !error->empty()) {
    engine::log_warning("download failed (", *error, "); trying again in ", RESTART_DELAY, " s");
    // isBundleDownloading stays set during the wait, so the marker cannot start a second download
    // meanwhile.
    start_routine(waitTimer(RESTART_DELAY, [this] {
      if (!m_info) return;
      // Restarting for a marker that is gone would keep the screen deaf for ever.
      if (isBundleDownloading && !MarkerInView()) {
        engine::log_info("marker '", m_info->trackerName,
                         "' left the view; its download is given up");
        GiveUpDownload();
        return;
      }
      // The manager is marked as not started and started anew before the same bundle is requested
      // again. A further failure comes back through Downloading, so the attempts go on until one
      // succeeds or the marker has left the view.
      AssetBundleManager::Initialized(false);
      AssetBundleManager::Initialize(AssetBundleManager::AssetBundleDirectoryURL(), kBundleVersion);
      if (m_info) AssetBundleManager::DownloadAssetBundle(m_info->trackerName, DownloadCallback());
    }));
  }
  if (loadingUI) loadingUI->set_active(true);
  if (isComplete) {
    start_routine(CreateObjectOnMarker());
    if (loadingUI) loadingUI->set_active(false);
    return;
  }
  // Bar and text show the same fraction: 0.5 is passed on as the fill amount and reads "50%".
  if (progressBar) progressBar->set_fill_amount(progress);
  if (percent) percent->text = FormatPercent(progress);
}

// Undoes what OnTargetFound and FileSizeCheck set up: events count again, the marker is no longer
// held as handled, and recognition is switched back on.
void CustomTrackableEventHandler::GiveUpDownload() {
  isBundleDownloading = false;
  m_info.reset();
  if (loadingUI) loadingUI->set_active(false);
  if (mCloudImageTarget) mCloudImageTarget->Refresh();
}

// Reached from a listed bundle as well as a finished download. The flag is cleared first, since
// OnTargetLost at the end would otherwise return at once.
engine::Routine CustomTrackableEventHandler::CreateObjectOnMarker() {
  isBundleDownloading = false;
  // Worked out before the wait, during which m_info may change. Types that lead to another screen
  // are left out, so no late loss is replayed for them.
  const bool staysOnScreen =
      !m_info || m_info->type == MarkerInfo::TYPE::Model || m_info->type == MarkerInfo::TYPE::movie;
  co_await PlaceAndDispatch();
  // A lost event during the download was ignored: without this the content would play on
  // and recognition stay off until the marker happened to be found and lost again.
  if (staysOnScreen && !MarkerInView()) OnTargetLost();
}

// Places the content for models and movies, then starts what the type calls for. m_info is tested
// again after each wait, because other events can clear it in between.
engine::Routine CustomTrackableEventHandler::PlaceAndDispatch() {
  if (!m_info) co_return;
  const MarkerInfo::TYPE type = m_info->type;
  if (type == MarkerInfo::TYPE::Model || type == MarkerInfo::TYPE::movie) {
    co_await engine::wait_end_of_frame();
    if (!m_info) co_return;
    const std::string name = m_info->trackerName;
    // The marker's name serves as both the bundle name and the name of the asset inside it.
    auto model = AssetBundleManager::GetAsset<engine::Node>(name, name);
    if (!model) {
      engine::log_warning("bundle '", name, "' holds no model named '", name, "'");
      co_return;
    }
    if (!m_parent) {
      engine::log_error("no content parent to place '", name, "' under");
      co_return;
    }
    engine::Node& placed = world().instantiate(*model, m_parent.get());
    // OnInstantiateMovie searches the children of m_parent by this name.
    placed.set_name(name);
    // Neutral local values make the content follow m_parent exactly, whatever transform the
    // bundle's model was saved with.
    placed.set_local_position(engine::Vec3::zero());
    placed.set_local_rotation(engine::Quat::identity());
    placed.set_local_scale(engine::Vec3::one());
    // From here on pausing, resuming and volume changes act on this object.
    targetObject = placed;
  }
  co_await engine::wait_end_of_frame();
  if (!m_info) co_return;
  switch (m_info->type) {
    case MarkerInfo::TYPE::movie:
      OnInstantiateMovie(*m_info);
      break;
    case MarkerInfo::TYPE::sprite_movie:
      OnInstantiatePhotoframe(*m_info);
      break;
    case MarkerInfo::TYPE::panovideo:
      OnInstantiateVR(*m_info);
      break;
    case MarkerInfo::TYPE::image:
      OnInstantiateStciker(*m_info);
      break;
    // A model is complete once placed, and OnTargetFound sends web markers to OpenWebPage instead.
    case MarkerInfo::TYPE::Model:
    case MarkerInfo::TYPE::Web:
      break;
  }
}

// Delay and action are taken by value, so they are kept in the routine across the wait, when the
// caller's temporaries are gone.
engine::Routine CustomTrackableEventHandler::waitTimer(float delay, std::function<void()> action) {
  co_await engine::wait_seconds(delay);
  action();
}

// The same wait with the fixed LOAD_SCENE_DELAY, used by the three changes of screen.
engine::Routine CustomTrackableEventHandler::LoadSceneAction(std::function<void()> action) {
  co_await engine::wait_seconds(LOAD_SCENE_DELAY);
  action();
}

// The strings are the names the registry knows, so renaming a C++ member does not require changing
// them.
void register_dispatch_components() {
  engine::component_registry()
      .add<CustomTrackableEventHandler>("CustomTrackableEventHandler")
      .field("mTrackableBehaviour", &CustomTrackableEventHandler::mTrackableBehaviour)
      .field("mCloudImageTarget", &CustomTrackableEventHandler::mCloudImageTarget)
      .field("m_parent", &CustomTrackableEventHandler::m_parent)
      .field("loadingUI", &CustomTrackableEventHandler::loadingUI)
      .field("progressBar", &CustomTrackableEventHandler::progressBar)
      .field("percent", &CustomTrackableEventHandler::percent)
      .field("count", &CustomTrackableEventHandler::count)
      .method("OnTargetFound", &CustomTrackableEventHandler::OnTargetFound)
      .method("OnTargetLost", &CustomTrackableEventHandler::OnTargetLost)
      .method("MoviePause", &CustomTrackableEventHandler::MoviePause)
      .method("MovieResume", &CustomTrackableEventHandler::MovieResume)
      .method("AudioPause", &CustomTrackableEventHandler::AudioPause)
      .method("AudioResume", &CustomTrackableEventHandler::AudioResume);
}

}  // namespace qel
