// Trace lines written where the application does the thing: screens, preference writes,
// cloud recognition, tracking, the device's orientation, the browser and permission answers.
#include <variant>

#include "engine/ar/session.h"
#include "engine/device/device.h"
#include "engine/device/permissions.h"
#include "engine/prefs/prefs.h"
#include "tools/qel/runner/probe.h"
#include "tools/qel/runner/session.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

// Both listeners outlive this call and hold the Trace by reference, not the local name, so the
// trace must last as long as the world can still signal. The other observers here rely on the
// same.
void observe_screens(Session& s) {
  Trace& trace = s.trace();
  s.world().screen_requested.add_listener([&trace](const std::string& name) {
    trace.write("scene.request", {{"name", name}});
  });
  s.world().screen_loaded.add_listener([&trace](const std::string& name) {
    trace.write("scene.load", {{"name", name}});
  });
}

// A deletion is written with its key alone, as there is no new value to show, and returns before
// the value is looked at.
void observe_prefs(Session& s) {
  Trace& trace = s.trace();
  engine::preferences(s.context()).set_observer([&trace](const engine::PrefsChange& change) {
    if (change.kind == engine::PrefsChangeKind::Delete) {
      trace.write("prefs.delete", {{"key", change.key}});
      return;
    }
    // Text and 64-bit integers keep their own JSON type, so "5" and 5 stay distinct in the trace.
    // get_if gives null for a type the variant does not hold, and a value that is neither leaves
    // the line with just its key.
    TraceMembers m = {{"key", change.key}};
    if (const auto* text = std::get_if<std::string>(&change.value))
      m["value"] = *text;
    else if (const auto* number = std::get_if<std::int64_t>(&change.value))
      m["value"] = *number;
    trace.write("prefs.set", m);
  });
}

void observe_ar(Session& s) {
  Trace& trace = s.trace();
  engine::ArSession& ar = s.ar();
  ar.scanning_switched.add_listener([&trace](const engine::CloudRecognizer&, bool on) {
    trace.write("recognition.enabled", {{"on", on}});
  });
  ar.result_delivered.add_listener([&trace](const engine::SearchResult& r) {
    trace.write("recognition.result", {{"name", r.target_name}, {"metadata", r.metadata}});
  });
  ar.target_found.add_listener([&trace](const engine::TrackedTarget& t) {
    TraceMembers m = {{"name", t.target_name()}};
    // A measured pose (the vision backend): where the target lies before the camera.
    if (const auto& pose = t.pose()) {
      // Both are written as flat arrays in the order the pose stores them. tidy keeps the widening
      // from float to double out of the trace: 0.1f appears as 0.1, not 0.10000000149011612.
      TraceMembers rotation = TraceMembers::array(), translation = TraceMembers::array();
      for (float v : pose->rotation) rotation.push_back(tidy(v));
      for (float v : pose->translation) translation.push_back(tidy(v));
      m["pose"] = {{"rotation", rotation}, {"translation", translation}};
    }
    trace.write("tracking.found", m);
  });
  ar.target_lost.add_listener([&trace](const engine::TrackedTarget& t) {
    trace.write("tracking.lost", {{"name", t.target_name()}});
  });
}

void observe_device(Session& s) {
  Trace& trace = s.trace();
  engine::device(s.context())
      .set_orientation_observer([&trace](const engine::OrientationChange& c) {
        // "value" sums the change up in one member: the setting when the application made the
        // change, otherwise the orientation now shown. The separate members stay beside it, so a
        // reader can tell which of the two it was.
        trace.write("orientation",
                    {{"setting", engine::orientation_name(c.setting)},
                     {"shown", engine::orientation_name(c.shown)},
                     {"size", TraceMembers::array({c.size.width, c.size.height})},
                     {"byApplication", c.by_application},
                     {"value", engine::orientation_name(c.by_application ? c.setting : c.shown)}});
      });
  engine::device(s.context()).set_url_observer([&trace](const std::string& url) {
    trace.write("url.open", {{"url", url}});
  });
}

// The stored answers are attached before the listener, and the file lies in the session's data
// folder, so a session with a fresh folder starts with no answers kept from earlier ones.
void observe_permissions(Session& s) {
  Trace& trace = s.trace();
  auto& permissions = engine::RuntimePermissions::of(s.world());
  permissions.set_application_label("QEL AR");
  // The phone remembers its answers: sessions on one data folder are starts on one phone.
  permissions.keep_in(s.data_dir() / "permissions.txt");
  permissions.answered.add_listener([&trace](const engine::PermissionResult& r) {
    TraceMembers m = {{"permission", r.permission},
                      {"answer", engine::permission_answer_name(r.answer)},
                      {"dialog", r.dialog}};
    // Written only when the question differs from the permission asked for, so its absence from a
    // line means the two were the same.
    if (r.question != r.permission) m["question"] = r.question;
    trace.write("permission.request", m);
  });
}

// The functions above are local to this file and are reached only through these constants, whose
// construction registers them. A new observer needs its own constant here or it never runs.
const SessionHookRegistrar kScreens{observe_screens};
const SessionHookRegistrar kPrefs{observe_prefs};
const SessionHookRegistrar kAr{observe_ar};
const SessionHookRegistrar kDevice{observe_device};
const SessionHookRegistrar kPermissions{observe_permissions};

}  // namespace
}  // namespace qel::runner
