// Session parts the demo's walk relies on, open to every script: the trace of movie events
// (video.event) and sound starts (audio.play), what probes read from movies and sounds, the
// "watch" setting (object.added / object.removed as children come and go under an object,
// e.g. the model placed on the marker) and the "load_screen" step (the user leaves a screen
// and comes back).
#include <string>
#include <vector>

#include "engine/audio/sound_emitter.h"
#include "engine/core/log.h"
#include "engine/video/movie_component.h"
#include "tools/qel/runner/probe.h"
#include "tools/qel/runner/session.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

using engine::Error;
using engine::Status;

void observe_media(Session& s) {
  Trace& trace = s.trace();
  auto& movies = s.world().service<engine::MovieService>();
  // Sessions run on a fixed step: a movie's clock, pictures and events follow the frames,
  // whatever the decoder's speed, as web requests do.
  movies.set_lockstep_everywhere(true);
  movies.movie_events.add_listener(
      [&trace](engine::MovieComponent* movie, engine::MovieEvent event, engine::MovieError error) {
        TraceMembers m = {{"path", movie ? movie->node().path() : std::string()},
                          {"type", engine::movie_event_name(event)},
                          {"error", engine::movie_error_name(error)},
                          {"code", static_cast<int>(error)}};
        if (movie) m["timeMs"] = movie->time_ms();
        trace.write("video.event", m);
      });
  s.world().service<engine::SoundService>().played.add_listener(
      [&trace](const std::string& source, const engine::SoundClip& clip) {
        trace.write("audio.play", {{"path", source}, {"clip", clip.name}});
      });
}

const SessionHookRegistrar kMediaTrace{observe_media};

const ProbeRegistrar kMediaProbe{[](const engine::Component& c, TraceMembers& probe) {
  if (const auto* movie = dynamic_cast<const engine::MovieComponent*>(&c)) {
    probe["movie"] = {{"playing", movie->is_playing()},
                      {"prepared", movie->is_prepared()},
                      {"timeMs", movie->time_ms()},
                      {"error", engine::movie_error_name(movie->error())}};
  }
  if (const auto* sound = dynamic_cast<const engine::SoundEmitter*>(&c)) {
    probe["sound"] = {{"playing", sound->is_playing()},
                      {"volume", tidy(sound->volume())},
                      {"clip", sound->clip().name}};
  }
}};

// The children of one watched object as the previous frame left them.
struct Watched {
  std::string path;
  std::vector<engine::Ref<engine::Node>> children;
  std::vector<std::string> paths;  // of `children`, kept for the removal lines
};

void compare_children(Watched& w, engine::World& world, Trace& trace) {
  std::vector<engine::Ref<engine::Node>> now;
  std::vector<std::string> now_paths;
  if (engine::Node* parent = world.find(w.path)) {
    for (const auto& child : parent->children()) {
      if (child->pending_destroy()) continue;
      now.emplace_back(*child);
      now_paths.push_back(child->path());
    }
  }
  auto contains = [](const std::vector<engine::Ref<engine::Node>>& list, const engine::Node* n) {
    for (const auto& r : list)
      if (r.get() == n) return true;
    return false;
  };
  for (std::size_t i = 0; i < w.children.size(); ++i)
    if (!w.children[i] || !contains(now, w.children[i].get()))
      trace.write("object.removed", {{"path", w.paths[i]}, {"parent", w.path}});
  for (std::size_t i = 0; i < now.size(); ++i)
    if (!contains(w.children, now[i].get()))
      trace.write("object.added", {{"path", now_paths[i]}, {"parent", w.path}});
  w.children = std::move(now);
  w.paths = std::move(now_paths);
}

const SettingRegistrar kWatch{{
    .name = "watch",
    .type = FieldType::Array,
    .order = 60,
    .check = [](Session&, const Json& v) -> Status {
      for (const auto& path : v)
        if (!path.is_string() || path.get<std::string>().empty())
          return Error{"must list object paths (non-empty texts)"};
      return {};
    },
    .apply = [](Session& s, const Json& v) -> Status {
      auto watched = std::make_shared<std::vector<Watched>>();
      for (const auto& path : v) watched->push_back({path.get<std::string>(), {}, {}});
      // A poll hook added after the session's own: the lines carry the clock of the frame
      // that first sees the change, which the previous frame made.
      engine::World& world = s.world();
      Trace& trace = s.trace();
      world
          .add_frame_hook(engine::FramePhase::Poll,
                          [watched, &world, &trace] {
                            for (Watched& w : *watched) compare_children(w, world, trace);
                          })
          .release();
      return {};
    },
}};

const StepRegistrar kLoadScreen{{
    .name = "load_screen",
    .fields = {{"name", FieldType::Text, true}},
    .check = [](Session&, const ScriptStep& step) -> Status {
      if (step.spec["name"].get<std::string>().empty()) return Error{"'name' is empty"};
      return {};
    },
    .run = [](Session& s, const ScriptStep& step) -> Status {
      std::string name = step.spec["name"].get<std::string>();
      if (!s.world().has_screen(name)) return Error{"there is no screen '" + name + "'"};
      engine::log_info(step.where(), ": the screen '", name, "' is asked for");
      s.world().load_screen(std::move(name));
      return {};
    },
}};

}  // namespace
}  // namespace qel::runner
