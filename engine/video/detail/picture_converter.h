// PictureConverter: turns decoded pictures (whatever pixel format the decoder gives) into
// tight RGBA Images, turned upright by the movie's display rotation.
//
// libswscale writes whole SIMD blocks, so at widths that are not a multiple of its block it
// writes past the end of each line. It therefore never writes into the Image: every band of
// rows goes into a scratch with aligned, padded lines and is copied (or turned) from there.
// Large pictures are cut into bands converted in parallel, each with its own context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/worker_pool.h"
#include "engine/image/image.h"

struct AVFrame;
struct SwsContext;

namespace engine::detail {

class PictureConverter {
 public:
  // `rotation`: the clockwise turn that shows the picture upright (0, 90, 180 or 270).
  // `threads`: how many threads may share one picture (at least 1).
  PictureConverter(int rotation, int threads);
  ~PictureConverter();
  PictureConverter(const PictureConverter&) = delete;
  PictureConverter& operator=(const PictureConverter&) = delete;

  int rotation() const { return rotation_; }
  // The upright size of a picture stored as width x height.
  void upright_size(int width, int height, int& out_width, int& out_height) const;

  // Converts `frame` into `out`, resizing `out` when its size differs (a buffer of the right
  // size is reused as it is). False, with `error` set, when the frame cannot be converted.
  bool convert(const AVFrame& frame, Image& out, std::string& error);
  // The same into rows of upright pixels `stride` bytes apart at `dest`; nothing outside the
  // upright width x height pixels is written.
  bool convert(const AVFrame& frame, std::uint8_t* dest, std::size_t stride, std::string& error);

 private:
  struct Band {
    SwsContext* sws = nullptr;
    std::vector<std::uint8_t> scratch;
  };
  struct Target {
    std::uint8_t* data;
    std::size_t stride;
    std::uint8_t* pixel(int x, int y) const {
      return data + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
    }
  };
  bool convert_band(const AVFrame& frame, int band, int rows_per_band, const Target& out);
  void place_rows(const std::uint8_t* scratch, int line, int width, int height, int y0, int rows,
                  const Target& out) const;

  int rotation_;
  int threads_;
  std::vector<Band> bands_;
  std::unique_ptr<WorkerPool> workers_;
};

}  // namespace engine::detail
