// Text drawn with FreeType: fonts with a glyph cache, UTF-8 input, sizes in pixels,
// alignment in a rectangle, line breaks at "\n" and (optionally) at the rectangle's width,
// following the Japanese line breaking rules. A character the font lacks shows as a box.
// A Font is used from one thread (the main thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/core/result.h"
#include "engine/image/image.h"
#include "engine/math/math.h"

namespace engine {

class Rasterizer;

enum class TextAlign { Left, Center, Right };
enum class TextVerticalAlign { Top, Middle, Bottom };

struct TextStyle {
  float size = 32;  // em size in pixels
  Color color = Color::black();
  TextAlign align = TextAlign::Left;
  TextVerticalAlign vertical_align = TextVerticalAlign::Top;
  float line_spacing = 1.0f;  // multiplies the font's line height
  bool wrap = true;           // break lines that would pass the rectangle's width
};

// One glyph as drawn: its coverage bitmap, and where it sits relative to the pen.
struct Glyph {
  std::vector<std::uint8_t> coverage;  // width * height, rows from the top
  int width = 0, height = 0;
  int left = 0, top = 0;    // bitmap offset from the pen: right, and up from the baseline
  float advance = 0;        // pixels to the next pen position
  std::uint32_t index = 0;  // 0 when the font has no glyph: a box is drawn instead
};

// A glyph placed by layout: pen position relative to the rectangle's top-left corner,
// x to the right and `baseline` downwards, in pixels.
struct PlacedGlyph {
  const Glyph* glyph;
  float x, baseline;
  int line = 0;
};

struct TextLayout {
  std::vector<PlacedGlyph> glyphs;  // valid until the font's next layout or draw
  std::vector<float> line_widths;
  float width = 0;   // widest line
  float height = 0;  // lines * line height
  float ascender = 0, line_height = 0;
};

class Font {
 public:
  static Result<std::shared_ptr<Font>> load(const std::filesystem::path& file);
  // The first of `candidates` that loads and draws Japanese; one without Japanese is logged
  // as an error and passed over.
  static Result<std::shared_ptr<Font>> load_japanese(
      const std::vector<std::filesystem::path>& candidates);
  // The system's Japanese-capable font (the file named by QEL_FONT, or IPA Gothic from
  // Debian's fonts-ipafont-gothic), found by load_japanese once and shared.
  static Result<std::shared_ptr<Font>> load_default();

  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  const std::string& name() const { return name_; }
  bool has_glyph(char32_t code) const;
  // Whether the font draws Japanese (kana, kanji and punctuation).
  bool has_japanese() const;

  // The glyph of one character at a pixel size (cached).
  const Glyph& glyph(char32_t code, int pixel_size);

  // Lines laid out in a box of the given width (no wrapping when infinite or !style.wrap).
  TextLayout layout(std::string_view utf8, const TextStyle& style,
                    float max_width = std::numeric_limits<float>::infinity());
  // Size of the laid-out text: {widest line, lines * line height}.
  Vec2 measure(std::string_view utf8, const TextStyle& style,
               float max_width = std::numeric_limits<float>::infinity());
  // Draws the text aligned in `box` (target pixels, y up).
  void draw(Rasterizer& rasterizer, std::string_view utf8, Rect box, const TextStyle& style);
  // Draws the text on a panel in the world: `corners` (bottom-left, top-left, top-right,
  // bottom-right, as for draw_quad_world) carry a box of `box_size` layout pixels, so
  // sizes and wrapping work as in `draw`. Depth-tested, writing no depth.
  void draw_world(Rasterizer& rasterizer, std::string_view utf8, const Vec3 (&corners)[4],
                  Vec2 box_size, const Mat4& view_projection, const TextStyle& style,
                  bool depth_test = true);

  std::size_t cached_glyphs() const { return cache_.size(); }

 private:
  struct Face;
  explicit Font(std::unique_ptr<Face> face, std::string name);
  void use_size(int pixel_size);

  std::unique_ptr<Face> face_;
  std::string name_;
  int current_size_ = 0;
  std::unordered_map<std::uint64_t, Glyph> cache_;
  std::unordered_map<const Glyph*, Image> pictures_;  // glyphs as RGBA, for world panels
  std::unordered_set<char32_t> reported_missing_;
};

// Decodes UTF-8; malformed bytes become U+FFFD.
std::u32string decode_utf8(std::string_view text);

}  // namespace engine
