#include "engine/video/detail/picture_converter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

namespace engine::detail {
namespace {

// Lines of the scratch are padded to this many bytes, more than any SIMD block swscale
// writes at the end of a line.
constexpr int kLineAlign = 64;
// Pictures below this many pixels are converted on one thread: handing out bands costs more.
constexpr std::int64_t kParallelPixels = 512 * 512;
// Band heights are a multiple of this, so every band starts on a whole chroma row.
constexpr int kBandRowStep = 16;

int padded_line(int width) {
  return (width * 4 + 2 * kLineAlign - 1) / kLineAlign * kLineAlign;
}

}  // namespace

PictureConverter::PictureConverter(int rotation, int threads)
    : rotation_(rotation), threads_(std::max(threads, 1)) {}

PictureConverter::~PictureConverter() {
  workers_.reset();
  for (Band& band : bands_) sws_freeContext(band.sws);
}

void PictureConverter::upright_size(int width, int height, int& out_width, int& out_height) const {
  const bool sideways = rotation_ == 90 || rotation_ == 270;
  out_width = sideways ? height : width;
  out_height = sideways ? width : height;
}

bool PictureConverter::convert(const AVFrame& frame, Image& out, std::string& error) {
  int out_w = 0, out_h = 0;
  upright_size(frame.width, frame.height, out_w, out_h);
  if (out.width != out_w || out.height != out_h) out = Image(out_w, out_h);
  return convert(frame, out.rgba.data(), out.stride(), error);
}

bool PictureConverter::convert(const AVFrame& frame, std::uint8_t* dest, std::size_t stride,
                               std::string& error) {
  const int w = frame.width;
  const int h = frame.height;
  if (w <= 0 || h <= 0) {
    error = "a picture without a size";
    return false;
  }
  const Target out{dest, stride};

  int count = 1;
  if (static_cast<std::int64_t>(w) * h >= kParallelPixels && threads_ > 1) {
    count = std::min(threads_, (h + kBandRowStep - 1) / kBandRowStep);
  }
  const int rows = ((h + count - 1) / count + kBandRowStep - 1) / kBandRowStep * kBandRowStep;
  count = (h + rows - 1) / rows;
  if (static_cast<int>(bands_.size()) < count) bands_.resize(count);
  if (count > 1 && !workers_) workers_ = std::make_unique<WorkerPool>(threads_);

  bool ok = true;
  if (count == 1) {
    ok = convert_band(frame, 0, rows, out);
  } else {
    std::vector<char> band_ok(count, 1);
    workers_->run(count, [&](int i) { band_ok[i] = convert_band(frame, i, rows, out); });
    ok = std::all_of(band_ok.begin(), band_ok.end(), [](char b) { return b != 0; });
  }
  if (!ok) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame.format));
    error =
        std::string("no conversion from ") + (name ? name : "an unknown pixel format") + " to RGBA";
  }
  return ok;
}

bool PictureConverter::convert_band(const AVFrame& frame, int index, int rows_per_band,
                                    const Target& out) {
  const int w = frame.width;
  const int y0 = index * rows_per_band;
  const int rows = std::min(rows_per_band, frame.height - y0);
  if (rows <= 0) return true;
  const auto format = static_cast<AVPixelFormat>(frame.format);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (!desc) return false;

  Band& band = bands_[index];
  band.sws = sws_getCachedContext(band.sws, w, rows, format, w, rows, AV_PIX_FMT_RGBA, SWS_BILINEAR,
                                  nullptr, nullptr, nullptr);
  if (!band.sws) return false;
  const int line = padded_line(w);
  // One spare line below the band as well: a block may also run past the last line's end.
  const std::size_t scratch_size = static_cast<std::size_t>(line) * (rows + 1);
  if (band.scratch.size() < scratch_size) band.scratch.resize(scratch_size);

  // The band's source lines: planes with subsampled rows start at their own row.
  const std::uint8_t* src[4] = {};
  int src_stride[4] = {};
  for (int p = 0; p < 4 && frame.data[p]; ++p) {
    const int plane_y = p == 1 || p == 2 ? y0 >> desc->log2_chroma_h : y0;
    src[p] = frame.data[p] + static_cast<std::ptrdiff_t>(plane_y) * frame.linesize[p];
    src_stride[p] = frame.linesize[p];
  }
  // Palette formats keep their palette in data[1], which is not a plane of rows.
  if (desc->flags & AV_PIX_FMT_FLAG_PAL) src[1] = frame.data[1];

  std::uint8_t* dst[4] = {band.scratch.data(), nullptr, nullptr, nullptr};
  const int dst_stride[4] = {line, 0, 0, 0};
  if (sws_scale(band.sws, src, src_stride, 0, rows, dst, dst_stride) != rows) return false;
  place_rows(band.scratch.data(), line, w, frame.height, y0, rows, out);
  return true;
}

// Copies converted rows y0..y0+rows of a width x height picture into `out`, turned.
void PictureConverter::place_rows(const std::uint8_t* scratch, int line, int width, int height,
                                  int y0, int rows, const Target& out) const {
  const auto pixel_in = [&](int r, int x) {
    return scratch + static_cast<std::size_t>(r) * line + x * 4;
  };
  switch (rotation_) {
    case 0:
      for (int r = 0; r < rows; ++r)
        std::memcpy(out.pixel(0, y0 + r), pixel_in(r, 0), static_cast<std::size_t>(width) * 4);
      break;
    case 180:
      for (int r = 0; r < rows; ++r) {
        std::uint8_t* d = out.pixel(width - 1, height - 1 - (y0 + r));
        for (int x = 0; x < width; ++x, d -= 4) std::memcpy(d, pixel_in(r, x), 4);
      }
      break;
    case 90:
      // Source row y becomes column height-1-y and source column x row x. Walking the band
      // column by column writes runs of `rows` pixels side by side in one row.
      for (int x = 0; x < width; ++x) {
        std::uint8_t* d = out.pixel(height - y0 - rows, x);
        for (int r = rows - 1; r >= 0; --r, d += 4) std::memcpy(d, pixel_in(r, x), 4);
      }
      break;
    case 270:
      // Source row y becomes column y and source column x row width-1-x.
      for (int x = 0; x < width; ++x) {
        std::uint8_t* d = out.pixel(y0, width - 1 - x);
        for (int r = 0; r < rows; ++r, d += 4) std::memcpy(d, pixel_in(r, x), 4);
      }
      break;
  }
}

}  // namespace engine::detail
