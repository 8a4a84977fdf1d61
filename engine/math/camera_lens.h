// The pinhole model of a real camera: focal lengths and principal point in pixels of its
// pictures, width x height (rows from the top, pixel centres at whole numbers, as OpenCV
// counts them). The AR layer measures poses through it and the scene draws through it.
#pragma once

#include <cmath>

namespace engine {

struct CameraLens {
  float fx = 0, fy = 0, cx = 0, cy = 0;
  int width = 0, height = 0;
  bool valid() const { return fx > 0 && fy > 0 && width > 0 && height > 0; }

  // Square pixels, centred, with this vertical field of view in degrees.
  static CameraLens from_fov(int width, int height, float vertical_fov_degrees) {
    const float f =
        static_cast<float>(height) / 2 / std::tan(vertical_fov_degrees * 3.14159265f / 360.0f);
    return {f, f, static_cast<float>(width) / 2, static_cast<float>(height) / 2, width, height};
  }
};

}  // namespace engine
