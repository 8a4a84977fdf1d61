/*
 * Brings a requested headset device up one frame late and reports changes. load_device() only
 * records the request; the Poll hook applies it through serve_request(). That and set_enabled()
 * both end in report_if_changed(), which raises `changed` only for a real difference.
 */
#include "engine/xr/xr.h"

#include "engine/core/log.h"

namespace engine {

XrDisplay::XrDisplay(World& world) : world_(world) {
  hook_ = world_.add_frame_hook(FramePhase::Poll, [this] { serve_request(); });
}

XrDisplay::~XrDisplay() = default;

bool XrDisplay::is_known_device(std::string_view name) {
  return name == kXrCardboard || name == kXrNone;
}

void XrDisplay::load_device(std::string name) {
  if (name.empty()) name = kXrNone;
  if (!is_known_device(name))
    log_warning("XR: no device named '", name, "' (known: ", kXrCardboard, ", ", kXrNone,
                "); the view will have none");
  // Another request before this one is served overwrites it and restarts the wait.
  requested_ = std::move(name);
  loading_ = true;
  requested_in_ = world_.frame();
}

void XrDisplay::serve_request() {
  // A request made in this frame's poll, before this hook ran, waits for the next frame too.
  if (!loading_ || world_.frame() == requested_in_) return;
  loading_ = false;
  loaded_ = is_known_device(requested_) ? requested_ : std::string(kXrNone);
  log_info("XR: device '", loaded_, "' is up");
  report_if_changed();
}

void XrDisplay::set_enabled(bool on) {
  wanted_ = on;
  if (on && !is_headset(loaded_))
    log_debug("XR: switched on without a headset device ('", loaded_, "'); stays off");
  report_if_changed();
}

void XrDisplay::report_if_changed() {
  const bool now = enabled();
  if (loaded_ == reported_device_ && now == reported_enabled_) return;
  // Stored before the event is raised, so a listener that calls set_enabled() compares against the
  // current state and the same change is not reported twice.
  reported_device_ = loaded_;
  reported_enabled_ = now;
  changed.invoke(loaded_, now);
}

}  // namespace engine
