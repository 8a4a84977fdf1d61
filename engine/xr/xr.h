// The XR layer: which headset device the view goes through and whether it is switched on.
// "Cardboard" is a phone in a viewer box: the screen splits into one half per eye. "None"
// means no device: the phone shows one ordinary view. A device asked for comes up in the
// poll of the next frame (as a real one needs a moment to start), and the enabled flag
// reads true only while a headset device is up, so code that switches the flag right after
// the load sees at once whether the headset came up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/event.h"
#include "engine/core/world.h"

namespace engine {

inline constexpr std::string_view kXrCardboard = "Cardboard";
inline constexpr std::string_view kXrNone = "None";

// How a headset view is drawn.
struct StereoSetup {
  float eye_separation = 0.064f;    // scene units (metres) between the two eyes
  float eye_field_of_view = 85.0f;  // vertical, degrees; the viewer's lenses, not the camera's
  bool divider = true;              // a line between the halves, where the box's wall sits
};

// Per world, so that the device stays loaded across screen changes.
class XrDisplay : public WorldService {
 public:
  explicit XrDisplay(World& world);
  ~XrDisplay() override;
  static XrDisplay& of(World& world) { return world.service<XrDisplay>(); }

  // Asks for the device named `name` ("" counts as "None"). The change happens in the poll
  // of the next frame; an unknown name is logged and then leaves no device ("None"), like a
  // headset that did not come up. A later request in the same frame replaces an earlier one.
  void load_device(std::string name);
  // The device that is up ("None" at first).
  const std::string& loaded_device() const { return loaded_; }
  // A request not yet served.
  bool loading() const { return loading_; }

  // The switch. It is kept as set, but enabled() is true only while a headset device is up.
  void set_enabled(bool on);
  bool enabled() const { return wanted_ && is_headset(loaded_); }
  // Whether the frame is drawn split-screen, one eye per half.
  bool stereo() const { return enabled(); }

  const StereoSetup& stereo_setup() const { return setup_; }
  void set_stereo_setup(const StereoSetup& setup) { setup_ = setup; }

  static bool is_known_device(std::string_view name);
  static bool is_headset(std::string_view name) { return name == kXrCardboard; }

  // Raised (device, enabled) whenever the device that is up or enabled() changes: the
  // runner's `xr.device` trace event.
  EventList<const std::string&, bool> changed;

 private:
  void serve_request();
  void report_if_changed();

  World& world_;
  Connection hook_;
  std::string loaded_{kXrNone};
  std::string requested_;
  bool loading_ = false;
  std::uint64_t requested_in_ = 0;  // the frame of the request
  bool wanted_ = false;
  std::string reported_device_{kXrNone};
  bool reported_enabled_ = false;
  StereoSetup setup_;
};

}  // namespace engine
