// The permission screen: camera, then storage, each asked only once the one before is
// answered, whatever the answers, then the title screen; granted ones are not asked.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/Const.h"
#include "app/PermissionSceneController.h"
#include "engine/core/layout.h"
#include "engine/core/world.h"
#include "engine/device/device.h"
#include "engine/device/permissions.h"

namespace qel {
namespace {

using engine::PermissionAnswer;

constexpr char kCamera[] = "android.permission.CAMERA";
constexpr char kStorage[] = "android.permission.WRITE_EXTERNAL_STORAGE";

// Answers each question from a table one frame after it was shown, and records the order.
class PersonAtTheScreen final : public engine::PermissionDialog {
 public:
  void show(const engine::PermissionQuestion& q,
            std::function<void(PermissionAnswer)> answer) override {
    shown.push_back(q.permission);
    pending_ = [this, q, answer] { answer(answers.at(q.permission)); };
  }
  // Called once per frame by the test, before the frame.
  void think() {
    if (auto f = std::move(pending_)) {
      pending_ = nullptr;
      f();
    }
  }
  bool waiting() const { return static_cast<bool>(pending_); }
  std::map<std::string, PermissionAnswer> answers;
  std::vector<std::string> shown;

 private:
  std::function<void()> pending_;
};

engine::Result<engine::NodeList> permission_screen() {
  engine::NodeList roots;
  roots.push_back(std::make_unique<engine::Node>("PermissionScene"));
  roots.back()->add<PermissionSceneController>();
  return roots;
}

// A phone on the permission screen: a world whose dialogs a person answers.
struct Phone {
  Phone() {
    world.add_screen(Const::Scene::Permission, permission_screen);
    world.add_screen(Const::Scene::Top,
                     [] { return engine::Result<engine::NodeList>(engine::NodeList{}); });
    auto d = std::make_unique<PersonAtTheScreen>();
    person = d.get();
    permissions().set_dialog(std::move(d));
    world.screen_requested.add_listener(
        [this](const std::string& name) { requested.push_back(name); });
  }
  engine::RuntimePermissions& permissions() { return engine::RuntimePermissions::of(world); }

  // Opens the permission screen and runs frames until a screen is asked for (20 at most);
  // returns the frames run.
  int run_screen() {
    requested.clear();
    person->shown.clear();
    EXPECT_TRUE(world.open_screen(Const::Scene::Permission).ok());
    int frames = 0;
    while (frames < 20 && requested.empty()) {
      person->think();
      world.step();
      ++frames;
    }
    return frames;
  }

  engine::World world;
  PersonAtTheScreen* person = nullptr;
  std::vector<std::string> requested;
};

class PermissionScreenTest : public ::testing::Test {};

TEST_F(PermissionScreenTest, AsksCameraThenStorageWhateverTheAnswersThenOpensTop) {
  const auto A = PermissionAnswer::Allowed, D = PermissionAnswer::Denied,
             N = PermissionAnswer::DeniedNeverAsk;
  struct Case {
    const char* name;
    bool camera_granted, storage_granted;
    PermissionAnswer camera, storage;
    std::vector<std::string> dialogs;        // on the first start
    std::vector<std::string> later_dialogs;  // on the next start
  };
  const std::vector<Case> cases = {
      {"both granted", true, true, A, A, {}, {}},
      {"camera refused, storage granted", false, true, D, A, {kCamera}, {kCamera}},
      {"camera refused, storage allowed", false, false, D, A, {kCamera, kStorage}, {kCamera}},
      {"camera allowed, storage refused", false, false, A, D, {kCamera, kStorage}, {kStorage}},
      {"both never ask again", false, false, N, N, {kCamera, kStorage}, {}},
      {"camera refused, storage never", false, false, D, N, {kCamera, kStorage}, {kCamera}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Phone phone;
    if (c.camera_granted) phone.permissions().grant(kCamera);
    if (c.storage_granted) phone.permissions().grant(kStorage);
    phone.person->answers = {{kCamera, c.camera}, {kStorage, c.storage}};

    const int frames = phone.run_screen();
    EXPECT_EQ(phone.person->shown, c.dialogs);
    EXPECT_EQ(phone.requested, std::vector<std::string>{Const::Scene::Top});
    if (c.dialogs.empty()) {
      EXPECT_EQ(frames, 1) << "no dialog: the title screen at once";
    }

    // The screen opened again (a later start): answered without a dialog, it moves on all
    // the same.
    phone.run_screen();
    EXPECT_EQ(phone.person->shown, c.later_dialogs);
    EXPECT_EQ(phone.requested, std::vector<std::string>{Const::Scene::Top});
  }
}

TEST_F(PermissionScreenTest, StorageIsAskedOnlyOnceTheCameraAnswerArrived) {
  Phone phone;
  phone.person->answers = {{kCamera, PermissionAnswer::Denied},
                           {kStorage, PermissionAnswer::Allowed}};
  ASSERT_TRUE(phone.world.open_screen(Const::Scene::Permission).ok());
  for (int i = 0; i < 5; ++i) phone.world.step();  // nobody answers yet
  EXPECT_EQ(phone.person->shown, std::vector<std::string>{kCamera});
  EXPECT_TRUE(phone.requested.empty());
  phone.person->think();
  phone.world.step();
  EXPECT_EQ(phone.person->shown, (std::vector<std::string>{kCamera, kStorage}));
  EXPECT_TRUE(phone.requested.empty()) << "the title screen waits for the storage answer";
  phone.person->think();
  phone.world.step();
  EXPECT_EQ(phone.requested, std::vector<std::string>{Const::Scene::Top});
}

}  // namespace
}  // namespace qel
