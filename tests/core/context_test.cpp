// The engine context: which context is current as scopes and contexts come and go in any
// order, the world a context runs, and the services it holds by type.
#include "engine/core/context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/world.h"

namespace {

using engine::Context;
using engine::World;

TEST(ContextTest, CurrentIsNeverADestroyedContextWhateverTheOrder) {
  EXPECT_EQ(Context::current(), nullptr);
  auto a = std::make_unique<Context>();
  auto use_a = std::make_unique<Context::Use>(*a);
  auto b = std::make_unique<Context>();
  auto use_b = std::make_unique<Context::Use>(*b);
  EXPECT_EQ(Context::current(), b.get());

  // Out of order: the older scope and its context go first.
  use_a.reset();
  EXPECT_EQ(Context::current(), b.get());
  a.reset();
  EXPECT_EQ(Context::current(), b.get());
  b.reset();  // destroyed while its scope is still open
  EXPECT_EQ(Context::current(), nullptr);
  use_b.reset();
  EXPECT_EQ(Context::current(), nullptr);

  Context c;
  {
    Context::Use outer(c);
    Context d;
    {
      Context::Use inner(d);
      EXPECT_EQ(Context::current(), &d);
    }
    EXPECT_EQ(Context::current(), &c) << "the previous one comes back when a scope ends";
  }
  EXPECT_EQ(Context::current(), nullptr);
}

TEST(ContextTest, AContextRunsItsLatestWorldAndForgetsItWhenItGoes) {
  Context context;
  auto a = std::make_unique<World>(context);
  auto b = std::make_unique<World>(context);
  EXPECT_EQ(&a->context(), &context);
  EXPECT_EQ(context.world(), b.get());
  a.reset();
  EXPECT_EQ(context.world(), b.get());
  b.reset();
  EXPECT_EQ(context.world(), nullptr) << "never a destroyed world";

  World own;  // a context of its own
  EXPECT_NE(&own.context(), &context);
  EXPECT_EQ(own.context().world(), &own);
  EXPECT_EQ(context.world(), nullptr);
}

TEST(ContextTest, AWorldHandleExpiresWithItsWorld) {
  auto world = std::make_unique<World>();
  std::weak_ptr<const World> handle = world->handle();
  EXPECT_EQ(handle.lock().get(), world.get());
  world.reset();
  EXPECT_TRUE(handle.expired());
}

// Records its own destruction, to check the order.
struct Recorder {
  Recorder(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
  ~Recorder() { log.push_back(name); }
  std::vector<std::string>& log;
  std::string name;
};
struct First : Recorder {
  using Recorder::Recorder;
};
struct Second : Recorder {
  using Recorder::Recorder;
};
struct MadeFromContext {
  explicit MadeFromContext(Context& c) : context(&c) {}
  Context* context;
};

TEST(ContextTest, ServicesByTypeAreMadeOnceReplacedAndDestroyedNewestFirst) {
  std::vector<std::string> log;
  {
    Context context;
    EXPECT_EQ(context.find<First>(), nullptr);
    context.install(std::make_unique<First>(log, "first"));
    context.install(std::make_unique<Second>(log, "second"));
    EXPECT_EQ(context.find<First>()->name, "first");

    context.install(std::make_unique<First>(log, "first again"));
    EXPECT_EQ(log, std::vector<std::string>{"first"}) << "the replaced one goes at once";
    EXPECT_EQ(context.find<First>()->name, "first again");

    MadeFromContext& made = context.service<MadeFromContext>();
    EXPECT_EQ(made.context, &context);
    EXPECT_EQ(&context.service<MadeFromContext>(), &made);
    log.clear();
  }
  EXPECT_EQ(log, (std::vector<std::string>{"first again", "second"}));
}

}  // namespace
