/*
 * Connects scene objects to a world's mixer. SoundService owns the mixer, advances it from a Poll
 * hook and passes each clip start on to played. An emitter keeps its settings until Awake creates
 * its SoundSource and copies them there; after that the controls and the clip, volume and loop
 * setters act on that source. held_by_disable_ marks a pause made by OnDisable, so that OnEnable
 * undoes that one and not a pause asked for by a caller.
 */
#include "engine/audio/sound_emitter.h"

#include "engine/audio/sound_board.h"

#include <algorithm>
#include <cmath>
#include <typeindex>

#include "engine/core/builtin_codecs.h"
#include "engine/core/log.h"
#include "engine/core/node.h"

namespace engine {

Status FieldCodec<SoundClipSetting>::read(const Json& j, SoundClipSetting& out, LoadContext& ctx) {
  out = SoundClipSetting();
  if (j.is_null()) return {};
  if (!j.is_string()) return ctx.error("expected a sound file or clip name, or null");
  std::string name = j.get<std::string>();
  if (name.empty()) return {};
  if (ctx.assets) {
    // A bundle names its own clips only: a name it does not hold is never taken as a path.
    auto found = ctx.assets->find_asset(name, std::type_index(typeid(SoundClip)));
    if (!found) return ctx.error("no sound clip named '" + name + "' in " + ctx.source);
    // The cast relies on the lookup having asked for typeid(SoundClip).
    out.clip = std::static_pointer_cast<const SoundClip>(found);
  } else {
    auto loaded = load_sound_clip(name);
    if (!loaded) return ctx.error(loaded.error());
    out.clip = std::move(loaded.value());
  }
  out.name = std::move(name);
  return {};
}

SoundService::SoundService(World& world) : world_(world), mixer_(std::make_unique<SoundMixer>()) {
  watch_mixer();
  // The hook reads mixer_ on every call, so it follows the replacement made by use_output.
  hook_ = world_.add_frame_hook(FramePhase::Poll, [this] { mixer_->advance(world_.delta_time()); });
}

SoundService::~SoundService() = default;

void SoundService::play_platform_sound(SoundClipRef clip) {
  if (!clip) return;
  // This source counts as joined to the mixer, so use_output refuses once a platform sound has
  // played.
  if (!platform_) platform_ = std::make_unique<SoundSource>(*mixer_, "platform");
  platform_->play_overlapping(std::move(clip));
}

void SoundService::watch_mixer() {
  mixer_->set_play_observer([this](const SoundSource& source, const SoundClip& clip) {
    played.invoke(source.name(), clip);
  });
}

Status SoundService::use_output(std::unique_ptr<SoundOutput> output) {
  if (const std::size_t sources = mixer_->source_count(); sources > 0)
    return Error{"sound output not changed: " + std::to_string(sources) +
                 " sound source(s) already play into the current one"};
  mixer_ = std::make_unique<SoundMixer>(std::move(output));
  // The observer lives in the mixer, so the new one has to be given it again. Group volumes live
  // there too: the new mixer starts with every group at 1.
  watch_mixer();
  return {};
}

SoundEmitter::SoundEmitter() = default;
SoundEmitter::~SoundEmitter() = default;

void SoundEmitter::Awake() {
  SoundService& service = world().service<SoundService>();
  source_ = std::make_unique<SoundSource>(service.mixer(), node().path());
  set_volume(volume_);  // layouts write the field unclamped
  source_->set_looping(loop_);
  source_->set_group(group_);
  source_->set_clip(clip_.clip);
}

void SoundEmitter::Start() {
  if (play_on_start_) play();
}

void SoundEmitter::OnDestroy() {
  // Destroying the source takes it out of the mixer; later control calls find none and only log.
  source_.reset();
}

void SoundEmitter::OnDisable() {
  // A sound that is already paused is not marked, so OnEnable leaves it paused.
  if (source_ && source_->is_playing()) {
    source_->pause();
    held_by_disable_ = true;
  }
}

void SoundEmitter::OnEnable() {
  if (held_by_disable_ && source_) source_->resume();
  held_by_disable_ = false;
}

// Gives the control methods their source or, before Awake and after OnDestroy, null with a warning
// that names the action.
SoundSource* SoundEmitter::source(const char* action) {
  if (!source_) log_warning("sound emitter: ", action, " before it lives in a world; ignored");
  return source_.get();
}

void SoundEmitter::set_clip(SoundClipRef clip) {
  clip_.name = clip ? clip->name : std::string();
  clip_.clip = std::move(clip);
  // The new clip is not playing yet, so there is nothing left for OnEnable to resume.
  held_by_disable_ = false;
  if (source_) source_->set_clip(clip_.clip);
}

void SoundEmitter::set_volume(float volume) {
  volume_ = std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 0.0f;
  if (source_) source_->set_volume(volume_);
}

void SoundEmitter::set_loop(bool on) {
  loop_ = on;
  if (source_) source_->set_looping(on);
}

void SoundEmitter::play() {
  SoundSource* s = source("play");
  if (!s) return;
  // Without this check SoundSource::play would mention the missing clip only at debug level.
  if (!clip_.clip) {
    log_warning("sound emitter '", node().path(), "': play without a clip");
    return;
  }
  held_by_disable_ = false;
  s->set_name(node().path());  // the trace names the object as it is placed now
  s->play();
}

void SoundEmitter::stop() {
  // Clearing the mark makes a stop on a disabled object final: OnEnable will not resume it.
  held_by_disable_ = false;
  if (SoundSource* s = source("stop")) s->stop();
}

void SoundEmitter::pause() {
  held_by_disable_ = false;
  if (SoundSource* s = source("pause")) s->pause();
}

void SoundEmitter::resume() {
  if (SoundSource* s = source("resume")) s->resume();
}

void SoundEmitter::play_overlapping(SoundClipRef clip, float scale) {
  SoundSource* s = source("play_overlapping");
  if (!s || !clip) return;
  s->set_name(node().path());
  s->play_overlapping(std::move(clip), scale);
}

void register_audio_components() {
  register_sound_clip_decoder();
  register_sound_board_components();
  // Layout values go straight into these members, past the setters; Awake hands them on to the
  // source.
  component_registry()
      .add<SoundEmitter>("SoundEmitter")
      .field("clip", &SoundEmitter::clip_)
      .field("volume", &SoundEmitter::volume_)
      .field("loop", &SoundEmitter::loop_)
      .field("play_on_start", &SoundEmitter::play_on_start_)
      .field("group", &SoundEmitter::group_)
      .method("play", &SoundEmitter::play)
      .method("stop", &SoundEmitter::stop)
      .method("pause", &SoundEmitter::pause)
      .method("resume", &SoundEmitter::resume);
}

}  // namespace engine
