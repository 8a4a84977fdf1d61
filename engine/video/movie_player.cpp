/*
 * Plays one movie at a time by keeping a clock in seconds and asking a decoder for the picture and
 * sound that belong to it. Opening a movie creates the decoder, and each poll() then checks the
 * opening steps, moves the clock, collects sound and publishes the due picture, in that order.
 * Every seek, replay or loop raises a pass number that goes with the requests to the decoder, so
 * results from before the jump are not mixed in. Events are queued as state changes and reach the
 * handler at two points in poll(), so a handler sees state that may already have moved on.
 */
#include "engine/video/movie_player.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/video/detail/movie_decoder.h"

namespace engine {
namespace {

// Absorbs rounding in a clock summed from many steps: ten steps of 0.1 add up to slightly less
// than 1.0, yet must count as reaching an end at 1.0.
constexpr double kTimeSlack = 1e-6;

}  // namespace

std::string_view movie_event_name(MovieEvent event) {
  switch (event) {
    case MovieEvent::MetadataReady:
      return "MetadataReady";
    case MovieEvent::ReadyToPlay:
      return "ReadyToPlay";
    case MovieEvent::Started:
      return "Started";
    case MovieEvent::FirstFrameReady:
      return "FirstFrameReady";
    case MovieEvent::FinishedPlaying:
      return "FinishedPlaying";
    case MovieEvent::LoopPointReached:
      return "LoopPointReached";
    case MovieEvent::StartedSeeking:
      return "StartedSeeking";
    case MovieEvent::FinishedSeeking:
      return "FinishedSeeking";
    case MovieEvent::Stalled:
      return "Stalled";
    case MovieEvent::Unstalled:
      return "Unstalled";
    case MovieEvent::Closing:
      return "Closing";
    case MovieEvent::Error:
      return "Error";
  }
  return "Unknown";
}

std::string_view movie_error_name(MovieError error) {
  switch (error) {
    case MovieError::None:
      return "None";
    case MovieError::LoadFailed:
      return "LoadFailed";
    case MovieError::DecodeFailed:
      return "DecodeFailed";
  }
  return "Unknown";
}

const Image MoviePlayer::no_frame_;

// Defined here because destroying the unique_ptr needs the complete MovieDecoder, which the header
// only declares.
MoviePlayer::MoviePlayer() = default;
MoviePlayer::~MoviePlayer() = default;

void MoviePlayer::open_file(const std::string& path) {
  detail::MovieSource source;
  source.path = path;
  source.name = path;
  source.sound_rate = sound_rate_;
  start_open(std::move(source));
}

void MoviePlayer::open_memory(std::vector<std::uint8_t> bytes, std::string name) {
  detail::MovieSource source;
  source.bytes = std::move(bytes);
  source.in_memory = true;
  source.sound_rate = sound_rate_;
  source.name = name.empty() ? "in-memory movie" : std::move(name);
  start_open(std::move(source));
}

void MoviePlayer::start_open(detail::MovieSource source) {
  // A play request made before any movie was given carries over to this one.
  const bool play_requested = play_requested_;
  // With a movie open this clears play_requested_, hence the copy around it. It also queues
  // Closing ahead of the new movie's events.
  close();
  play_requested_ = play_requested;
  // Must be read before the move below empties the source.
  source_name_ = source.name;
  decoder_ = std::make_unique<detail::MovieDecoder>(std::move(source));
}

void MoviePlayer::close() {
  if (!decoder_) return;
  decoder_.reset();
  reset_state();
  emit(MovieEvent::Closing);
}

// Settings, the handler, queued events and frame_version_ survive. The version grows if a picture
// was held, so a renderer notices that it is gone.
void MoviePlayer::reset_state() {
  metadata_ = prepared_ = playing_ = finished_ = false;
  play_requested_ = false;
  seek_requested_.reset();
  seeking_ = stalled_ = first_frame_shown_ = false;
  error_ = MovieError::None;
  error_text_.clear();
  clock_ = duration_ = frame_rate_ = frame_duration_ = 0.0;
  width_ = height_ = 0;
  frame_count_ = 0;
  has_sound_ = false;
  sound_pos_ = 0;
  sound_.clear();
  pass_ = 0;
  pass_shown_ = false;
  if (frame_) ++frame_version_;
  frame_.reset();
  frame_index_ = -1;
  frame_time_ = 0.0;
}

void MoviePlayer::emit(MovieEvent event, MovieError error) {
  events_.push_back({event, error});
}

void MoviePlayer::deliver_events() {
  if (delivering_) return;  // a handler that polls again: the outer loop delivers the rest
  delivering_ = true;
  // Handlers may queue further events (play() from ReadyToPlay queues Started); they are
  // delivered in this same loop, after the ones already waiting.
  for (std::size_t i = 0; i < events_.size(); ++i) {
    // A copy, since a handler that queues an event can reallocate events_ under a reference.
    const Pending pending = events_[i];
    if (handler_) {
      const EventHandler handler = handler_;  // survives a handler that replaces itself
      handler(*this, pending.event, pending.error);
    }
  }
  events_.clear();
  delivering_ = false;
}

void MoviePlayer::fail(MovieError error, std::string text) {
  error_ = error;
  error_text_ = std::move(text);
  playing_ = false;
  play_requested_ = false;
  log_warning("movie: ", error_text_, " (", movie_error_name(error), ")");
  emit(MovieEvent::Error, error);
}

void MoviePlayer::play() {
  if (error_ != MovieError::None) return;
  if (!prepared_) {
    play_requested_ = true;
    return;
  }
  if (playing_) return;
  // seek_ms() clears finished_, so play() after seeking back from the end resumes at the target,
  // not at zero.
  if (finished_) {
    finished_ = false;
    clock_ = 0.0;
    restart_decoding_at(0.0);
  }
  playing_ = true;
  emit(MovieEvent::Started);
}

void MoviePlayer::pause() {
  play_requested_ = false;
  playing_ = false;
}

void MoviePlayer::seek_ms(double ms) {
  if (!decoder_ || error_ != MovieError::None) return;
  double target = std::isfinite(ms) ? std::max(ms / 1000.0, 0.0) : 0.0;
  if (!metadata_) {
    seek_requested_ = target;
    return;
  }
  // A duration of 0 gives no upper limit; otherwise seeking to 12000 ms in a 10 s movie lands on
  // 10.0.
  if (duration_ > 0) target = std::min(target, duration_);
  clock_ = target;
  finished_ = false;
  restart_decoding_at(target);
  seeking_ = true;
  emit(MovieEvent::StartedSeeking);
}

// Clearing pass_shown_ holds a free-running clock until the new pass has a picture. The sound
// position jumps along: 1.5 s at 48000 Hz is sample 72000.
void MoviePlayer::restart_decoding_at(double seconds) {
  ++pass_;
  pass_shown_ = false;
  stalled_ = false;
  sound_pos_ = std::llround(seconds * sound_rate_);
  decoder_->start_pass(pass_, seconds);
}

void MoviePlayer::poll(double elapsed_seconds) {
  const bool was_playing = playing_;
  if (decoder_ && error_ == MovieError::None) {
    if (!metadata_) check_open();
    if (metadata_ && !prepared_ && error_ == MovieError::None) check_prepared();
    if (metadata_ && error_ == MovieError::None && decoder_->decode_failed()) {
      fail(MovieError::DecodeFailed, decoder_->failure_text());
    }
  }
  // Delivered before the clock moves, so a pause, seek or close from a handler takes effect in
  // this same poll.
  deliver_events();
  // Handlers may have closed the movie or paused it.
  if (decoder_ && prepared_ && error_ == MovieError::None) {
    if (was_playing && playing_) {
      advance_clock(elapsed_seconds);
      // Must run before show_due_frame(), which may end the pass and reset the clock and sound
      // position.
      collect_sound();
    }
    show_due_frame();
    if (decoder_->decode_failed()) fail(MovieError::DecodeFailed, decoder_->failure_text());
  }
  deliver_events();
}

void MoviePlayer::check_open() {
  const detail::OpenState state = decoder_->open_state(lockstep_);
  if (state == detail::OpenState::Opening) return;
  if (state == detail::OpenState::Failed) {
    fail(decoder_->open_error(), decoder_->failure_text());
    return;
  }
  const detail::MovieInfo info = decoder_->info();
  metadata_ = true;
  width_ = info.width;
  height_ = info.height;
  duration_ = info.duration;
  frame_rate_ = info.frame_rate;
  frame_duration_ = info.frame_duration;
  frame_count_ = info.frame_count;
  has_sound_ = info.has_sound;
  emit(MovieEvent::MetadataReady);
  if (seek_requested_) {
    clock_ = duration_ > 0 ? std::min(*seek_requested_, duration_) : *seek_requested_;
    seek_requested_.reset();
    // Starts a new pass before check_prepared() runs, so ReadyToPlay waits for the picture at the
    // seek target.
    restart_decoding_at(clock_);
  }
}

void MoviePlayer::check_prepared() {
  if (!decoder_->has_frame(pass_, lockstep_)) return;
  prepared_ = true;
  emit(MovieEvent::ReadyToPlay);
  if (play_on_start_ || play_requested_) {
    play_requested_ = false;
    playing_ = true;
    emit(MovieEvent::Started);
  }
}

void MoviePlayer::advance_clock(double elapsed) {
  double target = clock_ + std::max(elapsed, 0.0);
  if (!lockstep_) {
    if (!pass_shown_) return;  // a seek or restart has not produced its picture yet
    const detail::MovieDecoder::Frontier f = decoder_->frontier(pass_);
    // The published picture has left the queue, so its own end counts when nothing is queued:
    // shown at 0.08 for 0.04 s, it lets the clock run only up to 0.12.
    const double known_end = std::max(f.queued ? f.newest_end : 0.0, frame_time_ + frame_duration_);
    // The picture that starts at known_end is not decoded yet: hold the clock before it.
    if (!f.ended && target + kTimeSlack >= known_end) {
      // The step is dropped, not saved up, so playback resumes without a jump.
      target = clock_;
      if (!stalled_) {
        stalled_ = true;
        emit(MovieEvent::Stalled);
      }
    } else if (stalled_) {
      stalled_ = false;
      emit(MovieEvent::Unstalled);
    }
  }
  clock_ = target;
}

void MoviePlayer::collect_sound() {
  if (!has_sound_) return;
  // Rounded from the whole clock rather than per step, so errors never add up: steps of 1/144 s at
  // 48000 Hz hand out 333, 334, then 333 samples.
  const std::int64_t until = std::llround(clock_ * sound_rate_);
  if (until > sound_pos_) decoder_->take_sound(pass_, sound_pos_, until, lockstep_, sound_);
  sound_pos_ = std::max(sound_pos_, until);
}

void MoviePlayer::take_sound(std::vector<float>& out) {
  if (out.empty()) {
    // Swapping avoids a copy and leaves the caller's storage for the next collection.
    out.swap(sound_);
  } else {
    out.insert(out.end(), sound_.begin(), sound_.end());
  }
  sound_.clear();
}

void MoviePlayer::show_due_frame() {
  // Runs while paused too, so a seek shows its picture without playback.
  if (auto due = decoder_->take_due(pass_, clock_, !pass_shown_, lockstep_)) publish(*due);
  if (!playing_) return;
  const detail::MovieDecoder::Frontier f = decoder_->frontier(pass_);
  // The last picture keeps its full time: the pass ends only once decoding has ended, the queue is
  // empty and the clock has reached the end.
  if (f.ended && !f.queued && clock_ + kTimeSlack >= f.end_time) finish_pass(f.end_time);
}

void MoviePlayer::publish(detail::DecodedFrame& due) {
  // Replaces the pointer and leaves the old image untouched for holders of shared_frame().
  frame_ = std::move(due.image);
  frame_index_ = due.index;
  frame_time_ = due.time;
  ++frame_version_;
  if (!pass_shown_) {
    pass_shown_ = true;
    if (seeking_) {
      seeking_ = false;
      emit(MovieEvent::FinishedSeeking);
    }
  }
  if (!first_frame_shown_) {
    first_frame_shown_ = true;
    emit(MovieEvent::FirstFrameReady);
  }
}

void MoviePlayer::finish_pass(double end_time) {
  emit(MovieEvent::FinishedPlaying);
  emit(MovieEvent::LoopPointReached);
  if (!looping_) {
    playing_ = false;
    finished_ = true;
    clock_ = end_time;
    return;
  }
  // The time past the end carries into the next pass, so a loop keeps the frame step's pace.
  const double leftover = std::max(clock_ - end_time, 0.0);
  // fmod covers a step longer than the movie: 5.5 s left over in a 2 s movie restarts at 1.5, with
  // one pair of end events. A zero length would make fmod return NaN.
  clock_ = end_time > 0 ? std::fmod(leftover, end_time) : 0.0;
  restart_decoding_at(clock_);
  // Tried at once, so the old pass's last picture need not stay up for another poll.
  if (auto due = decoder_->take_due(pass_, clock_, true, lockstep_)) publish(*due);
}

}  // namespace engine
