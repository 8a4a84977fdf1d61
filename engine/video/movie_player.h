// MoviePlayer: plays a movie file or an in-memory movie into an Image, decoding on a
// worker thread, driven by poll() once per frame on the main thread.
//
// The player's clock moves only with the time handed to poll(), so a fixed frame step gives
// the same pictures and events on every run. With a sound rate set, the movie's sound track
// is decoded too and handed out (take_sound) for exactly the time the clock moved while
// playing, so it stays in step with the picture through pauses, stalls, seeks and loops.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/image/image.h"

namespace engine {

namespace detail {
class MovieDecoder;
struct MovieSource;
struct DecodedFrame;
}  // namespace detail

enum class MovieEvent {
  MetadataReady,     // the movie opened: size, duration and frame rate are known
  ReadyToPlay,       // the first picture is decoded; play() now starts at once
  Started,           // playback began (at every change from not playing to playing)
  FirstFrameReady,   // the first picture of this movie was published to frame()
  FinishedPlaying,   // the clock reached the end of the movie (once per pass when looping)
  LoopPointReached,  // the same moment as FinishedPlaying, for callers that watch loop ends
  StartedSeeking,    // seek_ms() moved the clock
  FinishedSeeking,   // the picture at the seek target was published
  Stalled,           // decoding fell behind the clock, which now waits for it
  Unstalled,         // decoding caught up and the clock runs again
  Closing,           // close() (or a new open) let go of the movie
  Error,             // opening or decoding failed; the code says which
};

// Error codes reported with MovieEvent::Error; every other event carries None.
enum class MovieError : int {
  None = 0,
  LoadFailed = 100,    // missing file, unreadable or unknown container, no video stream
  DecodeFailed = 200,  // the container opened but its pictures could not be decoded
};

std::string_view movie_event_name(MovieEvent event);
std::string_view movie_error_name(MovieError error);

class MoviePlayer {
 public:
  // Receives the reporting player, the event and an error code; called only from poll().
  // The handler may call any method of the player, including play(), pause() and seek_ms().
  using EventHandler = std::function<void(MoviePlayer&, MovieEvent, MovieError)>;

  MoviePlayer();
  // Stops the worker thread; no events are delivered afterwards.
  ~MoviePlayer();
  MoviePlayer(const MoviePlayer&) = delete;
  MoviePlayer& operator=(const MoviePlayer&) = delete;

  void set_event_handler(EventHandler handler) { handler_ = std::move(handler); }

  // Content settings. Looping may change at any time; play-on-start is read when the movie
  // becomes ready to play.
  void set_looping(bool on) { looping_ = on; }
  bool looping() const { return looping_; }
  void set_play_on_start(bool on) { play_on_start_ = on; }
  bool play_on_start() const { return play_on_start_; }

  // With lockstep on, poll() waits for the worker so that the events and the picture depend
  // only on the clock (fixed-step sessions and tests). Off (the default), poll() never
  // blocks: a slow open simply reports later, and when decoding falls behind the clock
  // holds still (Stalled) until the picture for it exists.
  void set_lockstep(bool on) { lockstep_ = on; }
  bool lockstep() const { return lockstep_; }

  // Decode the sound track as stereo at `hz` (the mixer's rate) from the next open on; 0
  // (the default) leaves it alone.
  void set_sound_rate(int hz) { sound_rate_ = hz > 0 ? hz : 0; }
  int sound_rate() const { return sound_rate_; }
  // Known once MetadataReady has been delivered: the movie has a sound track being decoded.
  bool has_sound() const { return has_sound_; }
  // Moves the sound of the clock's advance since the last call to the end of `out`:
  // interleaved stereo frames at the sound rate (silence where the track had none). In
  // lockstep it is certain; otherwise what was not decoded in time is silence.
  void take_sound(std::vector<float>& out);

  // Starts opening a movie on the worker (closing the current one); the outcome arrives as
  // MetadataReady / ReadyToPlay, or as Error (LoadFailed, or DecodeFailed when the pictures
  // cannot be decoded) from a later poll(). `name` is used in log lines for in-memory movies.
  void open_file(const std::string& path);
  void open_memory(std::vector<std::uint8_t> bytes, std::string name);
  // Lets go of the movie and forgets its state; queues Closing if one was open.
  void close();

  // Requests made before the movie is ready are kept: a play() before ReadyToPlay starts
  // playback as soon as the movie is ready (a later pause() cancels it), and a seek_ms()
  // before MetadataReady is applied once the duration is known. A play() made before any
  // movie was opened carries over to the next one. play() at the end of a movie that does
  // not loop starts it again from the beginning. Nothing plays after an Error.
  void play();
  void pause();
  // Moves the clock to `ms` (clamped to the movie) and shows the picture at that time.
  void seek_ms(double ms);

  // Advances the clock by `elapsed_seconds` if the movie was playing when the call began
  // (the poll that starts playback does not count the time before it), publishes the
  // picture due at the new time and delivers the queued events in order. Once per frame.
  void poll(double elapsed_seconds);

  bool has_media() const { return decoder_ != nullptr; }
  bool has_metadata() const { return metadata_; }
  bool is_prepared() const { return prepared_; }  // ReadyToPlay was reached
  bool is_playing() const { return playing_; }
  bool is_finished() const { return finished_; }  // at the end of a movie that does not loop
  MovieError error() const { return error_; }
  const std::string& error_text() const { return error_text_; }
  const std::string& source_name() const { return source_name_; }

  double time_ms() const { return clock_ * 1000.0; }
  // Known once MetadataReady has been delivered (0 before).
  double duration_ms() const { return duration_ * 1000.0; }
  // The size the pictures are shown at: turned movies (phones record them so) report their
  // upright size, and frame() holds them upright.
  int width() const { return width_; }
  int height() const { return height_; }
  double frame_rate() const { return frame_rate_; }
  std::int64_t frame_count() const { return frame_count_; }

  // The published picture (empty until FirstFrameReady); valid until the next poll().
  const Image& frame() const { return frame_ ? *frame_ : no_frame_; }
  // The same picture shared: it never changes while held (nullptr before the first).
  std::shared_ptr<const Image> shared_frame() const { return frame_; }
  // Index of the published picture from the movie's start (0-based, -1 before the first).
  std::int64_t frame_index() const { return frame_index_; }
  // Grows by one every time frame() changes, so a renderer can tell when to upload it.
  std::uint64_t frame_version() const { return frame_version_; }

 private:
  void start_open(detail::MovieSource source);
  void reset_state();
  void emit(MovieEvent event, MovieError error = MovieError::None);
  void deliver_events();
  void fail(MovieError error, std::string text);
  void check_open();
  void check_prepared();
  void advance_clock(double elapsed);
  void collect_sound();
  void show_due_frame();
  void publish(detail::DecodedFrame& due);
  void finish_pass(double end_time);
  void restart_decoding_at(double seconds);

  EventHandler handler_;
  bool looping_ = false;
  bool play_on_start_ = true;
  bool lockstep_ = false;
  int sound_rate_ = 0;

  std::unique_ptr<detail::MovieDecoder> decoder_;
  std::string source_name_;
  struct Pending {
    MovieEvent event;
    MovieError error;
  };
  std::vector<Pending> events_;
  bool delivering_ = false;

  bool metadata_ = false;
  bool prepared_ = false;
  bool playing_ = false;
  bool finished_ = false;
  bool play_requested_ = false;           // play() before the movie was ready
  std::optional<double> seek_requested_;  // seek_ms() before the duration was known, seconds
  bool seeking_ = false;                  // StartedSeeking sent, FinishedSeeking not yet
  bool stalled_ = false;
  bool first_frame_shown_ = false;
  MovieError error_ = MovieError::None;
  std::string error_text_;

  double clock_ = 0.0;  // seconds
  double duration_ = 0.0;
  int width_ = 0;
  int height_ = 0;
  double frame_rate_ = 0.0;
  double frame_duration_ = 0.0;
  std::int64_t frame_count_ = 0;
  bool has_sound_ = false;
  std::int64_t sound_pos_ = 0;  // the next sample to hand out, from the movie's start
  std::vector<float> sound_;    // collected since the last take_sound()

  // Each seek or loop restart starts a new decoding pass; frames of older passes are dropped.
  std::uint64_t pass_ = 0;
  bool pass_shown_ = false;  // a frame of the current pass has been published

  std::shared_ptr<const Image> frame_;
  static const Image no_frame_;
  std::int64_t frame_index_ = -1;
  double frame_time_ = 0.0;  // presentation time of frame_, seconds
  std::uint64_t frame_version_ = 0;
};

}  // namespace engine
