// A world's web requests, with the net module alone: a GET is polled in the world's frames,
// its observers hear it once, the small-body limit holds and lockstep ends it in one frame.
#include "engine/net/request_service.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <thread>

#include "tests/support/fault_server.h"

namespace {

using engine::RequestFailure;
using engine::RequestService;
using engine::WebRequest;
using namespace std::chrono_literals;

// Fixture with a local HTTP server and a world whose frames advance game time by 1/60 s whatever
// the real time taken. The tests drive the world by hand, since a request gets on only while
// frames run.
class RequestServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { world.use_fixed_step(1.0 / 60); }

  // Steps the world until the request ends, or gives up after 10 s of real time and returns false.
  // The deadline uses the steady clock because the world's own time is fixed per step, and the 1
  // ms sleep leaves the transfer real time to move between frames.
  bool finish(const std::shared_ptr<WebRequest>& request) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!request->done() && std::chrono::steady_clock::now() < deadline) {
      world.step();
      std::this_thread::sleep_for(1ms);
    }
    return request->done();
  }

  // Declared before the world, so it is destroyed after it and outlives the world's requests.
  test_support::FaultServer server;
  engine::World world;
  RequestService& requests() { return world.service<RequestService>(); }
};

TEST_F(RequestServiceTest, AGetFinishesInAFrameAndItsObserversHearItOnce) {
  server.add("/poster01.manifest", {.body = "CRC: 42\n"});
  server.add("/endless.manifest", {.body = std::string(4096, 'x'), .endless = true});
  std::vector<std::string> local;
  engine::Connection mine =
      requests().add_observer([&](const WebRequest& r) { local.push_back(r.url()); });

  auto manifest = requests().get(server.url("/poster01.manifest"), 5);
  auto endless = requests().get(server.url("/endless.manifest"), 5);
  EXPECT_FALSE(manifest->done());
  ASSERT_TRUE(finish(manifest) && finish(endless));
  EXPECT_EQ(manifest->body_text(), "CRC: 42\n");
  EXPECT_EQ(endless->failure(), RequestFailure::TooLarge);
  EXPECT_EQ(endless->body_text().size(), RequestService::kSmallBodyLimit);
  // More frames after both requests ended, so that a repeated notice would show up in the list.
  for (int i = 0; i < 3; ++i) world.step();
  // The two requests may end in either order, so the list is sorted before it is compared.
  std::sort(local.begin(), local.end());
  EXPECT_EQ(local, (std::vector<std::string>{server.url("/endless.manifest"),
                                             server.url("/poster01.manifest")}));
}

TEST_F(RequestServiceTest, InLockstepAGetEndsInTheFrameThatPollsIt) {
  std::string body(40000, 'm');
  server.add("/slow", {.body = body, .bytes_per_second = body.size() * 4});  // ~0.25 s
  requests().set_lockstep(true);
  auto request = requests().get(server.url("/slow"), 5, body.size());
  // The transfer needs about 15 frames' worth of time at 1/60 s, so a single step can end it only
  // by waiting for it.
  world.step();
  ASSERT_TRUE(request->done());
  EXPECT_FALSE(request->error());
  // Compared inside EXPECT_TRUE so that a failure does not print two 40000 character strings.
  EXPECT_TRUE(request->body_text() == body);
}

}  // namespace
