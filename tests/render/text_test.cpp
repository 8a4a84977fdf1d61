/*
 * Renders text into small in-memory targets and judges it by its pixels, by the sizes and line
 * breaks a layout reports, and by what is logged. A typical drawing test takes the default font,
 * clears a target to white, draws through a Rasterizer and reduces the result to an ink count with
 * a bounding box. Layout tests skip the drawing and read line widths and glyph positions. Pixel
 * rows count upwards, so the top of a rectangle is its largest y.
 */
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include "engine/core/log.h"
#include "engine/render/rasterizer.h"
#include "engine/render/text.h"
#include "pixels.h"

using namespace engine;
using namespace render_test;

namespace {

// Returns null after recording a failure, because the fatal ASSERT macros cannot be used in a
// function that returns a value. Callers therefore assert the pointer before using it.
std::shared_ptr<Font> font() {
  auto f = Font::load_default();
  EXPECT_TRUE(f.ok()) << (f.ok() ? "" : f.error());
  return f.ok() ? *f : nullptr;
}

// The bounds start inverted so that the first inked pixel sets all four. With no ink they stay
// inverted and mean nothing, so a test has to look at pixels first.
struct Ink {
  int pixels = 0;
  int min_x = INT_MAX, max_x = INT_MIN, min_y = INT_MAX, max_y = INT_MIN;
};

// Pixels that differ from the background, and their bounding box (y up).
Ink ink(const RenderTarget& t, Px background) {
  Ink k;
  for (int y = 0; y < t.height(); ++y)
    for (int x = 0; x < t.width(); ++x)
      if (!(at(t, x, y) == background)) {
        ++k.pixels;
        k.min_x = std::min(k.min_x, x);
        k.max_x = std::max(k.max_x, x);
        k.min_y = std::min(k.min_y, y);
        k.max_y = std::max(k.max_y, y);
      }
  return k;
}

TextStyle style(float size = 24) {
  TextStyle s;
  s.size = size;
  s.color = Color::black();
  return s;
}

}  // namespace

TEST(Text, JapaneseRendersRealGlyphsAndAMissingGlyphDrawsABoxReportedOnce) {
  auto f = font();
  ASSERT_TRUE(f);
  const std::string message = "保存に失敗しました";
  RenderTarget target(300, 40);
  target.clear(Color::white());
  Rasterizer r(target);
  f->draw(r, message, {0, 0, 300, 40}, style());
  const Ink drawn = ink(target, kWhite);
  // Nine characters averaging more than 40 inked pixels each, 360 in all.
  EXPECT_GT(drawn.pixels, 9 * 40);
  EXPECT_GT(drawn.max_x - drawn.min_x, 9 * 20);  // nine characters side by side
  // Each character has its own shape, not a shared placeholder box.
  const Glyph& ho = f->glyph(U'保', 24);
  const Glyph& zon = f->glyph(U'存', 24);
  // Index 0 is a font's own glyph for characters it lacks.
  EXPECT_NE(ho.index, 0u);
  EXPECT_FALSE(ho.coverage.empty());
  EXPECT_NE(ho.coverage, zon.coverage);

  // Capturing begins before the missing character is first used, so its first report is among the
  // entries.
  LogCapture log;
  const std::string missing = "\U000F0001\U000F0001";  // private use: no font has it
  EXPECT_FALSE(f->has_glyph(0xF0001));
  target.clear(Color::white());
  f->draw(r, missing, {0, 0, 300, 40}, style());
  // Repeats the same draw, so the character has now come up four times; the report count below
  // must still be one.
  f->draw(r, missing, {0, 0, 300, 40}, style());
  // Two boxes side by side, hollow: their middles stay clear.
  const Ink boxes = ink(target, kWhite);
  const Glyph& box = f->glyph(0xF0001, 24);
  EXPECT_EQ(box.index, 0u);
  EXPECT_GT(boxes.pixels, 0);
  // From the left edge of the first box to the right edge of the second is one advance plus one
  // box width. The 1 is added because both bounds are inclusive.
  EXPECT_NEAR(boxes.max_x - boxes.min_x + 1, box.advance + box.width, 1);
  EXPECT_TRUE(at(target, boxes.min_x + box.width / 2, (boxes.min_y + boxes.max_y) / 2) == kWhite);
  EXPECT_GT(f->measure(missing, style()).x, 20);
  // Marks that show nothing are neither boxes nor reported.
  EXPECT_EQ(f->measure("\u200B\uFEFF", style()).x, 0);
  int reports = 0;
  for (const auto& e : log.entries()) {
    if (e.level == LogLevel::Warning && e.text.find("U+F0001") != std::string::npos) ++reports;
    EXPECT_EQ(e.text.find("U+200B"), std::string::npos) << e.text;
  }
  EXPECT_EQ(reports, 1);
}

TEST(Text, LinesNeverBeginWithClosingPunctuationNorEndWithAnOpeningBracket) {
  auto f = font();
  ASSERT_TRUE(f);
  const TextStyle s = style(20);
  // Measured with the style used for the layouts, so the limit follows the font's real advances.
  const float five = f->measure("あいうえお", s).x;  // room for five characters a line
  // In the first case five characters fit, but a break after them would put the full stop first on
  // the next line. The break moves back one place, leaving four characters above and taking the
  // fifth down with the stop.
  const struct {
    std::u32string text;
    std::vector<std::u32string> lines;
  } cases[] = {
      {U"あいうえお。かき", {U"あいうえ", U"お。かき"}},
      {U"あいうえお、かき", {U"あいうえ", U"お、かき"}},
      {U"あいうえお」かき", {U"あいうえ", U"お」かき"}},
      {U"あいうえお』かき", {U"あいうえ", U"お』かき"}},
      {U"あいうえお）かき", {U"あいうえ", U"お）かき"}},
      {U"あいうえ」。かき", {U"あいう", U"え」。かき"}},  // a run moves down together
      {U"あいうえ「かき」", {U"あいうえ", U"「かき」"}},
      {U"あいう　」かきく", {U"あいう　」", U"かきく"}},  // nor after a space
      {U"あいうえおかき", {U"あいうえお", U"かき"}},      // nothing to avoid: broken where full
      {U"。。。。。。。", {U"。。。。。", U"。。"}},      // no allowed place: broken where full
  };
  // Correct only for ASCII and for U+0800 to U+FFFF, which covers the table; two-byte and
  // four-byte forms are not produced. For example U+3042 becomes E3 81 82.
  auto utf8 = [](const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
      }
    }
    return out;
  };
  for (const auto& c : cases) {
    const TextLayout l = f->layout(utf8(c.text), s, five);
    std::vector<std::u32string> lines(l.line_widths.size());
    // Rebuilds each line by taking glyph i to be character i. This holds only while a layout keeps
    // one glyph per character in text order, the full-width space included.
    for (std::size_t i = 0; i < l.glyphs.size(); ++i)
      lines[static_cast<std::size_t>(l.glyphs[i].line)] += c.text[i];
    EXPECT_EQ(lines, c.lines) << utf8(c.text);
    for (float w : l.line_widths) EXPECT_LE(w, five + 0.5f) << utf8(c.text);
  }
}

TEST(Text, OnlyAFontThatDrawsJapaneseIsTakenForJapaneseTexts) {
  // Both fonts must be installed at these paths for the test to pass.
  const std::filesystem::path latin = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const std::filesystem::path japanese = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
  auto dejavu = Font::load(latin);
  ASSERT_TRUE(dejavu.ok()) << dejavu.error();
  EXPECT_FALSE((*dejavu)->has_japanese());
  LogCapture log;
  // The Latin font comes first, so it has to be turned down, with one logged error, before the
  // second is picked.
  auto picked = Font::load_japanese({latin, japanese});
  ASSERT_TRUE(picked.ok()) << picked.error();
  EXPECT_TRUE((*picked)->has_japanese());
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].level, LogLevel::Error);
  EXPECT_NE(log.entries()[0].text.find("DejaVuSans.ttf (DejaVu Sans) has no Japanese glyphs"),
            std::string::npos)
      << log.entries()[0].text;
  // With no other candidate the load fails instead of settling for the Latin font.
  auto none = Font::load_japanese({latin});
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().find("no Japanese-capable font"), std::string::npos) << none.error();
}

TEST(Text, MeasuringFollowsCharactersLinesAndWrapping) {
  auto f = font();
  ASSERT_TRUE(f);
  const Vec2 one = f->measure("アプリ", style(20));
  const Vec2 two = f->measure("アプリアプリ", style(20));
  EXPECT_GT(one.x, 50);
  EXPECT_NEAR(two.x, 2 * one.x, 1.0f);
  const Vec2 lines = f->measure("アプリ\nアプリ", style(20));
  EXPECT_NEAR(lines.x, one.x, 0.01f);
  EXPECT_NEAR(lines.y, 2 * one.y, 0.01f);
  TextStyle spaced = style(20);
  spaced.line_spacing = 1.5f;
  // Spacing scales the height of both lines, 2 x 1.5 = 3, not just the gap between them, which
  // would give 2.5.
  EXPECT_NEAR(f->measure("アプリ\nアプリ", spaced).y, 3 * one.y, 0.01f);

  // Japanese breaks between any characters; Latin text at spaces.
  const std::string long_jp = "ストレージに写真を保存するために必要な空き容量がありません。";
  const TextLayout jp = f->layout(long_jp, style(20), 200);
  // Thirty characters of about 20 pixels need some 600 pixels, so two lines of 200 cannot hold
  // them.
  EXPECT_GT(jp.line_widths.size(), 2u);
  for (float w : jp.line_widths) EXPECT_LE(w, 200.5f);
  const TextLayout latin = f->layout("alpha beta gamma delta", style(20), 120);
  ASSERT_GE(latin.line_widths.size(), 2u);
  for (float w : latin.line_widths) EXPECT_LE(w, 120.5f);
  EXPECT_EQ(latin.glyphs.front().x, 0);
  TextStyle no_wrap = style(20);
  no_wrap.wrap = false;
  EXPECT_EQ(f->layout(long_jp, no_wrap, 200).line_widths.size(), 1u);
}

TEST(Text, AlignmentPlacesTheTextInItsRectangle) {
  auto f = font();
  ASSERT_TRUE(f);
  // Spans x from 20 to 220 and y from 10 to 90, the source of the limits below; its centre is
  // (120, 50).
  const Rect box = {20, 10, 200, 80};
  const struct {
    TextAlign align;
    TextVerticalAlign vertical;
  } cases[] = {
      {TextAlign::Left, TextVerticalAlign::Top},
      {TextAlign::Center, TextVerticalAlign::Middle},
      {TextAlign::Right, TextVerticalAlign::Bottom},
  };
  for (const auto& c : cases) {
    RenderTarget target(240, 100);
    target.clear(Color::white());
    Rasterizer r(target);
    TextStyle s = style(20);
    s.align = c.align;
    s.vertical_align = c.vertical;
    f->draw(r, "写真", box, s);
    const Ink k = ink(target, kWhite);
    ASSERT_GT(k.pixels, 0);
    EXPECT_GE(k.min_x, 20);
    EXPECT_LT(k.max_x, 220);
    EXPECT_GE(k.min_y, 10);
    EXPECT_LT(k.max_y, 90);
    const float centre_x = (k.min_x + k.max_x) / 2.0f, centre_y = (k.min_y + k.max_y) / 2.0f;
    switch (c.align) {
      case TextAlign::Left:
        EXPECT_LT(k.min_x, 25);
        break;
      case TextAlign::Center:
        EXPECT_NEAR(centre_x, 120, 4);
        break;
      case TextAlign::Right:
        EXPECT_GT(k.max_x, 214);
        break;
    }
    switch (c.vertical) {
      case TextVerticalAlign::Top:
        // The ink may stop a few pixels short of the edge, since a line is taller than its glyphs.
        EXPECT_GT(k.max_y, 82);
        break;
      case TextVerticalAlign::Middle:
        EXPECT_NEAR(centre_y, 50, 5);
        break;
      case TextVerticalAlign::Bottom:
        EXPECT_LT(k.min_y, 18);
        break;
    }
  }
}

TEST(Text, ColourAndAlphaTintTheGlyphs) {
  auto f = font();
  ASSERT_TRUE(f);
  RenderTarget solid(100, 40), faint(100, 40);
  solid.clear(Color::white());
  faint.clear(Color::white());
  TextStyle s = style(30);
  s.color = {1, 0, 0, 1};
  Rasterizer rs(solid);
  f->draw(rs, "保", {0, 0, 100, 40}, s);
  s.color.a = 0.5f;
  Rasterizer rf(faint);
  f->draw(rf, "保", {0, 0, 100, 40}, s);
  int darkest_solid = 255, darkest_faint = 255;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 100; ++x) {
      EXPECT_EQ(at(solid, x, y).r, 255);  // red on white only lowers green and blue
      darkest_solid = std::min(darkest_solid, at(solid, x, y).g);
      darkest_faint = std::min(darkest_faint, at(faint, x, y).g);
    }
  // Shows that some pixel is almost fully covered. Half alpha over that pixel leaves about half of
  // white's 255, hence the 128 expected next.
  EXPECT_LT(darkest_solid, 10);
  EXPECT_NEAR(darkest_faint, 128, 6);
}

TEST(Text, TextOnAWorldPanelLandsWhereTheScreenTextWould) {
  auto f = font();
  ASSERT_TRUE(f);
  // A panel filling an orthographic view one-to-one: world units are target pixels.
  RenderTarget flat(200, 60), world(200, 60);
  flat.clear(Color::white());
  world.clear(Color::white());
  TextStyle s = style(24);
  s.align = TextAlign::Center;
  s.vertical_align = TextVerticalAlign::Middle;
  Rasterizer rf(flat), rw(world);
  f->draw(rf, "保存に失敗", {0, 0, 200, 60}, s);
  const Mat4 vp = Mat4::orthographic(0, 200, 0, 60, 0.1f, 10);
  // Corners run bottom left, top left, top right, bottom right. Depth 1 lies between the near and
  // far planes.
  const Vec3 panel[4] = {{0, 0, 1}, {0, 60, 1}, {200, 60, 1}, {200, 0, 1}};
  // The size {200, 60} gives the panel's extent in text units, so size 24 means 24 pixels here as
  // well.
  f->draw_world(rw, "保存に失敗", panel, {200, 60}, vp, s);
  const Ink a = ink(flat, kWhite), b = ink(world, kWhite);
  ASSERT_GT(b.pixels, 100);
  EXPECT_NEAR(a.min_x, b.min_x, 1);
  EXPECT_NEAR(a.max_x, b.max_x, 1);
  EXPECT_NEAR(a.min_y, b.min_y, 1);
  EXPECT_NEAR(a.max_y, b.max_y, 1);
  EXPECT_NEAR(a.pixels, b.pixels, a.pixels / 10);
  // Hidden behind something nearer it does not show.
  RenderTarget blocked(200, 60);
  blocked.clear(Color::white());
  Rasterizer rb(blocked);
  Material wall;
  wall.color = Color::white();
  // The wall must be drawn first, to leave its depth of 0.5 in front of the panel at 1. It
  // overfills the view and is white like the background, so any ink left is text that got past it.
  rb.draw_mesh(Mesh::quad(400, 400), Mat4::translation({100, 30, 0.5f}), vp, wall);
  f->draw_world(rb, "保存に失敗", panel, {200, 60}, vp, s);
  EXPECT_EQ(ink(blocked, kWhite).pixels, 0);
}

TEST(Text, Utf8DecodingReplacesMalformedBytes) {
  // A malformed sequence gives one U+FFFD however many bytes it has, and the valid character after
  // it survives. The last literal is split because "a" is a hex digit and would otherwise join the
  // escape before it.
  const struct {
    std::string bytes;
    std::u32string expected;
  } cases[] = {
      {"abc", U"abc"},
      {"保存", U"保存"},
      {"\xF0\x9F\x98\x80", U"\U0001F600"},
      {"a\xFFz", U"a\uFFFDz"},
      {"\xE4\xBF", U"\uFFFD"},        // cut short
      {"\xC0\xAF", U"\uFFFD"},        // overlong '/'
      {"\xED\xA0\x80x", U"\uFFFDx"},  // a surrogate
      {"\xE4"
       "a",
       U"\uFFFDa"},  // lead byte without continuation
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8(c.bytes), c.expected) << c.bytes;
}

TEST(Text, LoadingSomethingThatIsNotAFontFails) {
  const auto path = std::filesystem::temp_directory_path() / "qel_not_a_font.ttf";
  { std::ofstream(path) << "definitely not a font"; }
  // The stream was closed at the end of its block, so the text is written out before the load
  // reads it.
  auto bad = Font::load(path);
  // Removed ahead of the assertions, because a failing ASSERT returns at once and would leave the
  // file behind.
  std::filesystem::remove(path);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("qel_not_a_font.ttf"), std::string::npos) << bad.error();
  EXPECT_FALSE(Font::load("/no/such/font.ttf").ok());
}
