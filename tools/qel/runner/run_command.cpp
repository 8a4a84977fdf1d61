// qel run: the application in a desktop window. A session on real time, with no steps, whose
// frames are shown in an SDL2 window: the mouse is the finger (through the UI's pointer
// layer), number keys put the target database's targets into the camera's view, 0 takes them
// out, R turns the phone between portrait and landscape, Esc or closing the window ends the
// run. A permission request shows a system-style dialog over the screen that waits for a
// click on one of its answers; the network is reachable while the machine's is.
#include <SDL2/SDL.h>
#include <stdlib.h>

#include <any>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "app/Const.h"
#include "engine/ar/scripted.h"
#include "engine/ar/session.h"
#include "engine/audio/device_sound_output.h"
#include "engine/audio/sound_emitter.h"
#include "engine/core/log.h"
#include "engine/device/device.h"
#include "engine/device/network_watch.h"
#include "engine/device/permissions.h"
#include "engine/device/url_opener.h"
#include "engine/image/codec.h"
#include "engine/render/rasterizer.h"
#include "engine/render/render_target.h"
#include "engine/render/text.h"
#include "engine/scene_render/frame_renderer.h"
#include "engine/ui/touches.h"
#include "engine/ui/ui.h"
#include "tools/qel/runner/hand_held.h"
#include "tools/qel/runner/pictures.h"
#include "tools/qel/runner/session.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

constexpr auto kFrameTime = std::chrono::microseconds(16667);  // about 60 frames a second

struct RunOptions {
  int width = 540, height = 960;
  long frames = 0;  // 0: until the window closes
  std::optional<std::string> screen;
  std::optional<std::string> targets;
  std::optional<std::string> data_dir;
  std::optional<std::string> serve;
  std::optional<std::string> out_dir;
  std::optional<std::string> last_picture;
  std::optional<std::string> camera;
};

// The window and what it shows: the screen's picture scaled to fit, kept at its aspect.
class Window {
 public:
  ~Window() {
    if (window_) SDL_DestroyWindow(window_);
    if (started_) SDL_Quit();
  }

  engine::Status open(int width, int height) {
    // The window neither needs nor keeps the screen saver off.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // Frames are made in software: a plain window surface, no GPU driver behind it.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
      return engine::Error{std::string("cannot start the video system: ") + SDL_GetError()};
    started_ = true;
    window_ = SDL_CreateWindow("QEL AR", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                               height, SDL_WINDOW_SHOWN);
    if (!window_) return engine::Error{std::string("cannot open the window: ") + SDL_GetError()};
    return {};
  }

  // Shows `picture` (RGBA, rows from the top) scaled into the window.
  void present(const engine::Image& picture) {
    if (picture.empty()) return;
    follow_turn(picture.width, picture.height);
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) return;
    place_ = fit(picture.width, picture.height, surface->w, surface->h);
    picture_w_ = picture.width;
    picture_h_ = picture.height;
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint8_t*>(picture.rgba.data()), picture.width, picture.height, 32,
        static_cast<int>(picture.stride()), SDL_PIXELFORMAT_RGBA32);
    if (!source) return;
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    if (place_.w == picture.width && place_.h == picture.height)
      SDL_BlitSurface(source, nullptr, surface, &place_);
    else
      SDL_BlitScaled(source, nullptr, surface, &place_);
    SDL_FreeSurface(source);
    SDL_UpdateWindowSurface(window_);
  }

  // A window point as a screen point (pixels, y up from the bottom), or nothing outside it.
  std::optional<engine::Vec2> to_screen(int x, int y) const {
    if (place_.w <= 0 || place_.h <= 0) return std::nullopt;
    const float sx = (x - place_.x + 0.5f) * picture_w_ / place_.w;
    const float sy = (y - place_.y + 0.5f) * picture_h_ / place_.h;
    if (sx < 0 || sy < 0 || sx > picture_w_ || sy > picture_h_) return std::nullopt;
    return engine::Vec2{sx, picture_h_ - sy};
  }

 private:
  // The phone turned between portrait and landscape: so does the window.
  void follow_turn(int picture_w, int picture_h) {
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    if ((picture_w > picture_h) != (w > h) && picture_w != picture_h)
      SDL_SetWindowSize(window_, h, w);
  }

  static SDL_Rect fit(int w, int h, int into_w, int into_h) {
    const double scale = std::min(static_cast<double>(into_w) / w, static_cast<double>(into_h) / h);
    const int fw = static_cast<int>(w * scale), fh = static_cast<int>(h * scale);
    return {(into_w - fw) / 2, (into_h - fh) / 2, fw, fh};
  }

  bool started_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Rect place_{0, 0, 0, 0};
  int picture_w_ = 0, picture_h_ = 0;
};

// The system's permission dialog, drawn over the screen's picture: the question and one
// button per answer. Modal: while it shows, the mouse answers it and reaches nothing else.
class WindowPermissionDialog final : public engine::PermissionDialog {
 public:
  void show(const engine::PermissionQuestion& question,
            std::function<void(engine::PermissionAnswer)> answer) override {
    question_ = question;
    answer_ = std::move(answer);
    engine::log_info("window: the system asks '", question.text, "'");
  }
  bool showing() const { return static_cast<bool>(answer_); }

  // A click (press and release on the same button) at a screen point answers.
  void press(engine::Vec2 p) { pressed_ = button_at(p); }
  void release(engine::Vec2 p) {
    const int b = button_at(p);
    if (b < 0 || b != pressed_ || !answer_) return;
    auto answer = std::move(answer_);
    answer_ = nullptr;
    engine::log_info("window: answered '", buttons()[b].label, "'");
    answer(buttons()[b].answer);
  }

  // The screen's picture with the dialog over it.
  const engine::Image& draw(const engine::Image& screen) {
    if (target_.width() != screen.width || target_.height() != screen.height)
      target_.resize(screen.width, screen.height);
    target_.color() = screen;
    engine::Rasterizer r(target_);
    const float w = static_cast<float>(screen.width), h = static_cast<float>(screen.height);
    r.draw_rect({0, 0, w, h}, {.color = {0, 0, 0, 0.55f}});
    const engine::Rect panel = panel_rect();
    r.draw_rect(panel, {.color = {0.97f, 0.97f, 0.98f, 1}});
    engine::Font* font = this->font();
    const float unit = std::min(w, h) / 20;
    if (font) {
      engine::TextStyle style;
      style.size = unit * 0.95f;
      style.color = {0.12f, 0.12f, 0.14f, 1};
      style.align = engine::TextAlign::Center;
      style.vertical_align = engine::TextVerticalAlign::Middle;
      font->draw(r, question_.text,
                 {panel.x + unit, panel.y_max() - unit * 4.5f, panel.width - 2 * unit, unit * 4},
                 style);
    }
    const auto list = buttons();
    for (std::size_t i = 0; i < list.size(); ++i) {
      const engine::Rect b = button_rect(static_cast<int>(i));
      r.draw_rect(b, {.color = {0.88f, 0.91f, 0.97f, 1}});
      if (!font) continue;
      engine::TextStyle style;
      style.size = unit * 0.85f;
      style.color = {0.1f, 0.35f, 0.8f, 1};
      style.align = engine::TextAlign::Center;
      style.vertical_align = engine::TextVerticalAlign::Middle;
      style.wrap = false;
      font->draw(r, list[i].label, b, style);
    }
    return target_.color();
  }

  void set_screen(int width, int height) { screen_w_ = width, screen_h_ = height; }

 private:
  struct Button {
    const char* label;
    engine::PermissionAnswer answer;
  };
  std::vector<Button> buttons() const {
    if (!question_.offers_never)
      return {{"OK", engine::PermissionAnswer::Allowed},
              {"Don't Allow", engine::PermissionAnswer::Denied}};
    return {{"Allow", engine::PermissionAnswer::Allowed},
            {"Deny", engine::PermissionAnswer::Denied},
            {"Deny & don't ask again", engine::PermissionAnswer::DeniedNeverAsk}};
  }
  float unit() const { return std::min(screen_w_, screen_h_) / 20.0f; }
  engine::Rect panel_rect() const {
    const float u = unit();
    const float height = u * 6 + buttons().size() * u * 2.4f;
    return {u, (screen_h_ - height) / 2, screen_w_ - 2 * u, height};
  }
  engine::Rect button_rect(int i) const {
    const float u = unit();
    const engine::Rect panel = panel_rect();
    return {panel.x + u, panel.y_max() - u * 5.5f - (i + 1) * u * 2.4f, panel.width - 2 * u, u * 2};
  }
  int button_at(engine::Vec2 p) const {
    for (std::size_t i = 0; i < buttons().size(); ++i)
      if (button_rect(static_cast<int>(i)).contains(p)) return static_cast<int>(i);
    return -1;
  }
  engine::Font* font() {
    if (!font_tried_) {
      font_tried_ = true;
      if (auto f = engine::Font::load_default())
        font_ = f.value();
      else
        engine::log_warning("window: the permission dialog has no font: ", f.error());
    }
    return font_.get();
  }

  engine::PermissionQuestion question_;
  std::function<void(engine::PermissionAnswer)> answer_;
  int pressed_ = -1;
  int screen_w_ = 0, screen_h_ = 0;
  engine::RenderTarget target_;
  std::shared_ptr<engine::Font> font_;
  bool font_tried_ = false;
};

struct Desktop {
  Window* window = nullptr;
  WindowPermissionDialog* dialog = nullptr;  // owned by the world's permissions
  std::unique_ptr<engine::NetworkWatch> network;
  bool keep_shown = false;  // --last-picture: keep a copy of what the window shows
  engine::Image shown;
  long frames = 0;
  long frames_shown = 0;
  bool pressed = false;
  bool turning = false;  // the right button is down: the phone turns with the mouse
  HandHeldPhone phone;
  std::chrono::steady_clock::time_point last_present;
};

// R: the phone is turned a quarter, between portrait and landscape.
void turn_phone(Session& s) {
  engine::Device& device = engine::device(s.context());
  const bool upright = device.held_orientation() == engine::ScreenOrientation::Portrait ||
                       device.held_orientation() == engine::ScreenOrientation::PortraitUpsideDown;
  const auto held =
      upright ? engine::ScreenOrientation::LandscapeLeft : engine::ScreenOrientation::Portrait;
  engine::log_info("window: the phone is turned to ", engine::orientation_name(held));
  device.turn_device(held);
}

void handle_key(Session& s, SDL_Keycode key) {
  engine::ScriptedArBackend* camera = s.ar().scripted();
  if (!camera) return;
  if (key == SDLK_0) {
    engine::log_info("window: every target leaves the camera's view");
    camera->hide_all_targets();
    return;
  }
  const auto& targets = camera->database().targets();
  const std::size_t index = static_cast<std::size_t>(key - SDLK_1);
  if (index >= targets.size()) {
    engine::log_info("window: no target ", index + 1, " in the database (", targets.size(),
                     " targets)");
    return;
  }
  engine::log_info("window: '", targets[index].name, "' enters the camera's view");
  camera->show_target(targets[index].name);
}

// The mouse is finger 0. While Ctrl is held a second finger, 1, touches the screen at the
// point mirrored about its centre, so that pinches and turns can be tried by hand.
struct MouseFingers {
  engine::TouchScreen& touches;
  engine::Vec2 screen_size;
  bool second_held() const { return (SDL_GetModState() & KMOD_CTRL) != 0; }
  engine::Vec2 mirrored(engine::Vec2 p) const { return screen_size - p; }
  bool second_down() const {
    auto f = touches.find(1);
    return f && f->down();
  }
  void begin(engine::Vec2 p) {
    touches.begin(0, p);
    if (second_held()) touches.begin(1, mirrored(p));
  }
  void move(engine::Vec2 p) {
    touches.move(0, p);
    if (second_held() && !second_down())
      touches.begin(1, mirrored(p));
    else if (second_held())
      touches.move(1, mirrored(p));
    else if (second_down())
      touches.end(1, mirrored(p));
  }
  void end(std::optional<engine::Vec2> p) {
    if (second_down()) {
      if (p)
        touches.end(1, mirrored(*p));
      else
        touches.cancel(1);
    }
    if (p)
      touches.end(0, *p);
    else
      touches.cancel(0);  // let go outside, or taken by a dialog: no click
  }
};

// At the start of each frame: the window's events become this frame's input.
void pump_events(Session& s, Desktop& d) {
  MouseFingers fingers{engine::TouchScreen::of(s.world()),
                       engine::UiService::of(s.world()).screen_size()};
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        s.stop();
        break;
      case SDL_KEYDOWN:
        if (e.key.keysym.sym == SDLK_ESCAPE) s.stop();
        if (e.key.keysym.sym >= SDLK_0 && e.key.keysym.sym <= SDLK_9 && !e.key.repeat)
          handle_key(s, e.key.keysym.sym);
        if (e.key.keysym.sym == SDLK_r && !e.key.repeat) turn_phone(s);
        if (e.key.keysym.sym == SDLK_v && !e.key.repeat) switch_view_mode(s);
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_RIGHT) d.turning = true;
        if (e.button.button != SDL_BUTTON_LEFT) break;
        if (d.dialog && d.dialog->showing()) {
          if (auto p = d.window->to_screen(e.button.x, e.button.y)) d.dialog->press(*p);
          break;
        }
        if (auto p = d.window->to_screen(e.button.x, e.button.y)) {
          fingers.begin(*p);
          d.pressed = true;
        }
        break;
      case SDL_MOUSEMOTION:
        if (d.turning && (e.motion.xrel || e.motion.yrel))
          d.phone.turn(s.context(), static_cast<float>(e.motion.xrel),
                       static_cast<float>(e.motion.yrel));
        if (!d.pressed) break;
        if (auto p = d.window->to_screen(e.motion.x, e.motion.y)) fingers.move(*p);
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_RIGHT && d.turning) {
          d.turning = false;
          engine::log_info("window: the phone looks ", std::lround(d.phone.yaw()),
                           " degrees right and ", std::lround(d.phone.pitch()), " up");
        }
        if (e.button.button == SDL_BUTTON_LEFT && d.dialog && d.dialog->showing()) {
          if (auto p = d.window->to_screen(e.button.x, e.button.y)) d.dialog->release(*p);
          if (d.pressed) fingers.end(std::nullopt);  // a touch under way ends unclicked
          d.pressed = false;
          break;
        }
        if (e.button.button != SDL_BUTTON_LEFT || !d.pressed) break;
        d.pressed = false;
        fingers.end(d.window->to_screen(e.button.x, e.button.y));
        break;
      default:
        break;
    }
  }
}

void set_up_window(Session& s) {
  auto it = s.stash().find("window");
  if (it == s.stash().end()) return;
  Desktop* d = std::any_cast<Desktop*>(it->second);
  use_window_drawing(s);
  // A person sits at the window: addresses open in the system's browser.
  engine::device(s.context()).set_url_opener(std::make_unique<engine::SystemBrowserOpener>());
  // ... and hears: the sound goes to the machine's audio device (without one, the silent
  // output keeps time as in headless sessions).
  if (auto speaker = engine::DeviceSoundOutput::open(); !speaker) {
    engine::log_warning("qel run: ", speaker.error(), "; the sound stays silent");
  } else if (auto used =
                 s.world().service<engine::SoundService>().use_output(std::move(speaker.value()));
             !used) {
    engine::log_warning("qel run: ", used.error());
  }
  // A person answers the permission questions, in the window's dialog.
  auto dialog = std::make_unique<WindowPermissionDialog>();
  d->dialog = dialog.get();
  engine::RuntimePermissions::of(s.world()).set_dialog(std::move(dialog));
  // The phone is online while the machine is.
  d->network = std::make_unique<engine::NetworkWatch>();
  s.world()
      .add_frame_hook(engine::FramePhase::Poll,
                      [&s, d] {
                        const engine::NetworkReach now = d->network->latest();
                        if (now == engine::device(s.context()).network_reach()) return;
                        engine::log_info("window: the network is now ", engine::reach_name(now));
                        engine::device(s.context()).set_network_reach(now);
                      })
      .release();
  d->phone.hold_upright(s.context());
  s.world().use_real_time();
  d->last_present = std::chrono::steady_clock::now();
  s.world().add_frame_hook(engine::FramePhase::Poll, [&s, d] { pump_events(s, *d); }).release();
  engine::FrameRenderer::of(s.world());  // its drawing comes before the hook below
  s.world()
      .add_frame_hook(engine::FramePhase::Render,
                      [&s, d] {
                        const engine::Image& screen =
                            engine::FrameRenderer::of(s.world()).screen().color();
                        const engine::Image* picture = &screen;
                        if (d->dialog && d->dialog->showing()) {
                          d->dialog->set_screen(screen.width, screen.height);
                          picture = &d->dialog->draw(screen);
                        }
                        d->window->present(*picture);
                        if (d->keep_shown) d->shown = *picture;
                        ++d->frames_shown;
                        if (d->frames > 0 && d->frames_shown >= d->frames) s.stop();
                        // Real time, not faster: the rest of the frame's time is slept away.
                        const auto next = d->last_present + kFrameTime;
                        const auto now = std::chrono::steady_clock::now();
                        if (now < next) std::this_thread::sleep_until(next);
                        d->last_present = std::max(next, now);
                      })
      .release();
}

const SessionHookRegistrar kWindow{set_up_window};

bool parse_size(const std::string& text, int& w, int& h) {
  char x = 0;
  char rest = 0;
  return std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &rest) == 3 && (x == 'x' || x == 'X') &&
         w >= 16 && h >= 16 && w <= 8192 && h <= 8192;
}

int run_window(const std::vector<std::string>& args, CommandIo io) {
  auto usage_error = [&io](const std::string& what) {
    io.err << "qel run: " << what << " (qel run --help)\n";
    return 2;
  };
  RunOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool takes_value = a == "--size" || a == "--frames" || a == "--screen" ||
                             a == "--targets" || a == "--data-dir" || a == "--serve" ||
                             a == "--out" || a == "--last-picture" || a == "--camera";
    if (!takes_value) return usage_error("unknown argument '" + a + "'");
    if (i + 1 >= args.size() || args[i + 1].empty()) return usage_error(a + " needs a value");
    const std::string& v = args[++i];
    if (a == "--size") {
      if (!parse_size(v, o.width, o.height))
        return usage_error("--size '" + v + "' is not WIDTHxHEIGHT (16 to 8192 each)");
    } else if (a == "--frames") {
      char* end = nullptr;
      o.frames = std::strtol(v.c_str(), &end, 10);
      if (*end != '\0' || o.frames <= 0)
        return usage_error("--frames '" + v + "' is not a number of frames above 0");
    } else if (a == "--screen") {
      o.screen = v;
    } else if (a == "--targets") {
      o.targets = v;
    } else if (a == "--data-dir") {
      o.data_dir = v;
    } else if (a == "--serve") {
      o.serve = v;
    } else if (a == "--last-picture") {
      o.last_picture = v;
    } else if (a == "--camera") {
      o.camera = v;
    } else {
      o.out_dir = v;
    }
  }

  // The session the window shows: the phone's settings from the options, no steps.
  Json script = Json::object();
  if (o.screen) {
    script["screen"] = *o.screen;
  } else {
    // The application starts on the permission screen, which leads to the title screen;
    // while either has no layout, the AR screen is what there is to see.
    for (const char* chain : {Const::Scene::Permission, Const::Scene::Top}) {
      std::error_code missing;
      if (!std::filesystem::is_regular_file(
              default_screen_folder() / (std::string(chain) + ".json"), missing)) {
        script["screen"] = std::string(Const::Scene::AR);
        break;
      }
    }
  }
  Json settings = {{"screen_size", {o.width, o.height}}};
  const std::filesystem::path default_targets =
      default_screen_folder().parent_path() / "samples" / "targets.json";
  std::error_code ec;
  if (o.targets)
    settings["targets"] = std::filesystem::absolute(*o.targets, ec).string();
  else if (std::filesystem::is_regular_file(default_targets, ec))
    settings["targets"] = default_targets.string();
  if (o.serve)
    settings["serve"] =
        *o.serve == kPackedSamples ? *o.serve : std::filesystem::absolute(*o.serve, ec).string();
  else if (std::filesystem::is_directory(packed_samples_folder(), ec))
    settings["serve"] = std::string(kPackedSamples);
  if (o.data_dir) settings["data_dir"] = std::filesystem::absolute(*o.data_dir, ec).string();
  if (o.camera) settings["camera"] = std::filesystem::absolute(*o.camera, ec).string();
  script["settings"] = settings;

  auto parsed = parse_session_script(script.dump(), "qel run", std::filesystem::current_path());
  if (!parsed) {
    io.err << "qel run: " << parsed.error() << "\n";
    return 1;
  }
  parsed->until = std::numeric_limits<double>::infinity();  // until the window closes
  SessionOptions options;
  bool temporary_out = false;
  if (o.out_dir) {
    options.out_dir = *o.out_dir;
  } else {
    std::string pattern = (std::filesystem::temp_directory_path() / "qel-run-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      io.err << "qel run: cannot make a folder for the trace\n";
      return 1;
    }
    options.out_dir = pattern;
    temporary_out = true;
  }

  Window window;
  if (engine::Status s = window.open(o.width, o.height); !s) {
    io.err << "qel run: " << s.error() << "\n";
    return 1;
  }
  Desktop desktop;
  desktop.window = &window;
  desktop.frames = o.frames;
  desktop.keep_shown = o.last_picture.has_value();
  Session session(std::move(parsed.value()), options);
  session.stash()["window"] = &desktop;
  io.out << "qel run: " << o.width << "x" << o.height
         << "; mouse: touch (Ctrl: a second finger mirrored about the centre), 1-9: a target into "
            "view, 0: out of view, R: turn the phone, right-button drag: look around, V: "
            "headset or phone view, Esc: quit\n";
  io.out.flush();
  engine::Status result = session.run();
  if (!result) {
    io.err << "qel run: " << result.error() << "\n";
    return 1;
  }
  io.out << "qel run: " << desktop.frames_shown
         << " frames shown; trace: " << session.trace().file().string() << "\n";
  if (o.last_picture) {
    if (engine::Status saved = engine::save_png(desktop.shown, *o.last_picture, 1); !saved) {
      io.err << "qel run: --last-picture: " << saved.error() << "\n";
      return 1;
    }
  }
  if (temporary_out)
    io.out << "(the trace's folder is temporary: " << options.out_dir.string() << ")\n";
  return 0;
}

const CommandRegistrar kRun{{
    .words = {"run"},
    .usage =
        "qel run [--size WxH] [--frames N] [--screen NAME] [--targets FILE] "
        "[--serve DIR] [--data-dir DIR] [--out DIR] [--last-picture FILE] [--camera FILE|DEVICE]",
    .summary = "the application in a desktop window",
    .help = "Runs the application on real time in a window of the phone's screen size. The mouse\n"
            "acts as a finger on the interface; keys 1 to 9 put the target database's targets\n"
            "(in file order) into the AR camera's view, 0 takes them all out; R turns the phone\n"
            "between portrait and landscape (the window turns when the screen does); Esc or\n"
            "closing the window ends the run. Permission questions show the system's dialog,\n"
            "answered with the mouse; the network is reachable while the machine has an\n"
            "interface up with an address (read once a second).\n\n"
            "  --size WxH       the screen (and window) size in pixels (default 540x960)\n"
            "  --frames N       end after N frames (a smoke test)\n"
            "  --screen NAME    the first screen (default: the application's start screen)\n"
            "  --targets FILE   the cloud target database (default: the source tree's\n"
            "                   samples/targets.json)\n"
            "  --serve DIR      serve a content folder as the content server (default: the\n"
            "                   packed sample bundles, when built)\n"
            "  --data-dir DIR   keep the phone's stored state there (default: a fresh folder)\n"
            "  --out DIR        where trace.jsonl goes (default: a fresh temporary folder)\n"
            "  --last-picture FILE  writes the window's last picture there as PNG at the end\n"
            "  --camera FILE    a movie file played, looping, as the AR camera's picture,\n"
            "                   or a V4L2 camera device such as /dev/video0 (a webcam)\n",
    .run = run_window,
}};

}  // namespace
}  // namespace qel::runner

// Sanitizer builds: libdbus, which SDL's video start loads, keeps global data to the end of
// the process on purpose (SDL does not call dbus_shutdown); that is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}
