/*
 * Turns UTF-8 text into placed glyph bitmaps and hands them to a Rasterizer. The text is decoded
 * to code points, each is found in or rendered into a cache keyed by size and character, and
 * layout() sets the pens, breaks lines and measures baselines downwards from the top of the box.
 * draw() places coverage masks on whole pixels, while draw_world() maps each glyph's rectangle
 * onto a panel as a textured quad. Layouts point into the cache, and layout() empties it when it
 * has grown too large, so a layout has to be used up before the next one is made.
 */
#include "engine/render/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "engine/core/log.h"
#include "engine/render/rasterizer.h"

namespace engine {
namespace {

// Bounded so a long session with many sizes cannot grow without end.
constexpr std::size_t kMaxCachedGlyphs = 8192;

// FT_Error_String returns null when FreeType was built without its message table, so the number
// stands in.
std::string freetype_error(FT_Error error) {
  const char* text = FT_Error_String(error);
  if (text) return text;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "FreeType error %d", error);
  return buffer;
}

// The no-break space is not listed, so it never counts as a place to break after.
bool is_break_space(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\u3000';
}

// Line breaking rules of Japanese text: closing brackets and punctuation never begin a line,
// opening brackets never end one.
constexpr std::u32string_view kNoLineStart =
    U"、。，．・：；？！‼⁇⁈⁉゛゜ヽヾゝゞ々〻ー‐゠–〜～）］｝」』】〕〉》〙〗〟’”｠»"
    U"｡｣､･ﾞﾟ)]},.:;?!%％‰°′″℃";
constexpr std::u32string_view kNoLineEnd = U"（［｛「『【〔〈《〘〖〝‘“｟«｢([{";

bool may_start_line(char32_t c) {
  return kNoLineStart.find(c) == std::u32string_view::npos;
}
bool may_end_line(char32_t c) {
  return kNoLineEnd.find(c) == std::u32string_view::npos;
}

// Characters that take no room and show nothing (controls, joiners, direction marks,
// variation selectors): a font without them is not missing anything.
bool is_invisible(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0xad || c == 0x34f ||
         (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2060 && c <= 0x206f) || (c >= 0xfe00 && c <= 0xfe0f) || c == 0xfeff ||
         (c >= 0xe0000 && c <= 0xe0fff);
}

// What a character the font lacks is drawn as: a hollow box about the height of a capital,
// so that the gap is seen and not mistaken for a space.
Glyph missing_glyph_box(int pixel_size) {
  Glyph g;
  // At 32 pixels the stroke is 2, the box 16 by 22, the side gap 3 and the advance 16 + 2 * 3 =
  // 22. The minimums keep a hole in the box even at size 1. The index stays 0 but the advance does
  // not, which is how layout() tells a box from an invisible character.
  const int stroke = std::max(1, static_cast<int>(std::lround(pixel_size / 16.0)));
  g.width = std::max(3, static_cast<int>(std::lround(pixel_size * 0.5)));
  g.height = std::max(4, static_cast<int>(std::lround(pixel_size * 0.7)));
  g.left = std::max(1, static_cast<int>(std::lround(pixel_size * 0.08)));
  g.top = g.height;
  g.advance = static_cast<float>(g.width + 2 * g.left);
  g.coverage.assign(static_cast<std::size_t>(g.width) * g.height, 0);
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x)
      if (x < stroke || y < stroke || x >= g.width - stroke || y >= g.height - stroke)
        g.coverage[static_cast<std::size_t>(y) * g.width + x] = 255;
  return g;
}

// Characters every Japanese font has (hiragana, katakana, a kanji, the full stop).
constexpr char32_t kJapaneseProbe[] = {U'あ', U'ア', U'日', U'。'};

}  // namespace

// Each face owns a library of its own. The face has to go first, because FT_Done_FreeType also
// destroys the faces opened from it. The null checks let a load that stopped half way clean up
// through the same destructor.
struct Font::Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~Face() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    int extra = 0;
    // The smallest code that needs this many bytes. A longer form than necessary is refused: C0 80
    // decodes to 0, which is below 0x80.
    char32_t code = 0, min = 0;
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      extra = 1, code = c & 0x1f, min = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2, code = c & 0x0f, min = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3, code = c & 0x07, min = 0x10000;
    } else {
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    std::size_t j = 1;
    // Stops at the end of the text or at the first byte that is not a continuation, so j is the
    // number of bytes consumed. E3 81 82 goes 0x3, 0xC1, 0x3042.
    for (; j <= static_cast<std::size_t>(extra) && i + j < n && (s[i + j] & 0xc0) == 0x80; ++j)
      code = (code << 6) | (s[i + j] & 0x3f);
    // Surrogates and codes past the Unicode range are refused as well. In E3 81 41 the sequence
    // breaks off with j = 2, giving one U+FFFD, and the 41 is then decoded by itself as "A".
    if (j != static_cast<std::size_t>(extra) + 1 || code < min || code > 0x10ffff ||
        (code >= 0xd800 && code <= 0xdfff)) {
      out.push_back(U'\uFFFD');
      i += j;  // skip the lead byte and the continuation bytes that came with it
      continue;
    }
    out.push_back(code);
    i += j;
  }
  return out;
}

Font::Font(std::unique_ptr<Face> face, std::string name)
    : face_(std::move(face)), name_(std::move(name)) {}

Font::~Font() = default;

Result<std::shared_ptr<Font>> Font::load(const std::filesystem::path& file) {
  auto face = std::make_unique<Face>();
  if (FT_Error e = FT_Init_FreeType(&face->library))
    return Error{"font " + file.string() + ": cannot start FreeType: " + freetype_error(e)};
  if (FT_Error e = FT_New_Face(face->library, file.c_str(), 0, &face->face)) {
    // Nothing was opened, so the destructor must not try to release a face.
    face->face = nullptr;
    return Error{"font " + file.string() + ": cannot open: " + freetype_error(e)};
  }
  if (FT_Select_Charmap(face->face, FT_ENCODING_UNICODE) != 0)
    return Error{"font " + file.string() + ": has no Unicode character map"};
  std::string name = face->face->family_name ? face->face->family_name : file.filename().string();
  // The constructor is private, which rules out make_shared.
  return std::shared_ptr<Font>(new Font(std::move(face), std::move(name)));
}

Result<std::shared_ptr<Font>> Font::load_japanese(
    const std::vector<std::filesystem::path>& candidates) {
  std::string tried;
  for (const auto& path : candidates) {
    auto font = load(path);
    if (font && !(*font)->has_japanese()) {
      // Japanese texts would show as boxes only: said, and the next candidate tried.
      font = Error{"font " + path.string() + " (" + (*font)->name() + ") has no Japanese glyphs"};
      log_error(font.error());
    }
    if (font) return font;
    // The reasons are collected so that the final error tells why each candidate was passed over.
    tried += (tried.empty() ? "" : "; ") + font.error();
  }
  return Error{"no Japanese-capable font found (install fonts-ipafont-gothic): " + tried};
}

// The lock is held during the whole search, so threads that arrive together do not load the font
// twice. Only a success is stored: after a failure the next call searches again, and after a
// success a changed QEL_FONT has no effect.
Result<std::shared_ptr<Font>> Font::load_default() {
  static std::mutex mutex;
  static std::shared_ptr<Font> shared;
  std::lock_guard lock(mutex);
  if (shared) return shared;
  std::vector<std::filesystem::path> candidates;
  if (const char* env = std::getenv("QEL_FONT"); env && *env) candidates.emplace_back(env);
  candidates.insert(candidates.end(), {"/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf",
                                       "/usr/share/fonts/truetype/fonts-japanese-gothic.ttf",
                                       "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf"});
  auto font = load_japanese(candidates);
  if (font) shared = *font;
  return font;
}

bool Font::has_glyph(char32_t code) const {
  // FreeType reserves index 0 for the missing glyph.
  return FT_Get_Char_Index(face_->face, code) != 0;
}

bool Font::has_japanese() const {
  for (char32_t c : kJapaneseProbe)
    if (!has_glyph(c)) return false;
  return true;
}

// A face has one active size, on which rendering, metrics and kerning depend, so it is set before
// any of them is used. current_size_ starts at 0 and both callers clamp to at least 1, so the
// first call does set it.
void Font::use_size(int pixel_size) {
  if (pixel_size == current_size_) return;
  FT_Set_Pixel_Sizes(face_->face, 0, static_cast<FT_UInt>(pixel_size));
  current_size_ = pixel_size;
}

const Glyph& Font::glyph(char32_t code, int pixel_size) {
  pixel_size = std::clamp(pixel_size, 1, 2048);
  // The size sits above the 32 bits of the character: size 32 with U+0041 gives 0x2000000041. An
  // unordered_map does not move its elements when it grows, so references handed out earlier
  // survive later insertions.
  const std::uint64_t key = (static_cast<std::uint64_t>(pixel_size) << 32) | code;
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  Glyph g;
  FT_Face face = face_->face;
  const std::uint32_t index = FT_Get_Char_Index(face, code);
  // Cached with index 0 and advance 0, the pair layout() checks to skip a character.
  if (index == 0 && is_invisible(code)) return cache_.emplace(key, std::move(g)).first->second;
  FT_Error error = 0;
  if (index != 0) {
    use_size(pixel_size);
    // FT_LOAD_NO_BITMAP ignores bitmaps embedded in the font, so the outline is what gets
    // rendered.
    error = FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_NO_BITMAP);
  }
  if (index == 0 || error) {
    // Our own box, as a font's empty glyph may draw nothing; said once per character.
    if (reported_missing_.insert(code).second) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(code));
      if (index == 0)
        log_warning("font ", name_, ": no glyph for ", hex, "; a box is drawn in its place");
      else
        log_warning("font ", name_, ": the glyph of ", hex, " cannot be drawn (",
                    freetype_error(error), "); a box is drawn in its place");
    }
    return cache_.emplace(key, missing_glyph_box(pixel_size)).first->second;
  }
  g.index = index;
  const FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  // FreeType counts in 1/64 pixel here: 1312 means 20.5 pixels.
  g.advance = static_cast<float>(slot->advance.x) / 64.0f;
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
  // A space has no bitmap; it keeps its advance and an empty coverage, which the draw methods
  // skip.
  if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && bitmap.width > 0 && bitmap.rows > 0) {
    g.width = static_cast<int>(bitmap.width);
    g.height = static_cast<int>(bitmap.rows);
    g.coverage.resize(static_cast<std::size_t>(g.width) * g.height);
    for (int y = 0; y < g.height; ++y) {
      // With a negative pitch the buffer begins with the bottom row, so rows are taken from its
      // far end. Copying only the width drops the row padding, which is why draw() can pass the
      // width as the stride.
      const unsigned char* src = bitmap.pitch >= 0
                                     ? bitmap.buffer + y * bitmap.pitch
                                     : bitmap.buffer + (g.height - 1 - y) * -bitmap.pitch;
      std::copy(src, src + g.width, g.coverage.begin() + static_cast<std::ptrdiff_t>(y) * g.width);
    }
  }
  return cache_.emplace(key, std::move(g)).first->second;
}

TextLayout Font::layout(std::string_view utf8, const TextStyle& style, float max_width) {
  // Done before any glyph is placed, so the pointers in the new layout hold; one long text may
  // therefore exceed the limit until the next call. Both maps go together because pictures_ is
  // keyed by glyph address, and a new glyph at a reused address would get another glyph's picture.
  if (cache_.size() > kMaxCachedGlyphs) {
    cache_.clear();
    pictures_.clear();
  }
  const int size = std::clamp(static_cast<int>(std::lround(style.size)), 1, 2048);
  // The metrics read below are those of the face's active size.
  use_size(size);
  FT_Face face = face_->face;
  TextLayout out;
  out.ascender = static_cast<float>(face->size->metrics.ascender) / 64.0f;
  out.line_height = static_cast<float>(face->size->metrics.height) / 64.0f * style.line_spacing;
  const bool wrap = style.wrap && std::isfinite(max_width);
  const bool kerning = FT_HAS_KERNING(face);

  struct Line {
    std::size_t first;  // index into out.glyphs
  };
  // Index of the first glyph of each line. An end entry is added after the loop, so empty text
  // still makes one line, of width 0 and full line height.
  std::vector<std::size_t> line_starts = {0};
  std::vector<char32_t> codes;  // parallel to out.glyphs
  float pen = 0;
  std::uint32_t previous = 0;
  // Spaces at the end of a line do not count towards its width, while inner ones do through the
  // pen of the glyph after them. Alignment thus goes by the visible text.
  auto line_width = [&](std::size_t begin, std::size_t end) {
    float w = 0;
    for (std::size_t i = begin; i < end; ++i)
      if (!is_break_space(codes[i]))
        w = std::max(w, out.glyphs[i].x + out.glyphs[i].glyph->advance);
    return w;
  };
  auto new_line = [&](std::size_t first) {
    line_starts.push_back(first);
    // No kerning is applied across a line break.
    previous = 0;
  };
  for (char32_t code : decode_utf8(utf8)) {
    if (code == U'\r') continue;
    if (code == U'\n') {
      new_line(out.glyphs.size());
      pen = 0;
      continue;
    }
    if (code == U'\t') code = U' ';
    const Glyph& g = glyph(code, size);
    if (g.index == 0 && g.advance == 0) continue;  // shows nothing, takes no room
    if (kerning && previous && g.index) {
      FT_Vector delta;
      if (FT_Get_Kerning(face, previous, g.index, FT_KERNING_DEFAULT, &delta) == 0)
        pen += static_cast<float>(delta.x) / 64.0f;
    }
    const std::size_t start = line_starts.back();
    // A line needs one glyph before it can break, so a glyph wider than the box is still placed.
    // Spaces do not cause a break but run past the edge. The 0.01 keeps float rounding from
    // breaking text whose box is exactly its own width.
    if (wrap && out.glyphs.size() > start && !is_break_space(code) &&
        pen + g.advance > max_width + 0.01f) {
      // Break after the last space of the line if there is one, else between characters
      // where the line breaking rules allow: the nearest such place before this glyph,
      // carrying the characters after it down (before it only when there is none).
      const std::size_t here = out.glyphs.size();
      // Index `here` stands for the character about to be placed, which is not in codes yet.
      auto code_at = [&](std::size_t i) { return i < here ? codes[i] : code; };
      std::size_t cut = here;
      // With "ab cd" where d does not fit, the space at index 2 gives cut = 3: c moves down and d
      // follows it.
      for (std::size_t i = here; i > start; --i)
        if (is_break_space(codes[i - 1]) && may_start_line(code_at(i))) {
          cut = i;
          break;
        }
      // Also true when the space is right before this glyph; the loop below then stops at once, as
      // both rules hold. For "日本語。" where 。 does not fit, cut goes from 3 to 2, so 語 is carried
      // down with it.
      if (cut == here) {
        while (cut > start + 1 && (!may_start_line(code_at(cut)) || !may_end_line(codes[cut - 1])))
          --cut;
        // No allowed place was found on the whole line, so the rules give way and the break comes
        // right before this glyph.
        if (cut == start + 1 && (!may_start_line(code_at(cut)) || !may_end_line(codes[cut - 1])))
          cut = here;
      }
      // The first carried glyph moves to x = 0 and the others keep their spacing. The pen ends up
      // at the width carried down, or at 0 when nothing is.
      const float shift = cut < out.glyphs.size() ? out.glyphs[cut].x : pen;
      for (std::size_t i = cut; i < out.glyphs.size(); ++i) out.glyphs[i].x -= shift;
      pen -= shift;
      new_line(cut);
    }
    // Baseline and line are filled in after the loop, since a later break may still carry this
    // glyph down.
    out.glyphs.push_back({&g, pen, 0});
    codes.push_back(code);
    pen += g.advance;
    previous = g.index;
  }
  line_starts.push_back(out.glyphs.size());
  const std::size_t lines = line_starts.size() - 1;
  for (std::size_t l = 0; l < lines; ++l) {
    // With an ascender of 28 and a line height of 32, the first baselines lie at 28 and 60.
    const float baseline = out.ascender + static_cast<float>(l) * out.line_height;
    for (std::size_t i = line_starts[l]; i < line_starts[l + 1]; ++i) {
      out.glyphs[i].baseline = baseline;
      out.glyphs[i].line = static_cast<int>(l);
    }
    out.line_widths.push_back(line_width(line_starts[l], line_starts[l + 1]));
    out.width = std::max(out.width, out.line_widths.back());
  }
  out.height = static_cast<float>(lines) * out.line_height;
  return out;
}

Vec2 Font::measure(std::string_view utf8, const TextStyle& style, float max_width) {
  const TextLayout l = layout(utf8, style, max_width);
  return {l.width, l.height};
}

void Font::draw(Rasterizer& rasterizer, std::string_view utf8, Rect box, const TextStyle& style) {
  const TextLayout l = layout(utf8, style, box.width);
  float down = 0;
  // Text taller than the box gives a negative offset: 100 pixels in a box of 80 start 10 above its
  // top edge.
  if (style.vertical_align == TextVerticalAlign::Middle) down = (box.height - l.height) / 2;
  if (style.vertical_align == TextVerticalAlign::Bottom) down = box.height - l.height;
  for (const PlacedGlyph& pg : l.glyphs) {
    const Glyph& g = *pg.glyph;
    if (g.coverage.empty()) continue;
    const float line_w = l.line_widths[static_cast<std::size_t>(pg.line)];
    float across = 0;
    if (style.align == TextAlign::Center) across = (box.width - line_w) / 2;
    if (style.align == TextAlign::Right) across = box.width - line_w;
    const int x = static_cast<int>(std::lround(box.x + across + pg.x)) + g.left;
    // Rounded without g.top, so all glyphs of a line share one pixel row as baseline. With the box
    // top at 100 and a baseline 28 down, it is 72, and a glyph with top 20 starts at 92.
    const int baseline = static_cast<int>(std::lround(box.y_max() - down - pg.baseline));
    rasterizer.draw_mask(g.coverage.data(), g.width, g.height, g.width, x, baseline + g.top,
                         style.color);
  }
}

void Font::draw_world(Rasterizer& rasterizer, std::string_view utf8, const Vec3 (&corners)[4],
                      Vec2 box_size, const Mat4& view_projection, const TextStyle& style,
                      bool depth_test) {
  // Written as a negation so that NaN is turned away too, along with the zero that would be
  // divided by below.
  if (!(box_size.x > 0) || !(box_size.y > 0)) return;
  const TextLayout l = layout(utf8, style, box_size.x);
  float down = 0;
  if (style.vertical_align == TextVerticalAlign::Middle) down = (box_size.y - l.height) / 2;
  if (style.vertical_align == TextVerticalAlign::Bottom) down = box_size.y - l.height;
  // A point of the box (s right, t up, both 0..1) on the panel.
  auto on_panel = [&](float s, float t) {
    // Bilinear weights that add up to 1: (0, 0) gives corners[0], (0, 1) corners[1], (1, 1)
    // corners[2] and (1, 0) corners[3].
    return corners[0] * ((1 - s) * (1 - t)) + corners[1] * ((1 - s) * t) + corners[2] * (s * t) +
           corners[3] * (s * (1 - t));
  };
  QuadStyle quad;
  quad.color = style.color;
  quad.filter = TextureFilter::Bilinear;
  for (const PlacedGlyph& pg : l.glyphs) {
    const Glyph& g = *pg.glyph;
    if (g.coverage.empty()) continue;
    auto [it, added] = pictures_.try_emplace(&g);
    if (added) {  // white, with the coverage as alpha; the style's colour tints it
      it->second = Image(g.width, g.height);
      for (std::size_t i = 0; i < g.coverage.size(); ++i) {
        std::uint8_t* p = &it->second.rgba[i * 4];
        // White even where the coverage is 0, so bilinear filtering blends only alpha and leaves
        // no dark fringe around the glyph.
        p[0] = p[1] = p[2] = 255;
        p[3] = g.coverage[i];
      }
    }
    const float line_w = l.line_widths[static_cast<std::size_t>(pg.line)];
    float across = 0;
    if (style.align == TextAlign::Center) across = (box_size.x - line_w) / 2;
    if (style.align == TextAlign::Right) across = box_size.x - line_w;
    const float left = across + pg.x + static_cast<float>(g.left);
    const float top = down + pg.baseline - static_cast<float>(g.top);  // downwards
    const float s0 = left / box_size.x, s1 = (left + static_cast<float>(g.width)) / box_size.x;
    // t runs up while the layout runs down. In a box 200 high, a glyph 30 high whose top is 20
    // down spans t from 0.75 to 0.9.
    const float t0 = 1 - (top + static_cast<float>(g.height)) / box_size.y;
    const float t1 = 1 - top / box_size.y;
    const Vec3 glyph_corners[4] = {on_panel(s0, t0), on_panel(s0, t1), on_panel(s1, t1),
                                   on_panel(s1, t0)};
    quad.texture = &it->second;
    rasterizer.draw_quad_world(glyph_corners, view_projection, quad, depth_test);
  }
}

}  // namespace engine
