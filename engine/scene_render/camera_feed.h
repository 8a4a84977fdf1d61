// CameraFeed: the picture the AR camera sees, drawn behind the scene by cameras that clear
// to it. The AR layer's backend provides one; where no camera exists SampleCameraFeed makes
// a table-top picture and lays the printed targets in view onto it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/image/image.h"

namespace engine {

class CameraFeed {
 public:
  virtual ~CameraFeed() = default;
  // The current picture (rows from the top), or nullptr while there is none. The same
  // pointer comes back until version() changes. Main thread.
  virtual std::shared_ptr<const Image> picture() = 0;
  virtual std::uint64_t version() const = 0;
};

// A made-up camera: a wooden table top under a soft light, seen from above, with the
// pictures of the targets in view lying on it as printed cards, side by side.
class SampleCameraFeed : public CameraFeed {
 public:
  // Portrait 1080p, as a phone camera held upright gives.
  explicit SampleCameraFeed(int width = 1080, int height = 1920);

  // The printed targets in view, in order; nullptr entries and empty pictures are skipped.
  // The picture is rebuilt only when the list differs from the last one.
  void set_targets_in_view(std::vector<std::shared_ptr<const Image>> pictures);

  std::shared_ptr<const Image> picture() override;
  std::uint64_t version() const override { return version_; }

  // Where the card of target `index` of `count` lies on a picture of this size (pixels,
  // x from the left, y from the top); tests use it to look at a card.
  struct Card {
    int x, y, width, height;
  };
  static Card card_place(int width, int height, int index, int count, const Image& picture);

 private:
  void rebuild();

  int width_, height_;
  std::shared_ptr<const Image> table_;  // the empty table, made once
  std::vector<std::shared_ptr<const Image>> targets_;
  std::shared_ptr<const Image> picture_;
  std::uint64_t version_ = 0;
  bool stale_ = true;
};

}  // namespace engine
