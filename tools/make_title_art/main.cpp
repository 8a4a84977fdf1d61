// make_title_art <folder> [screen]: draws the pictures of a screen as PNG files. The title
// screen ("Top", the default): the logo, the start and how-to controls, the text lines, the
// how-to and notice panels and the confirmation of a cleared cache. The capture screens
// ("Photoframe", "Sticker"): the dialog shown when a photo has been saved. Japanese is drawn with
// the engine's text and the system's Japanese font.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/image/codec.h"
#include "engine/render/rasterizer.h"
#include "engine/render/render_target.h"
#include "engine/render/text.h"

namespace {

using engine::Color;
using engine::Rect;
using engine::TextAlign;
using engine::TextStyle;
using engine::TextVerticalAlign;

// Components run from 0 to 1, with alpha last; these four are all opaque.
constexpr Color kCyan{0.2f, 0.9f, 1.0f, 1};
constexpr Color kNavy{0.07f, 0.09f, 0.14f, 1};
constexpr Color kWhite{1, 1, 1, 1};
constexpr Color kPanel{0.12f, 0.13f, 0.17f, 1};

// The picture tables fill this by position, so the field order matters. `align` comes last with a
// default, which lets centred lines leave it out.
struct Line {
  std::string text;
  Rect box;  // pixels, y up
  float size;
  Color color;
  TextAlign align = TextAlign::Center;
};

// Also filled by position: background comes before border, and swapping two colours would still
// compile. `name` carries no extension, since `draw` adds it.
struct Picture {
  std::string name;
  int width, height;
  Color background;  // alpha 0: transparent
  Color border;      // alpha 0: none
  std::vector<Line> lines;
};

// Text is centred vertically in its box, so moving or resizing the box moves the text: a box from
// y 0 to 80 puts the middle of the text at 40.
TextStyle style_of(const Line& line) {
  TextStyle style;
  style.size = line.size;
  style.color = line.color;
  style.align = line.align;
  style.vertical_align = TextVerticalAlign::Middle;
  style.line_spacing = 1.3f;
  return style;
}

// Paints one picture into its own target and saves it. A failed save is reported here, so the
// caller only has to stop on false.
bool draw(engine::Font& font, const Picture& p, const std::filesystem::path& folder) {
  engine::RenderTarget target(p.width, p.height);
  // Pixels that nothing is painted on keep this zero alpha, which gives the logo and the text
  // lines their transparent surroundings.
  target.clear(Color{0, 0, 0, 0});
  {
    // The inner block ends the rasteriser's life before the target is read for saving.
    engine::Rasterizer r(target);
    float w = static_cast<float>(p.width), h = static_cast<float>(p.height);
    // The border colour fills the whole picture first, then the background covers all but 6 pixels
    // on each side: 640x160 leaves an inner 628x148. Bordered pictures here have opaque
    // backgrounds, which hide the border colour in the middle.
    if (p.border.a > 0) {
      r.draw_rect({0, 0, w, h}, {.color = p.border});
      r.draw_rect({6, 6, w - 12, h - 12}, {.color = p.background});
    } else if (p.background.a > 0) {
      r.draw_rect({0, 0, w, h}, {.color = p.background});
    }
    // Text comes after the fills, as it would otherwise be covered.
    for (const Line& line : p.lines) font.draw(r, line.text, line.box, style_of(line));
  }
  std::filesystem::path file = folder / (p.name + ".png");
  if (engine::Status s = engine::save_png(target.color(), file); !s) {
    std::fprintf(stderr, "make_title_art: %s: %s\n", file.c_str(), s.error().c_str());
    return false;
  }
  return true;
}

// Boxes count up from the bottom edge. In "howto", 1280 high, the heading spans 1100 to 1240 and
// the steps 200 to 1080, leaving the lowest 200 rows without text.
std::vector<Picture> title_pictures() {
  // Given as both background and border, this makes `draw` skip both fills.
  Color clear{0, 0, 0, 0};
  return {
      {"logo",
       720,
       260,
       clear,
       clear,
       {{"QEL AR", {0, 70, 720, 190}, 150, kCyan},
        {"キューイーエル・エーアール", {0, 0, 720, 70}, 40, kWhite}}},
      {"button_play", 520, 150, kCyan, clear, {{"スタート", {0, 0, 520, 150}, 64, kNavy}}},
      {"button_howto", 520, 150, kNavy, kCyan, {{"遊び方", {0, 0, 520, 150}, 56, kCyan}}},
      {"text0",
       960,
       80,
       clear,
       clear,
       {{"マーカーにカメラをかざしてください", {0, 0, 960, 80}, 48, kWhite}}},
      {"text1",
       960,
       80,
       clear,
       clear,
       {{"画面にコンテンツが現れます", {0, 0, 960, 80}, 48, kWhite}}},
      {"text2",
       960,
       80,
       clear,
       clear,
       {{"写真を撮って保存することもできます", {0, 0, 960, 80}, 48, kWhite}}},
      {"howto",
       920,
       1280,
       kNavy,
       kCyan,
       {{"遊び方", {0, 1100, 920, 140}, 72, kCyan},
        {"1. 「スタート」を押してカメラを起動します。\n"
         "2. 印刷されたマーカーを画面の枠に合わせます。\n"
         "3. マーカーが認識されると、コンテンツをダウンロードして表示します。\n"
         "4. 撮影ボタンで写真を撮り、保存できます。",
         {60, 200, 800, 880},
         44,
         kWhite,
         TextAlign::Left}}},
      {"notice",
       880,
       760,
       kWhite,
       kCyan,
       {{"お知らせ", {0, 600, 880, 120}, 64, kNavy},
        {"コンテンツのダウンロードには通信料がかかります。Wi-Fi環境でのご利用をおすすめします。",
         {60, 180, 760, 400},
         42,
         kNavy,
         TextAlign::Left}}},
      {"button_web", 380, 100, kPanel, clear, {{"公式サイト", {0, 0, 380, 100}, 40, kCyan}}},
      {"button_clear_cache",
       380,
       100,
       kPanel,
       clear,
       {{"キャッシュ削除", {0, 0, 380, 100}, 40, kCyan}}},
      {"button_close", 360, 110, kNavy, clear, {{"閉じる", {0, 0, 360, 110}, 44, kWhite}}},
      {"button_close_howto", 360, 110, kCyan, clear, {{"閉じる", {0, 0, 360, 110}, 44, kNavy}}},
      {"cache_cleared",
       640,
       160,
       kNavy,
       kCyan,
       {{"キャッシュを削除しました", {0, 0, 640, 160}, 46, kWhite}}},
  };
}

// Photoframe and Sticker share this one list, so both names produce the same file.
std::vector<Picture> capture_pictures() {
  constexpr Color kGreen{0.16f, 0.7f, 0.42f, 1};
  return {{"dialog_saved",
           720,
           260,
           kWhite,
           kGreen,
           {{"写真を保存しました", {0, 60, 720, 140}, 52, kNavy}}}};
}

}  // namespace

int main(int argc, char** argv) {
  // `argv[2]` is read only when it exists; a wrong argument count falls back to "Top" and is
  // rejected by the count test below.
  const std::string screen = argc == 3 ? argv[2] : "Top";
  if ((argc != 2 && argc != 3) ||
      (screen != "Top" && screen != "Photoframe" && screen != "Sticker")) {
    std::fprintf(stderr, "usage: make_title_art <folder> [Top|Photoframe|Sticker]\n");
    // Wrong usage returns 2, failures while working return 1.
    return 2;
  }
  std::filesystem::path folder = argv[1];
  std::error_code ec;
  // An existing folder is no error, hence the test of `ec` and not of the returned bool.
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "make_title_art: %s: %s\n", folder.c_str(), ec.message().c_str());
    return 1;
  }
  auto font = engine::Font::load_default();
  if (!font) {
    std::fprintf(stderr, "make_title_art: no Japanese font: %s\n", font.error().c_str());
    return 1;
  }
  // Stops at the first failure; pictures saved before it stay in the folder.
  for (const Picture& p : screen == "Top" ? title_pictures() : capture_pictures())
    if (!draw(*font.value(), p, folder)) return 1;
  return 0;
}
