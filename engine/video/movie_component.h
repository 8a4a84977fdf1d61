// MovieComponent: a movie on a scene object. It owns a MoviePlayer, opens its media when it
// wakes and is polled by the world's MovieService in the Poll phase of every frame (before
// Start and Update, so the frame's scripts see the picture and events of that frame's time).
// Its events go to an event list that layouts bind listeners to, and its current picture is
// a shared texture that the renderer draws on the surface object. Its sound track plays into
// the world's sound mixer in step with the picture, at the volume of the `sound_output`
// emitter when one is set (so muting that emitter mutes the movie) and at full volume
// otherwise; pausing the movie holds its sound.
//
//   {"type": "MovieComponent", "fields": {
//      "media": "movies/intro.mp4", "looping": false, "play_on_start": true,
//      "surface": "Model/Plane", "sound_output": "Model/Plane",
//      "events": [{"target": "Model", "component": "CustomVideoPlayer",
//                  "method": "OnVideoEvent"}]}}
//
// A disabled or inactive movie is not polled: its clock and events hold until it runs again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/sound_emitter.h"
#include "engine/audio/sound_mixer.h"
#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/field_codec.h"
#include "engine/core/world.h"
#include "engine/image/image.h"
#include "engine/video/movie_player.h"

namespace engine {

// A movie held by a bundle, found by name through a layout's AssetSource under
// typeid(MovieAsset); the source hands out a std::shared_ptr<const MovieAsset>.
struct MovieAsset {
  std::string name;                 // for log lines
  std::vector<std::uint8_t> bytes;  // the movie file in memory, or empty to read `path`
  std::string path;
};

// Lets bundles load their movie entries as MovieAsset (extracted to a file that lives as long
// as the asset). register_video_components() calls it.
void register_movie_decoder();

// The media setting of a movie. In a layout it is a text: with an AssetSource (a bundle's
// templates) the name of a movie asset, which must exist; without one (screen files) a file
// path, which is only opened when the movie wakes, so a missing or broken file arrives as an
// Error event (LoadFailed) like any other media failure. null or "" means no media.
struct MovieMedia {
  std::string name;                         // the path, or the asset's name
  std::shared_ptr<const MovieAsset> asset;  // set for bundle media

  bool empty() const { return name.empty() && !asset; }
};

template <>
struct FieldCodec<MovieMedia> {
  static Status read(const Json& j, MovieMedia& out, LoadContext& ctx);
  static void remap(MovieMedia&, const RemapTable&) {}
};

class MovieComponent : public Component {
 public:
  // Listeners receive the reporting component, the event and its error code (None but for
  // MovieEvent::Error).
  using Events = EventList<MovieComponent*, MovieEvent, MovieError>;

  MovieComponent();
  ~MovieComponent() override;

  void Awake() override;
  void OnDestroy() override;

  // --- settings (the registered fields). Changing the media of an awake movie reopens it.
  const MovieMedia& media() const { return media_; }
  void set_media(MovieMedia media);
  void set_media_file(const std::string& path);
  void set_media_memory(std::vector<std::uint8_t> bytes, std::string name);
  bool looping() const { return looping_; }
  void set_looping(bool on);
  // Read when the movie becomes ready to play.
  bool play_on_start() const { return play_on_start_; }
  void set_play_on_start(bool on);
  // Events and pictures that depend only on the frame clock (sessions, tests); the world's
  // MovieService can switch it on for every movie.
  bool lockstep() const { return lockstep_; }
  void set_lockstep(bool on) { lockstep_ = on; }
  // The object whose renderer shows the picture; none when unset.
  const Ref<Node>& surface() const { return surface_; }
  void set_surface(Ref<Node> surface) { surface_ = std::move(surface); }
  // The emitter whose volume the sound track plays at; none: full volume.
  const Ref<SoundEmitter>& sound_output() const { return sound_output_; }
  void set_sound_output(Ref<SoundEmitter> emitter) { sound_output_ = std::move(emitter); }

  Events events;
  // Adds a runtime listener to `events` and tells it at once what it missed: the error of a
  // movie that already failed, or ReadyToPlay for one prepared but not started. For code that
  // starts listening after the movie may have opened (in lockstep it opens in the poll of the
  // frame it is placed, before the listener's Start). The id is for events.remove_listener.
  int listen(Events::Listener listener);
  // The same moments for listeners that only want the movie: playback began (every change
  // from not playing to playing), and the end of a pass was reached (looping or not). Each
  // is raised right after `events` hears of it.
  using Moment = EventList<MovieComponent*>;
  Moment started;
  Moment loop_point_reached;

  // --- control. Requests made before the movie is ready are kept (see MoviePlayer::play).
  void play();
  void pause();
  void seek_ms(double ms);

  // --- state
  bool is_playing() const { return player_.is_playing(); }
  bool is_prepared() const { return player_.is_prepared(); }
  bool is_finished() const { return player_.is_finished(); }
  MovieError error() const { return player_.error(); }
  double time_ms() const { return player_.time_ms(); }
  double duration_ms() const { return player_.duration_ms(); }
  int width() const { return player_.width(); }
  int height() const { return player_.height(); }
  std::int64_t frame_index() const { return player_.frame_index(); }
  std::int64_t frame_count() const { return player_.frame_count(); }
  bool has_sound() const { return player_.has_sound(); }
  // The mixer's source of the sound track (made on waking), for probes and tests.
  const SoundSource* sound_source() const { return sound_source_.get(); }

  // The current picture, shared so that a renderer may keep it past the next frame; nullptr
  // until the first picture. The same pointer comes back until texture_version() changes.
  std::shared_ptr<const Image> texture() const;
  std::uint64_t texture_version() const { return player_.frame_version(); }

  const MoviePlayer& player() const { return player_; }

 private:
  friend class MovieService;
  friend void register_video_components();

  void open_media();
  void poll(double elapsed_seconds, bool lockstep_everywhere);
  void on_player_event(MovieEvent event, MovieError error);
  void feed_sound();

  MovieMedia media_;
  bool looping_ = false;
  bool play_on_start_ = true;
  bool lockstep_ = false;
  Ref<Node> surface_;
  Ref<SoundEmitter> sound_output_;

  MoviePlayer player_;
  std::unique_ptr<SoundSource> sound_source_;  // in the world's mixer, made on waking
  std::shared_ptr<SoundStream> sound_stream_;
  std::vector<float> sound_buffer_;
  bool registered_ = false;  // with the world's MovieService
};

// Polls the movies of one world in its Poll phase and reports their events to the trace.
class MovieService : public WorldService {
 public:
  explicit MovieService(World& world);
  ~MovieService() override;

  // Every movie of this world in lockstep, whatever its own setting (fixed-step sessions).
  void set_lockstep_everywhere(bool on) { lockstep_everywhere_ = on; }
  bool lockstep_everywhere() const { return lockstep_everywhere_; }

  // Every event of every movie of the world, before the movie's own listeners.
  MovieComponent::Events movie_events;

  std::size_t movie_count() const { return movies_.size(); }
  // The world's movies in the order they woke.
  const std::vector<Ref<MovieComponent>>& movies() const { return movies_; }

 private:
  friend class MovieComponent;
  void add(MovieComponent& movie);
  void remove(MovieComponent& movie);
  void poll_all();

  World& world_;
  Connection hook_;
  bool lockstep_everywhere_ = false;
  std::vector<Ref<MovieComponent>> movies_;
};

// Registers MovieComponent ("MovieComponent") with its fields media, looping, play_on_start,
// lockstep, surface, sound_output, events, started and loop_point_reached, and its methods
// play and pause.
void register_video_components();

}  // namespace engine
