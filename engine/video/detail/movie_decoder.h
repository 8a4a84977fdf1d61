// MovieDecoder: the FFmpeg side of MoviePlayer. A worker thread opens the movie, then
// decodes pictures (converted to upright RGBA) into a short queue ahead of the player's clock.
// Every public method is for the main thread and safe against the worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/image/image.h"
#include "engine/video/detail/picture_converter.h"
#include "engine/video/movie_player.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;

namespace engine::detail {

struct MovieSource {
  std::string path;                 // read when `bytes` is empty
  std::vector<std::uint8_t> bytes;  // an in-memory movie
  bool in_memory = false;
  std::string name;  // for messages
};

struct MovieInfo {
  int width = 0;
  int height = 0;
  double duration = 0.0;        // seconds
  double frame_rate = 0.0;      // frames per second, 0 when the container does not say
  double frame_duration = 0.0;  // seconds a picture stays up
  std::int64_t frame_count = 0;
};

struct DecodedFrame {
  std::uint64_t pass = 0;
  double time = 0.0;  // presentation time from the movie's start, seconds
  std::int64_t index = 0;
  Image image;
};

enum class OpenState { Opening, Open, Failed };

class MovieDecoder {
 public:
  explicit MovieDecoder(MovieSource source);
  ~MovieDecoder();  // aborts any read in progress and joins the worker
  MovieDecoder(const MovieDecoder&) = delete;
  MovieDecoder& operator=(const MovieDecoder&) = delete;

  // With `wait`, blocks until the open has succeeded or failed.
  OpenState open_state(bool wait);
  MovieInfo info() const;            // valid once Open
  MovieError open_error() const;     // valid once Failed
  std::string failure_text() const;  // why opening or decoding failed
  bool decode_failed() const;        // pictures stopped decoding after the open

  // Starts pass `pass` at `seconds`: the worker seeks there and queues the picture shown at
  // that time first. Frames of earlier passes are dropped.
  void start_pass(std::uint64_t pass, double seconds);

  // Whether a picture of `pass` is queued. With `wait`, blocks until one is, the pass has
  // ended or decoding failed.
  bool has_frame(std::uint64_t pass, bool wait);

  // Removes the queued pictures of `pass` due at `clock` and returns the newest of them.
  // `first_is_due` makes the pass's first picture due whatever its time (a seek target
  // between two pictures). With `wait`, first lets the worker catch up until the picture
  // shown at `clock` is certain.
  std::optional<DecodedFrame> take_due(std::uint64_t pass, double clock, bool first_is_due,
                                       bool wait);

  struct Frontier {
    bool ended = false;        // the worker reached the end of the movie in this pass
    double end_time = 0.0;     // when ended: the time the last picture goes down
    bool queued = false;       // pictures of this pass are waiting in the queue
    double newest_end = -1.0;  // when queued: the time the newest one goes down
  };
  Frontier frontier(std::uint64_t pass);

 private:
  static constexpr std::size_t kQueueCapacity = 4;
  static constexpr int kMaxDecodeErrors = 30;  // consecutive bad packets before giving up

  void run();
  bool open_media(MovieError& code, std::string& text);
  void close_media();
  void seek_to(double seconds);
  // Reads and decodes one packet; false once the pass has ended or decoding failed.
  bool step();
  bool receive_frames();
  void offer_frame(AVFrame* frame);
  void push_frame(AVFrame* frame, double time);
  void end_pass();
  void fail_decoding(std::string text);
  void drop_stale(std::uint64_t pass);

  static int read_memory(void* opaque, std::uint8_t* buf, int size);
  static std::int64_t seek_memory(void* opaque, std::int64_t offset, int whence);
  static int interrupted(void* opaque);

  MovieSource source_;
  std::atomic<bool> abort_{false};

  mutable std::mutex mutex_;
  std::condition_variable worker_wake_;  // room in the queue, a new pass, abort
  std::condition_variable main_wake_;    // a state change or a new picture
  OpenState state_ = OpenState::Opening;
  MovieError open_error_ = MovieError::None;
  std::string failure_text_;
  bool decode_failed_ = false;
  MovieInfo info_;
  std::deque<DecodedFrame> queue_;
  std::optional<std::pair<std::uint64_t, double>> pass_request_;
  std::optional<std::uint64_t> ended_pass_;
  double end_time_ = 0.0;

  // Worker only.
  AVFormatContext* format_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  std::unique_ptr<PictureConverter> converter_;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVFrame* held_ = nullptr;  // the newest picture not after the pass's start, not yet queued
  bool has_held_ = false;
  double held_time_ = 0.0;
  int stream_index_ = -1;
  double time_base_ = 0.0;
  std::int64_t start_pts_ = 0;
  std::uint64_t pass_ = 0;
  double pass_start_ = 0.0;
  double last_time_ = -1.0;
  std::int64_t frames_decoded_ = 0;
  int consecutive_errors_ = 0;
  std::size_t memory_pos_ = 0;

  std::thread worker_;
};

}  // namespace engine::detail
