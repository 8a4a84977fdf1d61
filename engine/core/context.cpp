#include "engine/core/context.h"

#include <algorithm>

#include "engine/core/log.h"

namespace engine {
namespace {

// The Use scopes alive, oldest first; the last one names the current context.
struct Current {
  std::uint64_t id;
  Context* context;
};
std::vector<Current> g_uses;
std::uint64_t g_next_use = 1;

}  // namespace

Context::Context() = default;

Context::~Context() {
  if (world_)
    log_error("context: destroyed while a world still runs on it; the world must end first");
  // Scopes still naming this context forget it, so it is never current again.
  std::erase_if(g_uses, [this](const Current& c) { return c.context == this; });
  while (!slots_.empty()) slots_.pop_back();
}

void Context::replace(std::unique_ptr<Slot> slot) {
  std::erase_if(slots_, [&](const auto& s) { return s->type == slot->type; });
  slots_.push_back(std::move(slot));
}

Context* Context::current() {
  return g_uses.empty() ? nullptr : g_uses.back().context;
}

Context::Use::Use(Context& context) : id_(g_next_use++) {
  g_uses.push_back({id_, &context});
}

Context::Use::~Use() {
  std::erase_if(g_uses, [this](const Current& c) { return c.id == id_; });
}

}  // namespace engine
