/*
 * Decodes sound files, from disk or from memory, into float samples by way of libsndfile. Both
 * loaders open a handle and pass it to read_all, which closes it on every path and turns failures
 * into an Error. For memory, the memory_* callbacks stand in for file access and share a
 * MemoryFile that holds the read position.
 */
#include "engine/audio/sound_clip.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

namespace engine {
namespace {

// The bytes are borrowed, so their owner must keep them until the handle is closed; pos stays
// between 0 and their size.
struct MemoryFile {
  std::span<const std::uint8_t> bytes;
  sf_count_t pos = 0;
};

sf_count_t memory_length(void* user) {
  return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size());
}

sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  const auto size = static_cast<sf_count_t>(file->bytes.size());
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = file->pos;
  if (whence == SEEK_END) base = size;
  file->pos = std::clamp<sf_count_t>(base + offset, 0, size);
  return file->pos;
}

sf_count_t memory_read(void* out, sf_count_t count, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  const auto size = static_cast<sf_count_t>(file->bytes.size());
  // Near the end the read is short: at 90 of 100 bytes, a request for 64 copies 10.
  const sf_count_t n = std::clamp<sf_count_t>(size - file->pos, 0, count);
  if (n > 0) std::memcpy(out, file->bytes.data() + file->pos, static_cast<std::size_t>(n));
  file->pos += n;
  return n;
}

sf_count_t memory_write(const void*, sf_count_t, void*) {
  return 0;
}

sf_count_t memory_tell(void* user) {
  return static_cast<MemoryFile*>(user)->pos;
}

// Reads every frame of an opened file and closes it.
Result<SoundClipRef> read_all(SNDFILE* file, const SF_INFO& info, std::string name) {
  if (info.channels <= 0 || info.samplerate <= 0) {
    sf_close(file);
    return Error{"sound " + name + " has no channels or no sample rate"};
  }
  auto clip = std::make_shared<SoundClip>();
  clip->name = std::move(name);
  clip->sample_rate = info.samplerate;
  clip->channels = info.channels;
  // Some formats do not know their length up front, so read until the decoder stops.
  constexpr sf_count_t kChunkFrames = 16384;
  std::vector<float> chunk(static_cast<std::size_t>(kChunkFrames * info.channels));
  for (;;) {
    const sf_count_t got = sf_readf_float(file, chunk.data(), kChunkFrames);
    if (got <= 0) break;
    // got counts frames, not floats: 1000 stereo frames append 2000 values.
    clip->samples.insert(clip->samples.end(), chunk.begin(), chunk.begin() + got * info.channels);
  }
  // The error and its text have to be taken before sf_close frees the handle. An error after some
  // good chunks drops those samples too.
  const int rc = sf_error(file);
  const std::string reason = rc ? sf_strerror(file) : "";
  sf_close(file);
  if (rc) return Error{"decoding sound " + clip->name + " failed: " + reason};
  if (clip->samples.empty()) return Error{"sound " + clip->name + " holds no samples"};
  return SoundClipRef(std::move(clip));
}

}  // namespace

Result<SoundClipRef> load_sound_clip(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // With no handle to ask, sf_strerror(nullptr) gives the reason the open failed.
  if (!file) return Error{"cannot read sound " + path + ": " + sf_strerror(nullptr)};
  return read_all(file, info, path);
}

Result<SoundClipRef> decode_sound_clip(std::span<const std::uint8_t> bytes, std::string name) {
  if (bytes.empty()) return Error{"sound " + name + " is empty"};
  MemoryFile memory{bytes, 0};
  SF_VIRTUAL_IO io{&memory_length, &memory_seek, &memory_read, &memory_write, &memory_tell};
  SF_INFO info{};
  // memory is a local that libsndfile reads through the handle; read_all closes the handle before
  // this function returns.
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
  if (!file) return Error{"cannot read sound " + name + ": " + sf_strerror(nullptr)};
  return read_all(file, info, std::move(name));
}

}  // namespace engine
