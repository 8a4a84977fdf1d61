/*
 * Decodes one movie on a worker thread and hands its pictures and sound to the main thread through
 * two queues guarded by mutex_. The worker opens the media, then reads packets, keeps those not
 * needed yet, decodes the others, converts pictures to images and sound to interleaved stereo
 * floats, and queues the results. Playback runs in passes: start_pass records a pass number and a
 * start time, the worker seeks there, and output stamped with another pass is thrown away when the
 * main thread looks. Pictures are decoded while their queue has room, sound only as far ahead as
 * take_sound has asked. The FFmpeg objects belong to the worker until the destructor has joined
 * it.
 */
#include "engine/video/detail/movie_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/core/log.h"

namespace engine::detail {
namespace {

// Frame times are compared with this slack so that summed frame steps (1/60 + 1/60 ...)
// land on the picture a person would expect at that time.
constexpr double kTimeSlack = 1e-6;
// A picture is due this close before its time: WebM and Matroska store times to the
// millisecond, so at 30 fps a picture meant for 1/15 s is stamped 0.067 and would otherwise
// miss the frame whose clock is 0.0667 and be skipped behind the next one.
constexpr double kStampRounding = 0.0005 + 1e-6;

std::string av_error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// FFmpeg's own complaints about a damaged file go to the engine log at debug level; the
// player reports the failure itself, once, in words about the movie.
void forward_ffmpeg_log(void* context, int level, const char* format, va_list args) {
  // FFmpeg's level numbers grow with verbosity, so a larger number means a less serious message.
  if (level > AV_LOG_WARNING) return;
  // FFmpeg may deliver one line in several calls. The pieces are gathered per thread until a
  // newline arrives, so lines from different decoder threads don't mix; print_prefix remembers
  // between calls whether the next piece starts a line.
  thread_local std::string pending;
  thread_local int print_prefix = 1;
  char piece[1024];
  av_log_format_line2(context, level, format, args, piece, sizeof piece, &print_prefix);
  pending += piece;
  if (!pending.empty() && pending.back() == '\n') {
    pending.pop_back();
    log_debug("ffmpeg: ", pending);
    pending.clear();
  }
}

// The clockwise turn (0, 90, 180 or 270) that shows the stream's pictures upright: from the
// display matrix, or from the older "rotate" tag.
int display_rotation(const AVStream& stream, const std::string& name) {
  double degrees = 0.0;
  if (const auto* matrix = reinterpret_cast<const std::int32_t*>(
          av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr))) {
    degrees = -av_display_rotation_get(matrix);  // the matrix turns counter-clockwise
  } else if (const AVDictionaryEntry* tag = av_dict_get(stream.metadata, "rotate", nullptr, 0)) {
    degrees = std::atof(tag->value);
  }
  // A matrix that cannot be inverted gives NaN, which must not reach lround.
  if (!std::isfinite(degrees)) return 0;
  const long quarter = std::lround(degrees / 90.0);
  // The double modulo brings negative turns into range: -90 degrees is quarter -1, then -1 + 4 =
  // 3, so the turn is 270.
  const int turn = static_cast<int>(((quarter % 4) + 4) % 4) * 90;
  // Up to one degree off a quarter turn is accepted silently, so 89.5 becomes 90. A value such as
  // 45 is still rounded (to 90) but is reported.
  if (std::fabs(degrees - static_cast<double>(quarter) * 90.0) > 1.0) {
    log_warning("movie: ", name, " asks for a turn of ", degrees, " degrees; shown turned by ",
                turn);
  }
  return turn;
}

// Half the cores, at least 1 and at most 8: 6 cores give 3 threads, 32 give 8.
// hardware_concurrency may return 0 when the number is unknown, which ends up as 1.
int conversion_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores / 2, 1u, 8u));
}

}  // namespace

MovieDecoder::MovieDecoder(MovieSource source) : source_(std::move(source)) {
  // The log callback is global to the process, so it is installed once however many decoders are
  // made.
  static std::once_flag log_forwarding;
  std::call_once(log_forwarding, [] { av_log_set_callback(&forward_ffmpeg_log); });
  // Started in the constructor body, when every member has been initialised, because run() uses
  // them at once.
  worker_ = std::thread([this] { run(); });
}

MovieDecoder::~MovieDecoder() {
  {
    // Setting abort_ under the lock keeps the worker from missing the wake-up between testing its
    // condition and going to sleep. The same flag makes interrupted() end a blocking read.
    std::lock_guard lock(mutex_);
    abort_ = true;
  }
  worker_wake_.notify_all();
  // The worker must be gone before close_media frees the contexts it works with.
  worker_.join();
  close_media();
}

// ---- main thread ----

OpenState MovieDecoder::open_state(bool wait) {
  std::unique_lock lock(mutex_);
  // Opening ends in either Open or Failed, and the worker wakes this thread for both.
  if (wait) main_wake_.wait(lock, [&] { return state_ != OpenState::Opening; });
  return state_;
}

MovieInfo MovieDecoder::info() const {
  // The information is filled in by the time open_state reports Open; before that the default
  // values are returned.
  std::lock_guard lock(mutex_);
  return info_;
}

MovieError MovieDecoder::open_error() const {
  std::lock_guard lock(mutex_);
  return open_error_;
}

std::string MovieDecoder::failure_text() const {
  std::lock_guard lock(mutex_);
  return failure_text_;
}

bool MovieDecoder::decode_failed() const {
  std::lock_guard lock(mutex_);
  return decode_failed_;
}

void MovieDecoder::start_pass(std::uint64_t pass, double seconds) {
  {
    std::lock_guard lock(mutex_);
    // Only a note for the worker, which does the seek itself. A second call before the worker has
    // looked replaces the first, so only the newest request is carried out.
    pass_request_ = {pass, seconds};
    queue_.clear();
    sound_queue_.clear();
    // The sound marks describe one pass, so they are reset together with the request; otherwise
    // take_sound could take the old pass's end for the new one's. sound_lost_ stays set, because a
    // dropped sound decoder is not opened again.
    sound_end_ = 0;
    sound_ended_ = false;
    sound_starved_ = false;
    sound_wanted_until_ = 0;
  }
  worker_wake_.notify_all();
}

void MovieDecoder::drop_stale(std::uint64_t pass) {
  // The caller must hold mutex_. Pictures of an older pass can still arrive after start_pass has
  // cleared the queue, when the worker was in the middle of decoding one.
  const auto old_end = std::remove_if(queue_.begin(), queue_.end(),
                                      [&](const DecodedFrame& f) { return f.pass != pass; });
  if (old_end != queue_.end()) {
    queue_.erase(old_end, queue_.end());
    // Removing pictures makes room, which the worker may be waiting for.
    worker_wake_.notify_all();
  }
}

bool MovieDecoder::has_frame(std::uint64_t pass, bool wait) {
  std::unique_lock lock(mutex_);
  for (;;) {
    drop_stale(pass);
    if (!queue_.empty()) return true;
    // Waiting ends without a picture once none can come: the pass has ended, decoding has failed
    // or the movie did not open.
    if (!wait || decode_failed_ || state_ == OpenState::Failed || ended_pass_ == pass) {
      return false;
    }
    main_wake_.wait(lock);
  }
}

std::optional<DecodedFrame> MovieDecoder::take_due(std::uint64_t pass, double clock,
                                                   bool first_is_due, bool wait) {
  std::unique_lock lock(mutex_);
  // Kept outside the loop so that a picture taken before a wait is still returned if nothing newer
  // becomes due.
  std::optional<DecodedFrame> due;
  for (;;) {
    drop_stale(pass);
    bool took = false;
    // Takes every picture that is due and keeps the last, so late ones are skipped. With the clock
    // at 0.100 and pictures at 0.033, 0.067, 0.100 and 0.133, the one at 0.100 is returned and
    // 0.133 stays queued. first_is_due lets the first picture through even when its time is still
    // ahead.
    while (!queue_.empty() &&
           (queue_.front().time <= clock + kStampRounding || (first_is_due && !due))) {
      due = std::move(queue_.front());
      queue_.pop_front();
      took = true;
    }
    if (took) worker_wake_.notify_all();
    // A picture still queued is later than the clock, so the one due now is certain.
    if (!wait || !queue_.empty() || ended_pass_ == pass || decode_failed_ ||
        state_ == OpenState::Failed) {
      return due;
    }
    main_wake_.wait(lock);
  }
}

MovieDecoder::Frontier MovieDecoder::frontier(std::uint64_t pass) {
  std::lock_guard lock(mutex_);
  drop_stale(pass);
  Frontier f;
  // end_time means something for this pass only when ended is true; until then it may be left from
  // an earlier pass. Likewise newest_end is set only when a picture is queued.
  f.ended = ended_pass_ == pass;
  f.end_time = end_time_;
  f.queued = !queue_.empty();
  if (f.queued) f.newest_end = queue_.back().time + info_.frame_duration;
  return f;
}

void MovieDecoder::take_sound(std::uint64_t pass, std::int64_t from, std::int64_t to, bool wait,
                              std::vector<float>& out) {
  // The range runs from `from` up to but not including `to`, counted in stereo sample pairs at
  // source_.sound_rate from the movie's start.
  if (to <= from) return;
  std::unique_lock lock(mutex_);
  // Moves the worker's target kSoundLead seconds beyond what is asked for now, so that the next
  // call finds its sound ready. Within a pass the target only grows.
  if (to + source_.sound_rate * kSoundLead > sound_wanted_until_) {
    sound_wanted_until_ = to + static_cast<std::int64_t>(source_.sound_rate * kSoundLead);
    worker_wake_.notify_all();
  }
  if (wait) {
    main_wake_.wait(lock, [&] {
      // A pass still waiting for the worker is not a reason to stop: its sound comes once the
      // worker has moved there (the state below was reset for it by start_pass).
      return sound_end_ >= to || sound_ended_ || sound_starved_ || sound_lost_ || decode_failed_ ||
             state_ == OpenState::Failed || abort_;
    });
  }
  const std::size_t first = out.size();
  // The whole range starts as silence, so gaps in the track, sound not decoded yet and movies
  // without sound need no handling of their own.
  out.resize(first + static_cast<std::size_t>(to - from) * 2, 0.0f);
  float* dest = out.data() + first;
  // A piece that ends at or before `from` is discarded for good, so calls within a pass have to
  // move forward in time. A piece that reaches beyond `to` stays for the next call.
  while (!sound_queue_.empty() &&
         (sound_queue_.front().pass != pass || sound_queue_.front().end() <= from)) {
    sound_queue_.pop_front();
  }
  for (const SoundChunk& chunk : sound_queue_) {
    if (chunk.start >= to) break;
    // Only the overlap is copied. For a piece covering 1000 to 2024 and a request for 1500 to
    // 2500, a is 1500 and b is 2024: floats 1000 to 2048 of the piece go to the start of dest, and
    // the rest stays silent.
    const std::int64_t a = std::max(chunk.start, from);
    const std::int64_t b = std::min(chunk.end(), to);
    if (b > a) {
      std::copy(chunk.samples.begin() + (a - chunk.start) * 2,
                chunk.samples.begin() + (b - chunk.start) * 2, dest + (a - from) * 2);
    }
  }
}

// ---- worker ----

void MovieDecoder::run() {
  MovieError code = MovieError::None;
  std::string text;
  // On success open_media has already published the Open state together with info_. On failure the
  // thread ends here, and what was allocated is freed by the destructor.
  if (!open_media(code, text)) {
    {
      std::lock_guard lock(mutex_);
      state_ = OpenState::Failed;
      open_error_ = code;
      failure_text_ = std::move(text);
    }
    main_wake_.notify_all();
    return;
  }
  main_wake_.notify_all();

  // The pass's pictures have ended or failed; its sound may still be decoded on request.
  bool pictures_done = false;
  for (;;) {
    std::optional<std::pair<std::uint64_t, double>> request;
    {
      std::unique_lock lock(mutex_);
      // Sleeps until there is something to do: shutdown, a new pass, room for a picture, or sound
      // to decode. pictures_done keeps the thread from spinning at the end of a pass whose queue
      // has emptied. After a decoding failure, requests for a new pass are left alone.
      worker_wake_.wait(lock, [&] {
        return abort_ || (pass_request_ && !decode_failed_) ||
               (!pictures_done && queue_.size() < kQueueCapacity) || wants_sound();
      });
      if (abort_) return;
      if (pass_request_ && !decode_failed_) {
        request = pass_request_;
        // Clearing the request under the lock also ends the time in which push_sound and end_sound
        // treat their results as stale.
        pass_request_.reset();
      }
    }
    if (request) {
      // pass_ changes before the seek, so everything decoded from the new position carries the new
      // number.
      pass_ = request->first;
      seek_to(request->second);
      pictures_done = false;
    }
    // One small piece of work at a time, so that shutdown and new requests are noticed in between.
    step(pictures_done);
  }
}

int MovieDecoder::interrupted(void* opaque) {
  // FFmpeg polls this during blocking work; a nonzero answer makes it give up.
  return static_cast<MovieDecoder*>(opaque)->abort_.load() ? 1 : 0;
}

int MovieDecoder::read_memory(void* opaque, std::uint8_t* buf, int size) {
  auto* self = static_cast<MovieDecoder*>(opaque);
  const auto& bytes = self->source_.bytes;
  // FFmpeg expects AVERROR_EOF at the end; returning 0 bytes does not count as the end.
  if (self->memory_pos_ >= bytes.size()) return AVERROR_EOF;
  const std::size_t n = std::min<std::size_t>(size, bytes.size() - self->memory_pos_);
  std::memcpy(buf, bytes.data() + self->memory_pos_, n);
  self->memory_pos_ += n;
  return static_cast<int>(n);
}

std::int64_t MovieDecoder::seek_memory(void* opaque, std::int64_t offset, int whence) {
  auto* self = static_cast<MovieDecoder*>(opaque);
  const auto size = static_cast<std::int64_t>(self->source_.bytes.size());
  // AVSEEK_FORCE is a flag that may be mixed into whence, so it is removed before the comparisons.
  whence &= ~AVSEEK_FORCE;
  // A question about the total size; the read position must not move.
  if (whence == AVSEEK_SIZE) return size;
  std::int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<std::int64_t>(self->memory_pos_);
  if (whence == SEEK_END) base = size;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return AVERROR(EINVAL);
  const std::int64_t pos = base + offset;
  // A position equal to size is allowed; the next read then reports the end of the data.
  if (pos < 0 || pos > size) return AVERROR(EINVAL);
  self->memory_pos_ = static_cast<std::size_t>(pos);
  return pos;
}

bool MovieDecoder::open_media(MovieError& code, std::string& text) {
  const std::string& name = source_.name;
  // The error kind follows progress: until a usable video stream is found a failure counts as
  // LoadFailed, afterwards as DecodeFailed. An early return leaves its partly built objects in the
  // members, where close_media finds them.
  code = MovieError::LoadFailed;
  format_ = avformat_alloc_context();
  if (!format_) {
    text = "out of memory opening " + name;
    return false;
  }
  format_->interrupt_callback.callback = &MovieDecoder::interrupted;
  format_->interrupt_callback.opaque = this;
  if (source_.in_memory) {
    if (source_.bytes.empty()) {
      text = name + " is empty";
      return false;
    }
    constexpr int kIoBufferSize = 64 * 1024;
    // The buffer has to come from av_malloc, because FFmpeg may free it and put another in its
    // place.
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    io_ = buffer ? avio_alloc_context(buffer, kIoBufferSize, 0, this, &MovieDecoder::read_memory,
                                      nullptr, &MovieDecoder::seek_memory)
                 : nullptr;
    if (!io_) {
      av_free(buffer);
      text = "out of memory opening " + name;
      return false;
    }
    // With pb set beforehand, FFmpeg reads through the memory callbacks and needs no path.
    format_->pb = io_;
  }
  const char* url = source_.in_memory ? nullptr : source_.path.c_str();
  int rc = avformat_open_input(&format_, url, nullptr, nullptr);
  if (rc < 0) {  // avformat_open_input has freed format_
    text = "cannot open " + name + ": " + av_error_text(rc);
    return false;
  }
  rc = avformat_find_stream_info(format_, nullptr);
  if (rc < 0) {
    text = "cannot read the streams of " + name + ": " + av_error_text(rc);
    return false;
  }
  const AVCodec* decoder = nullptr;
  stream_index_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (stream_index_ == AVERROR_DECODER_NOT_FOUND) {
    code = MovieError::DecodeFailed;
    text = name + " has a video stream this build cannot decode";
    return false;
  }
  if (stream_index_ < 0) {
    text = name + " has no video stream";
    return false;
  }
  AVStream* stream = format_->streams[stream_index_];
  code = MovieError::DecodeFailed;
  // WebM keeps a VP9 movie's alpha beside each block as a second picture; only libvpx's
  // decoder reads it (FFmpeg's own gives the colour alone), so such a movie is given to it.
  const AVDictionaryEntry* alpha = av_dict_get(stream->metadata, "alpha_mode", nullptr, 0);
  if (stream->codecpar->codec_id == AV_CODEC_ID_VP9 && alpha && std::atoi(alpha->value) != 0) {
    if (const AVCodec* with_alpha = avcodec_find_decoder_by_name("libvpx-vp9")) {
      decoder = with_alpha;
    } else {
      log_warning("video: ", name,
                  " has an alpha channel, but this FFmpeg has no libvpx VP9 "
                  "decoder; its pictures are drawn opaque");
    }
  }
  // The probe decodes the first pictures to learn their size; none came out of this stream.
  if (stream->codecpar->width <= 0 || stream->codecpar->height <= 0) {
    text = "the pictures of " + name + " cannot be decoded (their size is unknown)";
    return false;
  }
  codec_ = avcodec_alloc_context3(decoder);
  if (!codec_ || avcodec_parameters_to_context(codec_, stream->codecpar) < 0) {
    text = "cannot set up the decoder of " + name;
    return false;
  }
  // Tells the decoder the unit of the packets' timestamps.
  codec_->pkt_timebase = stream->time_base;
  codec_->thread_count = 0;  // as many as FFmpeg finds useful for this machine
  rc = avcodec_open2(codec_, decoder, nullptr);
  if (rc < 0) {
    text = "cannot open the " + std::string(decoder->name) + " decoder for " + name + ": " +
           av_error_text(rc);
    return false;
  }
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  held_ = av_frame_alloc();
  if (!packet_ || !frame_ || !held_) {
    text = "out of memory opening " + name;
    return false;
  }

  time_base_ = av_q2d(stream->time_base);
  // Picture times are counted from the stream's own start, so a stream whose first stamp is not
  // zero still begins at 0 seconds.
  start_pts_ = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  converter_ =
      std::make_unique<PictureConverter>(display_rotation(*stream, name), conversion_threads());
  MovieInfo info;
  converter_->upright_size(stream->codecpar->width, stream->codecpar->height, info.width,
                           info.height);
  AVRational rate = stream->avg_frame_rate;
  // The average rate is preferred and r_frame_rate is the fallback. If neither is usable,
  // frame_rate stays 0 and a step of 1/30 s is assumed, so frame_duration is never zero.
  if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
  info.frame_rate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
  info.frame_duration = info.frame_rate > 0 ? 1.0 / info.frame_rate : 1.0 / 30.0;
  // The stream's duration is in its own time base, the container's in AV_TIME_BASE units.
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    info.duration = stream->duration * time_base_;
  } else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
    info.duration = static_cast<double>(format_->duration) / AV_TIME_BASE;
  }
  // Without a stored count it is estimated: 10 s at 29.97 frames per second gives 299.7, rounded
  // to 300.
  info.frame_count =
      stream->nb_frames > 0 ? stream->nb_frames : std::llround(info.duration * info.frame_rate);
  // Sound times are measured from the pictures' start as well, which keeps the two in step.
  origin_ = start_pts_ * time_base_;
  info.has_sound = source_.sound_rate > 0 && open_sound(name);
  // info_ and state_ change under one lock, so whoever sees Open also sees the complete
  // information. info_ is not written again, which is why the worker reads it later without
  // locking.
  std::lock_guard lock(mutex_);
  info_ = info;
  state_ = OpenState::Open;
  return true;
}

bool MovieDecoder::open_sound(const std::string& name) {
  const AVCodec* decoder = nullptr;
  // Passing the video stream as the related one favours a sound track that belongs to the same
  // programme.
  sound_stream_index_ =
      av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, stream_index_, &decoder, 0);
  if (sound_stream_index_ < 0) {
    if (sound_stream_index_ == AVERROR_DECODER_NOT_FOUND)
      log_warning("movie: ", name, " has a sound track this build cannot decode; played silent");
    sound_stream_index_ = -1;
    return false;
  }
  AVStream* stream = format_->streams[sound_stream_index_];
  sound_codec_ = avcodec_alloc_context3(decoder);
  sound_frame_ = av_frame_alloc();
  if (!sound_codec_ || !sound_frame_ ||
      avcodec_parameters_to_context(sound_codec_, stream->codecpar) < 0 ||
      avcodec_open2(sound_codec_, decoder, nullptr) < 0) {
    log_warning("movie: cannot open the sound decoder of ", name, "; played silent");
    // A null sound_codec_ is how the other methods know there is no sound, and index -1 matches no
    // packet. Trouble with the sound therefore never stops the movie from opening.
    avcodec_free_context(&sound_codec_);
    av_frame_free(&sound_frame_);
    sound_stream_index_ = -1;
    return false;
  }
  sound_codec_->pkt_timebase = stream->time_base;
  sound_time_base_ = av_q2d(stream->time_base);
  return true;
}

void MovieDecoder::close_media() {
  // FFmpeg's free functions accept null pointers, so this also works after an opening that stopped
  // halfway.
  clear_read_ahead();
  swr_free(&swr_);
  av_frame_free(&sound_frame_);
  avcodec_free_context(&sound_codec_);
  converter_.reset();
  av_frame_free(&held_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&codec_);
  avformat_close_input(&format_);
  if (io_) {
    // A context with its own pb leaves it alone on closing, so it is freed here. The buffer is
    // taken from io_, not from the pointer first allocated, as FFmpeg may have replaced it.
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

void MovieDecoder::seek_to(double seconds) {
  pass_start_ = seconds;
  // Negative means that no picture of this pass has been seen yet.
  last_time_ = -1.0;
  if (has_held_) av_frame_unref(held_);
  has_held_ = false;
  // Seconds become stream units counted from start_pts_: 2.5 s with a time base of 1/1024 and a
  // start of 100 gives 2660. The backward flag lands on a key frame at or before that point, and
  // offer_frame sorts out the pictures in between.
  const auto target = start_pts_ + static_cast<std::int64_t>(std::floor(seconds / time_base_));
  const int rc = av_seek_frame(format_, stream_index_, target, AVSEEK_FLAG_BACKWARD);
  if (rc < 0) {
    // Some containers only seek by bytes; going back to the start still works that way.
    if (avformat_seek_file(format_, -1, std::numeric_limits<std::int64_t>::min(), 0, 0, 0) < 0) {
      log_warning("movie: cannot seek in ", source_.name, ": ", av_error_text(rc));
    }
  }
  // The decoder still holds pictures from the old position. Flushing also brings it back from the
  // drained state, in which it would accept no more packets.
  avcodec_flush_buffers(codec_);
  clear_read_ahead();
  if (sound_codec_) avcodec_flush_buffers(sound_codec_);
  swr_free(&swr_);  // set up afresh for the first sound after the seek
  // The next piece of sound takes its position from its own timestamp instead of following the
  // last one.
  sound_next_ = -1;
}

void MovieDecoder::clear_read_ahead() {
  for (auto* queue : {&picture_packets_, &sound_packets_}) {
    for (AVPacket*& packet : *queue) av_packet_free(&packet);
    queue->clear();
  }
  picture_packet_bytes_ = sound_packet_bytes_ = 0;
  // Reading continues from the new position, so an end reached earlier no longer counts.
  reached_eof_ = false;
}

bool MovieDecoder::wants_sound() const {
  // The caller must hold mutex_, since the marks are changed by both threads.
  return sound_codec_ && !sound_ended_ && !sound_starved_ && !decode_failed_ &&
         sound_end_ < sound_wanted_until_;
}

void MovieDecoder::step(bool& pictures_done) {
  bool room = false, need_sound = false;
  {
    std::lock_guard lock(mutex_);
    // Both needs are read once, so the decisions below stay consistent while the main thread
    // changes the queues.
    room = !pictures_done && queue_.size() < kQueueCapacity;
    need_sound = wants_sound();
  }
  // Each stream's packets wait in their own queue until that stream needs them: pictures
  // when there is room for them, sound when the player is about to take it.
  if (room && !picture_packets_.empty()) {
    AVPacket* packet = take_packet(picture_packets_);
    // Sound given up at the full budget is tried again only below half of it, so the state doesn't
    // flip with every packet.
    if (picture_packet_bytes_ < kPacketBudget / 2) {
      std::lock_guard lock(mutex_);
      sound_starved_ = false;  // room to read ahead for the sound again
    }
    if (!decode_picture_packet(packet)) pictures_done = true;
    av_packet_free(&packet);
    return;
  }
  if (need_sound && !sound_packets_.empty()) {
    AVPacket* packet = take_packet(sound_packets_);
    decode_sound(packet);
    av_packet_free(&packet);
    // With the file read to its end, the last waiting packet was the last sound there is.
    if (reached_eof_ && sound_packets_.empty()) end_sound();
    return;
  }
  if (reached_eof_) {
    // The decoder is drained only after its waiting packets have gone in, and only when the queue
    // has room.
    if (room && picture_packets_.empty()) {
      drain_pictures();
      pictures_done = true;
    }
    return;
  }
  if (!room && !need_sound) return;
  const int rc = av_read_frame(format_, packet_);
  if (rc < 0) {
    // A read error at the physical end of the file, as in a truncated movie, counts as a normal
    // end.
    if (rc != AVERROR_EOF && !avio_feof(format_->pb)) {
      fail_decoding("reading " + source_.name + " failed: " + av_error_text(rc));
      pictures_done = true;
      return;
    }
    reached_eof_ = true;
    if (sound_packets_.empty()) end_sound();
    return;
  }
  if (packet_->stream_index == sound_stream_index_) {
    // A packet may skip the queue only when none is waiting, or the decoder would get them out of
    // order. The same holds for pictures below.
    if (need_sound && sound_packets_.empty()) {
      decode_sound(packet_);
    } else {
      keep_packet(sound_packets_, sound_packet_bytes_);
      if (sound_packet_bytes_ > kPacketBudget) {
        drop_sound("its sound is stored too far from its pictures");
      }
    }
  } else if (packet_->stream_index == stream_index_) {
    if (room && picture_packets_.empty()) {
      if (!decode_picture_packet(packet_)) pictures_done = true;
    } else {
      keep_packet(picture_packets_, picture_packet_bytes_);
      // So many picture packets have piled up that the next sound must lie far ahead in the file.
      // Marking it starved stops further reading for it and lets a waiting take_sound go on with
      // silence. With a new pass requested the mark is left alone, as start_pass has just reset
      // it.
      if (picture_packet_bytes_ >= kPacketBudget) {
        std::lock_guard lock(mutex_);
        if (!pass_request_) sound_starved_ = true;
        main_wake_.notify_all();
      }
    }
  }
  // packet_ is reused for the next read; a kept packet is a clone with its own reference to the
  // data.
  av_packet_unref(packet_);
}

void MovieDecoder::keep_packet(std::deque<AVPacket*>& queue, std::size_t& bytes) {
  bytes += static_cast<std::size_t>(packet_->size);
  queue.push_back(av_packet_clone(packet_));
}

AVPacket* MovieDecoder::take_packet(std::deque<AVPacket*>& queue) {
  AVPacket* packet = queue.front();
  queue.pop_front();
  // The byte counter is found by the queue's address, so only the two member queues may be passed.
  // The caller owns the returned packet and must free it.
  std::size_t& bytes = &queue == &picture_packets_ ? picture_packet_bytes_ : sound_packet_bytes_;
  bytes -= static_cast<std::size_t>(packet->size);
  return packet;
}

bool MovieDecoder::decode_picture_packet(AVPacket* packet) {
  const int sent = avcodec_send_packet(codec_, packet);
  // Damaged packets are tolerated until more than kMaxDecodeErrors errors come in a row; a decoded
  // picture sets the count back to zero. False is returned only when decoding has been given up.
  if (sent < 0 && sent != AVERROR(EAGAIN)) {
    if (++consecutive_errors_ > kMaxDecodeErrors) {
      fail_decoding("the pictures of " + source_.name +
                    " cannot be decoded: " + av_error_text(sent));
      return false;
    }
  }
  return receive_frames();
}

// At the end of the file: the pictures still inside the decoder, then the end of the pass.
void MovieDecoder::drain_pictures() {
  // A null packet tells the decoder that no more input follows, so it releases the pictures it was
  // holding for reordering.
  avcodec_send_packet(codec_, nullptr);
  if (receive_frames()) end_pass();
}

void MovieDecoder::decode_sound(const AVPacket* packet) {
  if (avcodec_send_packet(sound_codec_, packet) < 0 && packet) return;  // a damaged packet: a gap
  for (;;) {
    const int rc = avcodec_receive_frame(sound_codec_, sound_frame_);
    if (rc < 0) return;
    const AVFrame& f = *sound_frame_;
    // The resampler is built from the first decoded frame, not from the stream's header, and built
    // again whenever the format, rate or channel count changes midway.
    if (!swr_ || f.format != swr_format_ || f.sample_rate != swr_rate_ ||
        f.ch_layout.nb_channels != swr_channels_) {
      swr_free(&swr_);
      AVChannelLayout in = {};
      // Some files give only a channel count; the usual layout for that count is then assumed,
      // stereo for two.
      if (f.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in, f.ch_layout.nb_channels);
      else
        av_channel_layout_copy(&in, &f.ch_layout);
      AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
      const int made =
          swr_alloc_set_opts2(&swr_, &stereo, AV_SAMPLE_FMT_FLT, source_.sound_rate, &in,
                              static_cast<AVSampleFormat>(f.format), f.sample_rate, 0, nullptr);
      av_channel_layout_uninit(&in);
      if (made < 0 || swr_init(swr_) < 0) {
        av_frame_unref(sound_frame_);
        drop_sound("its sound cannot be converted");
        return;
      }
      swr_format_ = f.format;
      swr_rate_ = f.sample_rate;
      swr_channels_ = f.ch_layout.nb_channels;
    }
    push_sound(f.extended_data, f.nb_samples, f.best_effort_timestamp);
    av_frame_unref(sound_frame_);
  }
}

void MovieDecoder::push_sound(const std::uint8_t* const* data, int count, std::int64_t ts) {
  // An upper bound that includes what the resampler still holds; the true number is known only
  // after the conversion.
  const int room = swr_get_out_samples(swr_, count);
  if (room <= 0) return;
  sound_buffer_.resize(static_cast<std::size_t>(room) * 2);
  std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(sound_buffer_.data())};
  const int rate = source_.sound_rate;
  // What comes out first is what the resampler held back from before this frame.
  const std::int64_t held = swr_get_delay(swr_, rate);
  const int made = swr_convert(swr_, out, room, const_cast<const std::uint8_t**>(data), count);
  if (made <= 0) return;
  if (ts != AV_NOPTS_VALUE) {
    // Samples follow on from the last piece unless the track's own time jumps (a gap).
    const auto at =
        static_cast<std::int64_t>(std::llround((ts * sound_time_base_ - origin_) * rate)) - held;
    // Differences up to a twentieth of a second (2400 samples at 48000 Hz) are taken for rounding
    // in the stamps and ignored, so pieces join without small gaps or overlaps.
    if (sound_next_ < 0 || std::llabs(at - sound_next_) > rate / 20) sound_next_ = at;
  } else if (sound_next_ < 0) {
    sound_next_ = 0;
  }
  SoundChunk chunk;
  chunk.start = sound_next_;
  sound_next_ += made;
  // Sound before the pass's start (from the key frame a seek went back to) is never taken.
  const auto pass_start = static_cast<std::int64_t>(std::floor(pass_start_ * rate));
  if (chunk.start + made <= pass_start) return;
  chunk.samples.assign(sound_buffer_.begin(), sound_buffer_.begin() + made * 2);
  {
    std::lock_guard lock(mutex_);
    // Tested under the lock that start_pass uses for its reset, so an old piece cannot raise
    // sound_end_ for the new pass.
    if (pass_request_) return;  // a new pass has been asked for: this piece is stale
    chunk.pass = pass_;
    sound_end_ = std::max(sound_end_, chunk.end());
    sound_queue_.push_back(std::move(chunk));
  }
  main_wake_.notify_all();
}

void MovieDecoder::end_sound() {
  if (sound_codec_) {
    // A null packet drains the decoder first; only then can the resampler be emptied of its last
    // samples.
    decode_sound(nullptr);
    if (swr_) push_sound(nullptr, 0, AV_NOPTS_VALUE);  // what the resampler still holds
  }
  {
    std::lock_guard lock(mutex_);
    // Set even when there is no sound decoder, so that a waiting take_sound ends. With a new pass
    // requested, the end found here belongs to the old one.
    if (!pass_request_) sound_ended_ = true;
  }
  main_wake_.notify_all();
}

void MovieDecoder::drop_sound(const std::string& why) {
  log_warning("movie: ", source_.name, ": ", why, "; the rest plays silent");
  avcodec_free_context(&sound_codec_);
  // From here on the track's packets match neither stream and are passed over.
  sound_stream_index_ = -1;
  for (AVPacket*& packet : sound_packets_) av_packet_free(&packet);
  sound_packets_.clear();
  sound_packet_bytes_ = 0;
  std::lock_guard lock(mutex_);
  sound_lost_ = true;
}

bool MovieDecoder::receive_frames() {
  for (;;) {
    const int rc = avcodec_receive_frame(codec_, frame_);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) {
      if (++consecutive_errors_ > kMaxDecodeErrors) {
        fail_decoding("the pictures of " + source_.name +
                      " cannot be decoded: " + av_error_text(rc));
        return false;
      }
      // A single error is forgiven, and the next packet gets its chance.
      return true;
    }
    consecutive_errors_ = 0;
    ++frames_decoded_;
    offer_frame(frame_);
    av_frame_unref(frame_);
  }
}

void MovieDecoder::offer_frame(AVFrame* frame) {
  const std::int64_t ts = frame->best_effort_timestamp;
  // A picture without a timestamp follows the previous one by one frame step. Right after a seek
  // last_time_ is -1, so the result is raised to 0 below.
  double time =
      ts != AV_NOPTS_VALUE ? (ts - start_pts_) * time_base_ : last_time_ + info_.frame_duration;
  time = std::max(time, 0.0);
  last_time_ = std::max(last_time_, time);
  // Pictures up to the pass's start are held back: only the newest of them is shown.
  if (time <= pass_start_ + kTimeSlack) {
    if (has_held_) av_frame_unref(held_);
    // Moves the picture's buffers into held_ and leaves frame empty. For a pass starting at 2.0
    // with pictures at 1.96, 2.0 and 2.04, the second replaces the first here, and the third sends
    // 2.0 out before itself.
    av_frame_move_ref(held_, frame);
    held_time_ = time;
    has_held_ = true;
    return;
  }
  if (has_held_) {
    push_frame(held_, held_time_);
    av_frame_unref(held_);
    has_held_ = false;
  }
  push_frame(frame, time);
}

void MovieDecoder::push_frame(AVFrame* frame, double time) {
  DecodedFrame out;
  out.pass = pass_;
  out.time = time;
  // The index comes from the time, so it stays right after a seek: 0.067 s at 30 frames per second
  // is 2.01, picture 2. Without a known rate it is just the count of decoded pictures.
  out.index = info_.frame_rate > 0 ? std::llround(time * info_.frame_rate) : frames_decoded_ - 1;
  out.image = free_picture();
  std::string error;
  // Converted outside the lock, so the main thread can go on taking pictures meanwhile.
  if (!converter_->convert(*frame, *out.image, error)) {
    fail_decoding("cannot show the pictures of " + source_.name + ": " + error);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // No test for a newer pass is needed here, because drop_stale removes the picture by its
    // number.
    queue_.push_back(std::move(out));
  }
  main_wake_.notify_all();
}

std::shared_ptr<Image> MovieDecoder::free_picture() {
  // Enough for the queue, the picture shown, one a renderer keeps and the one being made.
  constexpr std::size_t kPictures = kQueueCapacity + 4;
  for (const auto& picture : pictures_) {
    // A count of 1 means only the pool still holds the image, so it can be overwritten and its
    // memory reused.
    if (picture.use_count() == 1) {
      // The last other holder let go: what it did with the picture is done before we write.
      std::atomic_thread_fence(std::memory_order_acquire);
      return picture;
    }
  }
  auto picture = std::make_shared<Image>();
  // When the pool is full, the extra image is not remembered and goes away with its last holder.
  if (pictures_.size() < kPictures) pictures_.push_back(picture);
  return picture;
}

void MovieDecoder::end_pass() {
  // A pass that starts at or after the last picture has only held pictures; the newest is sent
  // now, so there is something to show.
  if (has_held_) {
    push_frame(held_, held_time_);
    av_frame_unref(held_);
    has_held_ = false;
  }
  // The count runs over all passes, so this catches a movie that has never given a picture, not a
  // pass that happens to be empty.
  if (frames_decoded_ == 0) {
    fail_decoding("no picture of " + source_.name + " could be decoded");
    return;
  }
  {
    std::lock_guard lock(mutex_);
    ended_pass_ = pass_;
    // The last picture lasts one frame step: at 9.967 s and 30 frames per second the end is 10.0
    // s. The end never lies before the pass's start.
    end_time_ = std::max(last_time_ + info_.frame_duration, pass_start_);
  }
  main_wake_.notify_all();
}

void MovieDecoder::fail_decoding(std::string text) {
  {
    std::lock_guard lock(mutex_);
    // Final for this decoder: nothing clears the flag, and run() then takes up no further pass.
    // The wake-up releases a main thread waiting for a picture or sound.
    decode_failed_ = true;
    failure_text_ = std::move(text);
  }
  main_wake_.notify_all();
}

}  // namespace engine::detail
