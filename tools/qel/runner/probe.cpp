/*
 * Turns the state of one object in the world into a JSON record, with floats shortened so that
 * traces stay readable.
 */
#include "tools/qel/runner/probe.h"

#include <cstdio>
#include <cstdlib>

#include "engine/core/component.h"
#include "engine/core/node.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {

// Tries 6 to 9 significant digits and stops at the first text that reads back equal; 9 are enough
// for any finite float. 16777216 fails at 7 digits (16777220) and passes at 8.
double tidy(float value) {
  char text[32];
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) break;
  }
  return std::strtod(text, nullptr);
}

namespace {

TraceMembers vec(engine::Vec3 v) {
  return TraceMembers::array({tidy(v.x), tidy(v.y), tidy(v.z)});
}

}  // namespace

TraceMembers probe_object(engine::World& world, const std::string& path) {
  TraceMembers out = TraceMembers::object();
  out["path"] = path;
  engine::Node* node = world.find(path);
  out["found"] = node != nullptr;
  // A missing object is a valid answer, not an error: the record ends with "found" false.
  if (!node) return out;
  out["active"] = node->active_self();
  out["activeInHierarchy"] = node->active_in_hierarchy();
  out["localPosition"] = vec(node->local_position());
  engine::Quat q = node->local_rotation();
  out["localRotation"] = TraceMembers::array({tidy(q.x), tidy(q.y), tidy(q.z), tidy(q.w)});
  out["localScale"] = vec(node->local_scale());
  out["position"] = vec(node->position());
  TraceMembers types = TraceMembers::array();
  for (const auto& c : node->components())
    if (c->alive()) types.push_back(c->type_name());
  out["components"] = types;
  // Readers run last and are offered every live component, so each must itself pick out the types
  // it knows.
  for (const auto& c : node->components()) {
    if (!c->alive()) continue;
    for (const ProbeReader& read : probe_readers()) read(*c, out);
  }
  return out;
}

}  // namespace qel::runner
