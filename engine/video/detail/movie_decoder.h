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
struct SwrContext;

namespace engine::detail {

struct MovieSource {
  std::string path;                 // read when `bytes` is empty
  std::vector<std::uint8_t> bytes;  // an in-memory movie
  bool in_memory = false;
  std::string name;    // for messages
  int sound_rate = 0;  // decode the sound track to stereo at this rate; 0: leave it
};

struct MovieInfo {
  int width = 0;
  int height = 0;
  double duration = 0.0;        // seconds
  double frame_rate = 0.0;      // frames per second, 0 when the container does not say
  double frame_duration = 0.0;  // seconds a picture stays up
  std::int64_t frame_count = 0;
  bool has_sound = false;  // a sound track is decoded (MovieSource::sound_rate was set)
};

// A piece of the decoded sound track: interleaved stereo at the sound rate, starting at
// sample `start` counted from the movie's start.
struct SoundChunk {
  std::uint64_t pass = 0;
  std::int64_t start = 0;
  std::vector<float> samples;
  std::int64_t end() const { return start + static_cast<std::int64_t>(samples.size() / 2); }
};

struct DecodedFrame {
  std::uint64_t pass = 0;
  double time = 0.0;  // presentation time from the movie's start, seconds
  std::int64_t index = 0;
  // Shared with whoever shows it; the decoder writes a picture again only once nobody else
  // holds it.
  std::shared_ptr<Image> image;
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

  // Appends the sound of `pass` for samples [from, to) to `out` as stereo frames, silence
  // where none was decoded. With `wait`, first lets the worker decode through `to`, unless
  // the sound ends before it or could only be reached by holding too much of the file.
  void take_sound(std::uint64_t pass, std::int64_t from, std::int64_t to, bool wait,
                  std::vector<float>& out);

 private:
  static constexpr std::size_t kQueueCapacity = 4;
  // Packets of one stream read ahead to reach the other's stored behind them in the file.
  static constexpr std::size_t kPacketBudget = 32u << 20;
  // The worker decodes this much sound ahead of what the player has taken.
  static constexpr double kSoundLead = 0.25;
  static constexpr int kMaxDecodeErrors = 30;  // consecutive bad packets before giving up

  void run();
  bool open_media(MovieError& code, std::string& text);
  void close_media();
  void seek_to(double seconds);
  // One piece of work: decodes a waiting packet or reads the next one. Sets `pictures_done`
  // once the pass's pictures have ended or failed.
  void step(bool& pictures_done);
  void keep_packet(std::deque<AVPacket*>& queue, std::size_t& bytes);
  AVPacket* take_packet(std::deque<AVPacket*>& queue);
  bool decode_picture_packet(AVPacket* packet);
  void drain_pictures();
  bool receive_frames();
  bool open_sound(const std::string& name);
  void decode_sound(const AVPacket* packet);
  void push_sound(const std::uint8_t* const* data, int count, std::int64_t ts);
  void end_sound();
  void drop_sound(const std::string& why);
  bool wants_sound() const;  // with mutex_ held
  void clear_read_ahead();
  void offer_frame(AVFrame* frame);
  void push_frame(AVFrame* frame, double time);
  std::shared_ptr<Image> free_picture();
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
  std::deque<SoundChunk> sound_queue_;
  std::int64_t sound_end_ = 0;           // decoded sound of the current pass reaches here
  bool sound_ended_ = false;             // the current pass's sound is all decoded
  bool sound_starved_ = false;           // the reader stopped at kPacketBudget
  bool sound_lost_ = false;              // the sound track could not be decoded further
  std::int64_t sound_wanted_until_ = 0;  // the player will soon take sound up to here

  // Worker only.
  AVFormatContext* format_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  std::unique_ptr<PictureConverter> converter_;
  std::vector<std::shared_ptr<Image>> pictures_;  // reused once only the decoder holds them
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
  std::deque<AVPacket*> picture_packets_;  // read ahead of the pictures
  std::deque<AVPacket*> sound_packets_;    // read ahead of the sound
  std::size_t picture_packet_bytes_ = 0;
  std::size_t sound_packet_bytes_ = 0;
  bool reached_eof_ = false;
  // The sound track.
  AVCodecContext* sound_codec_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVFrame* sound_frame_ = nullptr;
  int sound_stream_index_ = -1;
  double sound_time_base_ = 0.0;
  double origin_ = 0.0;  // the movie's time 0 in stream seconds (the first picture's)
  int swr_format_ = -1, swr_rate_ = 0, swr_channels_ = 0;  // what swr_ was set up for
  std::int64_t sound_next_ = -1;  // where the next decoded sample goes, -1 after a seek
  std::vector<float> sound_buffer_;

  std::thread worker_;
};

}  // namespace engine::detail
