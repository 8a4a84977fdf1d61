// Component types of the content part and of the media bundles carry. Trace lines of the
// content part: finished web requests (http.request), the calls a bundle
// download makes to its caller (download.callback) and the bundle cache (bundle.cache).
#include <vector>

#include "content/AssetBundleManager.h"
#include "content/register_content_components.h"
#include "engine/audio/sound_emitter.h"
#include "engine/bundles/bundle_cache.h"
#include "engine/net/request_service.h"
#include "engine/video/movie_component.h"
#include "tools/qel/runner/downloads.h"
#include "tools/qel/runner/session.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

// Who else hears of the session's downloads (the demo's progress lines).
class ContentTraceLink : public engine::WorldService {
 public:
  explicit ContentTraceLink(engine::World&) {}
  std::vector<DownloadListener> listeners;
};

void observe_content(Session& s) {
  Trace& trace = s.trace();
  ContentTraceLink* link = &s.world().service<ContentTraceLink>();
  // Sessions run on a fixed step: requests finish in the same frames on every run. A session
  // on a slow link wants the opposite: downloads that take real time (link_settings.cpp).
  if (!s.script().settings.contains("link_speed"))
    s.world().service<engine::RequestService>().set_lockstep(true);
  s.world()
      .service<engine::RequestService>()
      .add_observer([&trace](const engine::WebRequest& r) {
        TraceMembers m = {{"url", r.url()}, {"status", r.status()}};
        m["error"] = r.error() ? TraceMembers(*r.error()) : TraceMembers(nullptr);
        m["bytes"] = r.bytes_received();
        trace.write("http.request", m);
      })
      .release();
  AssetBundleManager::set_download_observer(s.context(), [&trace, link](
                                                             float progress, std::int32_t fileIndex,
                                                             bool isComplete,
                                                             std::optional<std::string> error) {
    TraceMembers m = {{"progress", progress}, {"fileIndex", fileIndex}, {"isComplete", isComplete}};
    m["error"] = error ? TraceMembers(*error) : TraceMembers(nullptr);
    trace.write("download.callback", m);
    for (const DownloadListener& listener : link->listeners) listener(progress, isComplete);
  });
  engine::bundle_cache(s.context()).set_observer([&trace](const engine::BundleCacheEvent& e) {
    trace.write("bundle.cache",
                {{"name", e.name}, {"action", engine::bundle_cache_action_name(e.action)}});
  });
}

const ComponentRegistrar kContent{qel::register_content_components};
// Downloaded content carries sounds and movies; registering twice is harmless.
const ComponentRegistrar kSound{engine::register_audio_components};
const ComponentRegistrar kMovie{engine::register_video_components};
const SessionHookRegistrar kContentTrace{observe_content};

}  // namespace

void listen_to_downloads(Session& s, DownloadListener listener) {
  s.world().service<ContentTraceLink>().listeners.push_back(std::move(listener));
}
}  // namespace qel::runner
