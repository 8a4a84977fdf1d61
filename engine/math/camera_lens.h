// The pinhole model of a real camera: focal lengths and principal point in pixels of its
// pictures, width x height (rows from the top, pixel centres at whole numbers, as OpenCV
// counts them). The AR layer measures poses through it and the scene draws through it.
#pragma once

namespace engine {

struct CameraLens {
  float fx = 0, fy = 0, cx = 0, cy = 0;
  int width = 0, height = 0;
  bool valid() const { return fx > 0 && fy > 0 && width > 0 && height > 0; }
};

}  // namespace engine
