/*
 * Paints a wooden table top by formula, then lays the target pictures on a copy of it as cards
 * with a paper margin and a soft shadow. Setting a different list only marks the picture stale;
 * the painting is done, and the version raised, by the next picture() call. A rebuild makes a new
 * image and leaves the old one as it was, so a caller still holding the earlier pointer keeps a
 * whole picture.
 */
#include "engine/scene_render/camera_feed.h"

#include <algorithm>
#include <cmath>

namespace engine {
namespace {

std::uint8_t to_byte(float v) {
  // The clamp comes before the rounding half, so 255 becomes 255.5 and is cut to 255, which still
  // fits a byte.
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f);
}

// Cheap value noise from an integer hash, so the table looks the same in every run.
float hash_noise(int x, int y) {
  // Unsigned arithmetic wraps by definition, where the same products in int could overflow.
  std::uint32_t h =
      static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  // Sixteen bits over 65535 give 0 to 1 with both ends included, so callers subtract 0.5 to centre
  // it.
  return static_cast<float>((h ^ (h >> 16)) & 0xffff) / 65535.0f;
}

// Oak boards running along the picture's height, lit from above and a little to the left,
// darker towards the corners as a phone camera sees them.
Image make_table(int width, int height) {
  Image image(width, height);
  const float board = std::max(1.0f, width / 4.5f);
  const float cx = width * 0.42f, cy = height * 0.38f;
  const float reach = std::hypot(static_cast<float>(width), static_cast<float>(height)) * 0.75f;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int plank = static_cast<int>(x / board);
      const float in_plank = x / board - plank;
      // The hash sees only the board's number here, so a whole board shares one shift and the
      // grain does not run on across a seam.
      const float offset = hash_noise(plank, 7) * 400.0f;
      const float grain = 0.5f + 0.5f * std::sin((y + offset) * 0.021f +
                                                 std::sin(x * 0.045f + plank * 1.7f) * 2.3f);
      // With boards 240 pixels wide this darkens the first three columns and the last two of each.
      const float seam = in_plank < 0.012f || in_plank > 0.988f ? 0.55f : 1.0f;
      const float speck = (hash_noise(x, y) - 0.5f) * 10.0f;
      const float d = std::hypot(x - cx, y - cy) / reach;
      // At 1080x1920 the light falls from 1.08 at its centre to about 0.72 in the bottom right
      // corner, where d is about 0.81.
      const float light = (1.08f - 0.55f * d * d) * seam;
      const float tone = 0.82f + 0.18f * grain + (hash_noise(plank, 3) - 0.5f) * 0.12f;
      std::uint8_t* p = image.pixel(x, y);
      p[0] = to_byte((168 * tone + speck) * light);
      p[1] = to_byte((118 * tone + speck) * light);
      p[2] = to_byte((74 * tone + speck) * light);
      p[3] = 255;
    }
  }
  return image;
}

// Darkens the table around a card as its soft shadow.
void drop_shadow(Image& image, int x, int y, int w, int h, int spread) {
  // The shadow reaches one and a half spreads past the right and bottom edges, its shift plus its
  // fade, so two spreads there are enough.
  const int x0 = std::max(0, x - spread), x1 = std::min(image.width, x + w + 2 * spread);
  const int y0 = std::max(0, y - spread), y1 = std::min(image.height, y + h + 2 * spread);
  for (int row = y0; row < y1; ++row)
    for (int col = x0; col < x1; ++col) {
      // Distance outside the card moved down-right by half the spread (light from top-left).
      const float dx = std::max({0.0f, static_cast<float>(x + spread / 2 - col),
                                 static_cast<float>(col - (x + w + spread / 2))});
      const float dy = std::max({0.0f, static_cast<float>(y + spread / 2 - row),
                                 static_cast<float>(row - (y + h + spread / 2))});
      const float t = std::hypot(dx, dy) / static_cast<float>(spread);
      if (t >= 1) continue;
      // Keeps 55% of the colour under the card and about 89% halfway out, fading to no change at t
      // = 1.
      const float keep = 1.0f - 0.45f * (1.0f - t) * (1.0f - t);
      std::uint8_t* p = image.pixel(col, row);
      for (int c = 0; c < 3; ++c) p[c] = to_byte(p[c] * keep);
    }
}

}  // namespace

SampleCameraFeed::SampleCameraFeed(int width, int height)
    : width_(std::max(1, width)), height_(std::max(1, height)) {}

void SampleCameraFeed::set_targets_in_view(std::vector<std::shared_ptr<const Image>> pictures) {
  std::erase_if(pictures, [](const auto& p) { return !p || p->empty(); });
  // Compares pointers, not pixels: an image changed in place under the same pointer does not cause
  // a rebuild.
  if (pictures == targets_) return;
  targets_ = std::move(pictures);
  stale_ = true;
}

SampleCameraFeed::Card SampleCameraFeed::card_place(int width, int height, int index, int count,
                                                    const Image& picture) {
  count = std::max(1, count);
  // Cards share the middle of the view side by side, each at most 60% of the width.
  const float slot = width * 0.9f / count;
  // At width 1080 a single card may be 648 wide (the 60% limit); with two, each slot is 486 and a
  // card at most 437.
  const float max_w = std::min(slot * 0.9f, width * 0.6f);
  const float max_h = height * 0.45f;
  // The picture must not be empty, or this divides by zero; set_targets_in_view drops such
  // pictures beforehand.
  const float aspect = static_cast<float>(picture.width) / picture.height;
  float w = max_w, h = max_w / aspect;
  if (h > max_h) {
    h = max_h;
    w = max_h * aspect;
  }
  const float centre_x = width * 0.05f + slot * (index + 0.5f);
  return {static_cast<int>(centre_x - w / 2), static_cast<int>(height * 0.5f - h / 2),
          std::max(1, static_cast<int>(w)), std::max(1, static_cast<int>(h))};
}

std::shared_ptr<const Image> SampleCameraFeed::picture() {
  if (stale_) rebuild();
  return picture_;
}

void SampleCameraFeed::rebuild() {
  stale_ = false;
  if (!table_) table_ = std::make_shared<Image>(make_table(width_, height_));
  if (targets_.empty()) {
    // The table itself is handed out here, which is why cards are painted on a copy.
    picture_ = table_;
    ++version_;
    return;
  }
  auto image = std::make_shared<Image>(*table_);
  const int count = static_cast<int>(targets_.size());
  for (int i = 0; i < count; ++i) {
    const Image& target = *targets_[i];
    const Card card = card_place(width_, height_, i, count, target);
    // A white paper margin around the print, as the printed markers have.
    const int margin = std::max(2, card.width / 24);
    // Shadow, paper and print go on in this order, each covering the middle of the one before; the
    // shadow is sized to the paper, not to the print.
    drop_shadow(*image, card.x - margin, card.y - margin, card.width + 2 * margin,
                card.height + 2 * margin, std::max(4, card.width / 12));
    Image paper(card.width + 2 * margin, card.height + 2 * margin);
    fill(paper, 246, 244, 238);
    blit(paper, *image, card.x - margin, card.y - margin);
    blit(resize(target, card.width, card.height, ResizeFilter::Bilinear), *image, card.x, card.y);
  }
  picture_ = std::move(image);
  ++version_;
}

}  // namespace engine
