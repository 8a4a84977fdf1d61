/*
 * Connects a movie player to a scene object, its world's sound mixer and its listeners. On waking,
 * a component sets up its sound source, joins the world's service and opens its media. Each frame
 * the service polls the movies that are active, and a poll advances the player and then moves
 * decoded sound into a stream. Player events come back through one handler, which adjusts the
 * sound before it tells the service's listeners and then the component's own.
 */
#include "engine/video/movie_component.h"

#include <algorithm>
#include <typeindex>

#include "engine/core/builtin_codecs.h"
#include "engine/core/log.h"
#include "engine/core/node.h"

namespace engine {

// `out` is reset first, so null, an empty text or an error leaves no earlier media behind.
Status FieldCodec<MovieMedia>::read(const Json& j, MovieMedia& out, LoadContext& ctx) {
  out = MovieMedia();
  if (j.is_null()) return {};
  if (!j.is_string()) return ctx.error("expected a movie file or media name, or null");
  std::string name = j.get<std::string>();
  if (name.empty()) return {};
  if (ctx.assets) {
    // A bundle names its own media only: a name it does not hold is never taken as a path.
    auto found = ctx.assets->find_asset(name, std::type_index(typeid(MovieAsset)));
    if (!found) return ctx.error("no movie named '" + name + "' in " + ctx.source);
    // The cast checks nothing at run time; it relies on the lookup above having asked for
    // typeid(MovieAsset).
    out.asset = std::static_pointer_cast<const MovieAsset>(found);
  }
  out.name = std::move(name);
  return {};
}

MovieComponent::MovieComponent() {
  player_.set_event_handler(
      [this](MoviePlayer&, MovieEvent event, MovieError error) { on_player_event(event, error); });
}

MovieComponent::~MovieComponent() = default;

// The source and the player's sound rate are in place before open_media(), since the events of the
// opened movie use them.
void MovieComponent::Awake() {
  SoundMixer& mixer = world().service<SoundService>().mixer();
  sound_source_ = std::make_unique<SoundSource>(mixer, node().path());
  player_.set_sound_rate(mixer.sample_rate());
  world().service<MovieService>().add(*this);
  registered_ = true;
  // Layout fields are written straight into the members, past the setters, so the player has to be
  // given both values here.
  player_.set_looping(looping_);
  player_.set_play_on_start(play_on_start_);
  if (media_.empty()) {
    log_debug("movie '", node().path(), "' has no media");
    return;
  }
  open_media();
}

// The player closes before the sound source goes, so a Closing event raised by close() still finds
// a source to stop. With registered_ false, a later set_media() stores the media without opening
// it.
void MovieComponent::OnDestroy() {
  if (registered_)
    if (MovieService* service = world().find_service<MovieService>()) service->remove(*this);
  registered_ = false;
  player_.close();
  sound_source_.reset();
  sound_stream_.reset();
}

// Without an asset the name is the path. With one, its bytes win over its path: bytes and path
// both set opens from memory, and the path is used when the bytes are empty.
void MovieComponent::open_media() {
  if (media_.empty()) {
    player_.close();
    return;
  }
  if (!media_.asset) {
    player_.open_file(media_.name);
  } else if (media_.asset->bytes.empty() && !media_.asset->path.empty()) {
    player_.open_file(media_.asset->path);
  } else {
    // Copied: the asset stays shared by every copy of the template that plays it.
    player_.open_memory(media_.asset->bytes,
                        media_.asset->name.empty() ? media_.name : media_.asset->name);
  }
}

void MovieComponent::set_media(MovieMedia media) {
  media_ = std::move(media);
  // Before waking the media is just stored, and Awake() opens it.
  if (registered_) open_media();
}

void MovieComponent::set_media_file(const std::string& path) {
  set_media(MovieMedia{path, nullptr});
}

void MovieComponent::set_media_memory(std::vector<std::uint8_t> bytes, std::string name) {
  auto asset = std::make_shared<MovieAsset>();
  // Copied, because `name` is moved into the MovieMedia below.
  asset->name = name;
  asset->bytes = std::move(bytes);
  set_media(MovieMedia{std::move(name), std::move(asset)});
}

void MovieComponent::set_looping(bool on) {
  looping_ = on;
  player_.set_looping(on);
}

void MovieComponent::set_play_on_start(bool on) {
  play_on_start_ = on;
  player_.set_play_on_start(on);
}

// Calls the new listener directly instead of invoking `events`, so those already listening hear
// nothing twice. The call happens before the id is returned, so the listener cannot use the id
// during it. A movie that is playing or finished without an error brings no call.
int MovieComponent::listen(Events::Listener listener) {
  const int id = events.add_listener(listener);
  if (error() != MovieError::None)
    listener(this, MovieEvent::Error, error());
  else if (is_prepared() && !is_playing() && !is_finished())
    listener(this, MovieEvent::ReadyToPlay, MovieError::None);
  return id;
}

void MovieComponent::play() {
  player_.play();
}

void MovieComponent::pause() {
  player_.pause();
}

void MovieComponent::seek_ms(double ms) {
  player_.seek_ms(ms);
}

std::shared_ptr<const Image> MovieComponent::texture() const {
  return player_.shared_frame();
}

void MovieComponent::poll(double elapsed_seconds, bool lockstep_everywhere) {
  // Set again on every poll, so a change to either switch takes effect at the next one.
  player_.set_lockstep(lockstep_ || lockstep_everywhere);
  player_.poll(elapsed_seconds);
  // Comes after the player's poll, so a stream made or cleared by an event of that poll is already
  // in its new state.
  feed_sound();
}

void MovieComponent::feed_sound() {
  if (!sound_source_ || !sound_stream_) return;
  player_.take_sound(sound_buffer_);
  // Samples are interleaved stereo and push() takes frames: 960 floats are 480 frames.
  if (!sound_buffer_.empty()) sound_stream_->push(sound_buffer_.data(), sound_buffer_.size() / 2);
  sound_buffer_.clear();
  // Read on every poll, so the sound follows a change of the emitter's volume.
  sound_source_->set_volume(sound_output_ ? sound_output_->volume() : 1.0f);
}

// The stream is made at MetadataReady and handed to the source at Started. A movie without sound
// gets no stream, which turns feed_sound() and the stream branches here into no-ops. The outer
// test covers events outside the span from Awake() to OnDestroy(), when there is no source.
void MovieComponent::on_player_event(MovieEvent event, MovieError error) {
  if (sound_source_) {
    if (event == MovieEvent::MetadataReady && player_.has_sound()) {
      // Named as the layout names the media: a bundle's movie may be read from a cache file.
      sound_stream_ =
          std::make_shared<SoundStream>(media_.name.empty() ? player_.source_name() : media_.name);
    } else if (event == MovieEvent::Started && sound_stream_) {
      sound_source_->set_name(node().path());  // the trace names the object as placed now
      sound_source_->play_stream(sound_stream_);
    } else if (event == MovieEvent::StartedSeeking && sound_stream_) {
      sound_stream_->clear();  // what was waiting belongs before the jump
    } else if (event == MovieEvent::Closing || event == MovieEvent::Error) {
      sound_source_->stop();
      sound_stream_.reset();
    }
  }
  // The trace hears of the event before listeners react to it (a finished movie may load
  // another screen).
  if (in_world())
    if (MovieService* service = world().find_service<MovieService>())
      service->movie_events.invoke(this, event, error);
  events.invoke(this, event, error);
  if (event == MovieEvent::Started) started.invoke(this);
  if (event == MovieEvent::LoopPointReached) loop_point_reached.invoke(this);
}

MovieService::MovieService(World& world) : world_(world) {
  hook_ = world_.add_frame_hook(FramePhase::Poll, [this] { poll_all(); });
}

MovieService::~MovieService() = default;

// Adding a movie twice keeps one entry, so it is not polled twice in a frame.
void MovieService::add(MovieComponent& movie) {
  for (const auto& m : movies_)
    if (m.get() == &movie) return;
  movies_.emplace_back(&movie);
}

void MovieService::remove(MovieComponent& movie) {
  std::erase_if(movies_, [&](const Ref<MovieComponent>& m) { return m.identity() == &movie; });
}

void MovieService::poll_all() {
  // Listeners may wake new movies or destroy old ones: poll the movies present now.
  const std::vector<Ref<MovieComponent>> movies = movies_;
  // Walking the copy keeps the loop valid while add() and remove() change movies_. A movie added
  // meanwhile waits for the next frame, and one destroyed meanwhile is skipped by the null test.
  for (const auto& ref : movies) {
    MovieComponent* movie = ref.get();
    if (movie && movie->active_and_enabled())
      movie->poll(world_.delta_time(), lockstep_everywhere_);
  }
  // Clears out entries whose movie is gone but was not taken out by remove().
  std::erase_if(movies_, [](const Ref<MovieComponent>& m) { return !m; });
}

// The texts are the keys layouts use, so renaming one breaks the layouts that hold it. A new field
// that the player also keeps must be passed on to it, as Awake() and poll() do.
void register_video_components() {
  register_movie_decoder();
  component_registry()
      .add<MovieComponent>("MovieComponent")
      .field("media", &MovieComponent::media_)
      .field("looping", &MovieComponent::looping_)
      .field("play_on_start", &MovieComponent::play_on_start_)
      .field("lockstep", &MovieComponent::lockstep_)
      .field("surface", &MovieComponent::surface_)
      .field("sound_output", &MovieComponent::sound_output_)
      .field("events", &MovieComponent::events)
      .field("started", &MovieComponent::started)
      .field("loop_point_reached", &MovieComponent::loop_point_reached)
      .method("play", &MovieComponent::play)
      .method("pause", &MovieComponent::pause);
}

}  // namespace engine
