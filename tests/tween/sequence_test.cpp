// Sequences: placing parts with append and join, endless restarts (the scanning line), an
// ease over the whole time line (the title screen's intro), and time carried across steps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/tween/tween.h"
#include "engine/ui/ui.h"

namespace engine {
namespace {

class SequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.use_fixed_step(1.0 / 60.0);
    canvas = &world.create("Canvas");
    canvas->add<UiRect>();
    canvas->add<UiCanvas>();
  }
  TweenService& tweens() { return TweenService::of(world); }
  UiRect& element(Node& parent, const char* name, Vec2 size) {
    UiRect& r = parent.add_child(name).add<UiRect>();
    r.set_size_delta(size);
    return r;
  }
  World world;
  Node* canvas = nullptr;
};

// The scanning line: a bar sweeping its area from the lowest edge to the highest over
// `looptime` and back, restarting without end.
class Sweep : public Component {
 public:
  Ref<UiRect> bar;
  float looptime = 5;
  Rect area;
  void Start() override {
    area = node().get<UiRect>()->rect();
    TweenService& tweens = TweenService::of(world());
    Sequence& s = tweens.sequence(*this);
    s.when_started([this] { bar->set_anchored_y(area.y); });
    s.append(tweens.move_anchored_y(*bar, area.y + area.height, looptime).with_ease(Ease::Linear));
    s.append(tweens.move_anchored_y(*bar, area.y, looptime).with_ease(Ease::Linear));
    s.loop(kEndless);
  }
};

TEST_F(SequenceTest, ScanningLineSweepsUpAndDownWithoutEnd) {
  UiRect& area = element(*canvas, "ScanArea", {800, 1200});
  UiRect& bar = element(area.node(), "Bar", {800, 8});
  bar.node().add<UiImage>();
  bar.set_anchored_y(333);  // wherever the layout left it
  Sweep& sweep = area.node().add<Sweep>();
  sweep.bar = &bar;

  world.step();  // Start builds the sequence; its clock starts now
  const double t0 = world.time();
  EXPECT_EQ(bar.anchored_position().y, -600) << "set at the first run, before anything moves";
  struct Point {
    double after;
    float y;
  };
  const Point points[] = {{2.5, 0},  {5, 600},  {7.5, 0},   {10, -600},
                          {12.5, 0}, {15, 600}, {20, -600}, {51.25, -300}};
  for (const Point& p : points) {
    world.run_until(t0 + p.after);
    SCOPED_TRACE(p.after);
    EXPECT_NEAR(bar.anchored_position().y, p.y, 0.5f);  // within one frame's travel
  }
  EXPECT_NEAR(bar.screen_rect().center().y, 960 - 300, 0.5f);
  EXPECT_EQ(tweens().running_count(), 1u);

  world.destroy(sweep);  // the sequence's owner
  world.step();
  world.step();
  EXPECT_EQ(tweens().running_count(), 0u);
}

TEST_F(SequenceTest, RestartsCarryLeftoverTimeAtACoarseStep) {
  world.use_fixed_step(3.0);
  UiRect& area = element(*canvas, "ScanArea", {800, 1000});
  UiRect& bar = element(area.node(), "Bar", {800, 8});
  Sweep& sweep = area.node().add<Sweep>();
  sweep.bar = &bar;
  world.step();  // t = 3: Start, the clock starts
  std::vector<float> seen;
  for (int i = 0; i < 4; ++i) {
    world.step();
    seen.push_back(bar.anchored_position().y);
  }
  EXPECT_NEAR(seen[0], -500 + 1000 * 3.0f / 5, 1e-3f);  // 3 s: on the way up
  EXPECT_NEAR(seen[1], 500 - 1000 * 1.0f / 5, 1e-3f);   // 6 s: 1 s into the way down
  EXPECT_NEAR(seen[2], 500 - 1000 * 4.0f / 5, 1e-3f);   // 9 s: 4 s into the way down
  EXPECT_NEAR(seen[3], -500 + 1000 * 2.0f / 5, 1e-3f);  // 12 s: the second run, 2 s up
}

TEST_F(SequenceTest, AppendJoinAndCallbacksLandOnTheTimeLine) {
  world.use_fixed_step(0.7);
  Node& a = world.create("A");
  Node& b = world.create("B");
  std::vector<std::string> events;
  auto note = [&](std::string what) {
    return [&events, what, this] {
      events.push_back(what + "@" +
                       std::to_string(static_cast<int>(std::lround(world.time() * 10))));
    };
  };
  Sequence& s = tweens().sequence(a);
  s.when_started(note("started"));
  s.append(tweens().move_local_x(a, 10, 1).with_ease(Ease::Linear).on_complete(note("a1")));
  // Joined with a delay: 0.5 after the start of the part before it.
  s.join(tweens().move_local_x(b, 10, 1).with_delay(0.5).with_ease(Ease::Linear));
  s.append_call(note("call"));  // at 1.5, the end of everything so far
  s.append(tweens().move_local_x(a, 20, 1).with_ease(Ease::Linear).on_complete(note("a2")));
  s.append_wait(0.5);
  s.on_complete(note("done"));
  EXPECT_DOUBLE_EQ(s.span(), 3.0);

  world.step();  // 0.7
  EXPECT_NEAR(a.local_position().x, 7, 1e-4f);
  EXPECT_NEAR(b.local_position().x, 2, 1e-4f);
  world.step();  // 1.4: a's first part ended at 1.0 with 0.4 left over
  EXPECT_NEAR(a.local_position().x, 10, 1e-4f);
  EXPECT_NEAR(b.local_position().x, 9, 1e-4f);
  world.step();  // 2.1: the second part of a is 0.6 in
  EXPECT_NEAR(a.local_position().x, 16, 1e-4f);
  EXPECT_EQ(b.local_position().x, 10);
  world.step();  // 2.8: a ended at 2.5
  EXPECT_EQ(a.local_position().x, 20);
  world.step();  // 3.5: the wait is over
  world.step();
  std::vector<std::string> expected = {"started@7", "a1@14", "call@21", "a2@28", "done@35"};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(tweens().running_count(), 0u);
}

TEST_F(SequenceTest, EachRunStartsAgainFromTheBeginning) {
  world.use_fixed_step(0.25);
  Node& n = world.create("N");
  int part_completions = 0, completions = 0, starts = 0;
  Sequence& s = tweens().sequence(n);
  s.when_started([&] { ++starts; });
  s.append(tweens().move_local_x(n, 10, 1).with_ease(Ease::Linear));
  s.append(tweens().move_local_y(n, 10, 1).with_ease(Ease::Linear).on_complete([&] {
    ++part_completions;
  }));
  s.loop(2).on_complete([&] { ++completions; });
  world.run_until(1.75);
  EXPECT_EQ(n.local_position(), (Vec3{10, 7.5f, 0}));
  world.run_until(2.5);  // the second run: y is back at its start while x moves again
  EXPECT_EQ(n.local_position(), (Vec3{5, 0, 0}));
  EXPECT_EQ(part_completions, 1);
  world.run_until(4.25);
  EXPECT_EQ(n.local_position(), (Vec3{10, 10, 0}));
  EXPECT_EQ(part_completions, 2) << "a part completes in every run";
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(starts, 1) << "the start action belongs to the first run only";
}

TEST_F(SequenceTest, DiesWhenAPartsTargetIsDestroyed) {
  Node& owner = world.create("Owner");
  Node& target = world.create("Target");
  int calls = 0;
  Sequence& s = tweens().sequence(owner);
  s.append(tweens().scale_to(target, {2, 2, 2}, 1));
  s.append_call([&] { ++calls; });
  s.on_complete([&] { ++calls; });
  world.run_until(0.5);
  world.destroy(target);
  world.run_until(2);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(tweens().running_count(), 0u);
}

TEST_F(SequenceTest, MisuseIsRefusedAndLogged) {
  Node& n = world.create("N");
  LogCapture log;
  Tween& early = tweens().move_local_x(n, 1, 1);
  world.step();  // `early` has started on its own
  Sequence& s = tweens().sequence(n);
  s.append(early);
  EXPECT_TRUE(log.contains("has already started on its own", LogLevel::Error));
  Tween& twice = tweens().move_local_y(n, 1, 1);
  s.append(twice);
  Sequence& other = tweens().sequence(n);
  other.append(twice);
  EXPECT_TRUE(log.contains("already part of a sequence", LogLevel::Error));
  s.append(s);
  EXPECT_TRUE(log.contains("cannot append itself", LogLevel::Error));
  EXPECT_DOUBLE_EQ(s.span(), 1.0);
  EXPECT_DOUBLE_EQ(other.span(), 0.0);
  world.step();
  s.append(tweens().move_local_z(n, 1, 1));  // the sequence is running
  EXPECT_TRUE(log.contains("append refused", LogLevel::Warning));
  EXPECT_DOUBLE_EQ(s.span(), 1.0);
}

// The title screen's intro: the parts on the sequence's own time line, and the whole 4.8 s
// time line run through out-circ.
class TitleIntroTest : public SequenceTest {
 protected:
  void SetUp() override {
    SequenceTest::SetUp();
    logo = &make_image("logo");
    play = &make_image("button_play");
    howto = &make_image("button_howto");
    for (int i = 0; i < 3; ++i) texts[i] = &make_image(("imageText" + std::to_string(i)).c_str());
    Node& c = canvas->add_child("copyright");
    c.add<UiRect>();
    copyright = &c.add<UiText>();
    notice_bg = &make_image("noticeInfoBG");
    notice = &element(*canvas, "noticeInfo", {900, 600});
    notice_group = &notice->node().add<UiGroup>();
  }
  UiImage& make_image(const char* name) {
    return element(*canvas, name, {100, 100}).node().add<UiImage>();
  }

  void build() {
    TweenService& t = tweens();
    // Set-up at screen start: duration-0 parts, played at once.
    notice_bg->color.a = 0;
    Sequence& setup = t.sequence(*canvas);
    setup.append(t.move_anchored_y(*notice, -100, 0));
    setup.join(t.fade_group(*notice_group, 0, 0));

    Sequence& s = t.sequence(*canvas);
    s.when_started([this] {
      logo->color.a = 0;
      Vec3 p = logo->node().local_position();
      logo->node().set_local_position({p.x, 120, p.z});
      play->node().set_local_scale({0, 0, 0});
      howto->node().set_local_scale({0, 0, 0});
      for (UiImage* i : texts) i->color.a = 0;
      copyright->color.a = 0;
    });
    s.append(t.fade_image(*logo, 1, 1).with_delay(1));
    s.join(t.move_local_y(logo->node(), 270, 1));
    s.append(t.scale_to(play->node(), {1, 1, 1}, 0.7).with_delay(0.5).with_ease(Ease::OutBounce));
    s.join(t.scale_to(howto->node(), {1, 1, 1}, 0.7).with_delay(0.2).with_ease(Ease::OutBounce));
    s.append(t.fade_image(*texts[0], 1, 0.7).with_delay(0.7));
    s.join(t.fade_image(*texts[1], 1, 0.7));
    s.join(t.fade_image(*texts[2], 1, 0.7));
    s.join(t.fade_text(*copyright, 1, 0.7));
    s.join(t.fade_image(*notice_bg, 0.6f, 0.4));
    s.join(t.move_anchored_y(*notice, 0, 0.6));
    s.join(t.fade_group(*notice_group, 1, 0.6).with_ease(Ease::OutCirc));
    s.with_ease(Ease::OutCirc);
    span = s.span();
  }

  UiImage* logo = nullptr;
  UiImage* play = nullptr;
  UiImage* howto = nullptr;
  UiImage* texts[3] = {};
  UiText* copyright = nullptr;
  UiImage* notice_bg = nullptr;
  UiRect* notice = nullptr;
  UiGroup* notice_group = nullptr;
  double span = 0;
};

TEST_F(TitleIntroTest, OutCircOverTheWholeTimeLine) {
  build();
  EXPECT_DOUBLE_EQ(span, 4.8);
  // Expected values by hand. At real time t the time line stands at
  // u = 4.8 * sqrt(1 - (t / 4.8 - 1)^2); each part then takes its own ease of
  // f = (u - start) / duration: out-quad f (2 - f), out-bounce, or out-circ sqrt(1 - (f - 1)^2).
  struct Frame {
    int frame;  // at 1/60 s
    float logo_alpha, logo_y, play_scale, howto_scale, text_alpha, bg_alpha, notice_y, group_alpha;
  };
  const Frame frames[] = {
      // t = 0.1: u = 0.9747, the logo has not started.
      {6, 0, 120, 0, 0, 0, 0, -100, 0},
      // t = 0.2: u = 1.371131, logo f = 0.371131.
      {12, 0.604524f, 210.67855f, 0, 0, 0, 0, -100, 0},
      // t = 1.0: u = 2.932576; the controls bounce: f = 0.617966 and 0.332251.
      {60, 1, 270, 0.789762f, 0.834830f, 0, 0, -100, 0},
      // t = 2.5: u = 4.213075; texts f = 0.161536, background 0.282688, notice 0.188459.
      {150, 1, 270, 1, 1, 0.296977f, 0.291277f, -65.86002f, 0.584294f},
      // t = 3.5: u = 4.620606.
      {210, 1, 270, 1, 1, 0.934322f, 0.6f, -1.75095f, 0.991207f},
      // t = 4.8: the end.
      {288, 1, 270, 1, 1, 1, 0.6f, 0, 1},
  };
  int at = 0;
  for (const Frame& f : frames) {
    while (at < f.frame) {
      world.step();
      ++at;
    }
    SCOPED_TRACE(::testing::Message() << "frame " << f.frame);
    EXPECT_NEAR(logo->color.a, f.logo_alpha, 1e-4f);
    EXPECT_NEAR(logo->node().local_position().y, f.logo_y, 1e-2f);
    EXPECT_NEAR(play->node().local_scale().x, f.play_scale, 1e-4f);
    EXPECT_NEAR(howto->node().local_scale().y, f.howto_scale, 1e-4f);
    for (UiImage* i : texts) EXPECT_NEAR(i->color.a, f.text_alpha, 1e-4f);
    EXPECT_NEAR(copyright->color.a, f.text_alpha, 1e-4f);
    EXPECT_NEAR(notice_bg->color.a, f.bg_alpha, 1e-4f);
    EXPECT_NEAR(notice->anchored_position().y, f.notice_y, 1e-2f);
    EXPECT_NEAR(notice_group->alpha, f.group_alpha, 1e-4f);
  }
  world.step();
  EXPECT_EQ(tweens().running_count(), 0u);
  EXPECT_EQ(effective_alpha(notice->node()), 1);
}

}  // namespace
}  // namespace engine
