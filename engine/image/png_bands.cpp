// PNG encoding on several threads. Rows are filtered as libpng's adaptive filter chooses
// (the filter with the smallest sum of absolute differences per row), then the filtered
// bytes are deflated in bands: each band's raw deflate stream is primed with the 32 KB of
// filtered bytes before it and ends on a byte boundary without the final bit (a sync flush),
// the last one with it, so the bands join into one zlib stream as a single deflate would
// have written it, only a little larger.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "engine/core/worker_pool.h"
#include "engine/image/codec.h"

namespace engine {
namespace {

constexpr std::size_t kWindow = 32 * 1024;
constexpr int kBytesPerPixel = 4;

int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Filters one row into `out` (1 + row bytes): the type byte, then the filtered bytes.
void filter_row(const std::uint8_t* row, const std::uint8_t* above, std::size_t length,
                std::uint8_t* out, std::array<std::vector<std::uint8_t>, 5>& trial) {
  for (auto& t : trial) t.resize(length);
  std::array<unsigned long, 5> cost{};
  for (std::size_t i = 0; i < length; ++i) {
    const int x = row[i];
    const int a = i >= kBytesPerPixel ? row[i - kBytesPerPixel] : 0;
    const int b = above ? above[i] : 0;
    const int c = above && i >= kBytesPerPixel ? above[i - kBytesPerPixel] : 0;
    const std::uint8_t v[5] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x - a),
                               static_cast<std::uint8_t>(x - b),
                               static_cast<std::uint8_t>(x - ((a + b) >> 1)),
                               static_cast<std::uint8_t>(x - paeth(a, b, c))};
    for (int f = 0; f < 5; ++f) {
      trial[f][i] = v[f];
      cost[f] += v[f] < 128 ? v[f] : 256 - v[f];  // as a signed byte's size
    }
  }
  const int best = static_cast<int>(std::min_element(cost.begin(), cost.end()) - cost.begin());
  out[0] = static_cast<std::uint8_t>(best);
  std::memcpy(out + 1, trial[best].data(), length);
}

void put32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void put_chunk(Bytes& out, const char type[4], const std::uint8_t* data, std::size_t size) {
  put32(out, static_cast<std::uint32_t>(size));
  const std::size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  if (size) out.insert(out.end(), data, data + size);
  put32(out,
        static_cast<std::uint32_t>(crc32(0, out.data() + at, static_cast<uInt>(out.size() - at))));
}

}  // namespace

Result<Bytes> encode_png_parallel(const Image& image, int compression_level, WorkerPool& pool) {
  if (image.empty() ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return Error{"PNG encode: the picture is empty or its pixels do not match its size"};
  const int level = std::clamp(compression_level, 0, 9);
  const std::size_t row = image.stride(), line = row + 1;
  const int height = image.height;
  std::vector<std::uint8_t> filtered(line * height);

  // Bands of whole rows: enough for every thread, each large enough to compress well.
  const int bands = std::clamp(static_cast<int>(filtered.size() / (256 * 1024)), 1,
                               std::max(1, pool.threads() * 2));
  const int rows_per_band = (height + bands - 1) / bands;
  pool.run(bands, [&](int band) {
    std::array<std::vector<std::uint8_t>, 5> trial;
    const int first = band * rows_per_band, last = std::min(height, first + rows_per_band);
    for (int y = first; y < last; ++y)
      filter_row(image.pixel(0, y), y > 0 ? image.pixel(0, y - 1) : nullptr, row,
                 filtered.data() + line * y, trial);
  });

  std::vector<Bytes> deflated(bands);
  std::vector<std::string> errors(bands);
  pool.run(bands, [&](int band) {
    const std::size_t begin = line * std::min(height, band * rows_per_band);
    const std::size_t end = line * std::min(height, (band + 1) * rows_per_band);
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      errors[band] = "deflate could not start";
      return;
    }
    if (begin > 0) {
      const std::size_t primed = std::min(kWindow, begin);
      deflateSetDictionary(&z, filtered.data() + begin - primed, static_cast<uInt>(primed));
    }
    Bytes& out = deflated[band];
    out.resize(deflateBound(&z, end - begin) + 16);
    z.next_in = filtered.data() + begin;
    z.avail_in = static_cast<uInt>(end - begin);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const bool final = band == bands - 1;
    const int result = deflate(&z, final ? Z_FINISH : Z_SYNC_FLUSH);
    if ((final && result != Z_STREAM_END) || (!final && result != Z_OK) || z.avail_in != 0)
      errors[band] = "deflate stopped early";
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
  });
  for (const std::string& e : errors)
    if (!e.empty()) return Error{"PNG encode: " + e};

  Bytes idat;
  // The zlib header (deflate, 32 KB window, the level's hint, check bits) and, after the
  // bands, the Adler-32 of everything compressed.
  const std::uint8_t flags = level <= 1 ? 0x01 : level <= 5 ? 0x5E : level == 6 ? 0x9C : 0xDA;
  idat.push_back(0x78);
  idat.push_back(flags);
  for (const Bytes& d : deflated) idat.insert(idat.end(), d.begin(), d.end());
  put32(idat, static_cast<std::uint32_t>(adler32(adler32(0, nullptr, 0), filtered.data(),
                                                 static_cast<uInt>(filtered.size()))));

  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes header;
  put32(header, static_cast<std::uint32_t>(image.width));
  put32(header, static_cast<std::uint32_t>(image.height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive, no interlace
  png.reserve(idat.size() + 64);
  put_chunk(png, "IHDR", header.data(), header.size());
  put_chunk(png, "IDAT", idat.data(), idat.size());
  put_chunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace engine
