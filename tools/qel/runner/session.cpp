/*
 * Carries one session through its life: run() checks the script, sets up the world, runs the
 * frames and tears everything down, also when set-up or a step fails. Steps run inside the world's
 * Poll hook, which cannot return an error, so a failing step is kept in failure_ and the frame
 * loop reads it once the frame is over. The trace, the context and the world depend on one
 * another, so the order in which they are made and released matters.
 */
#include "tools/qel/runner/session.h"

#include <stdlib.h>

#include <system_error>

#include "app/Const.h"
#include "engine/ar/scripted.h"
#include "engine/ar/session.h"
#include "engine/core/log.h"
#include "engine/device/device.h"
#include "engine/prefs/prefs.h"
#include "tools/qel/runner/tables.h"

#ifndef QEL_SCENES_DIR
// Used when the build names no folder; being relative, it is looked up from the working directory.
#define QEL_SCENES_DIR "scenes"
#endif

namespace qel::runner {

std::filesystem::path default_screen_folder() {
  return QEL_SCENES_DIR;
}

std::filesystem::path packed_samples_folder() {
  return QEL_SAMPLE_BUNDLES_DIR;
}

Session::Session(SessionScript script, SessionOptions options)
    : script_(std::move(script)), options_(std::move(options)) {}

// After a run() this is a second call, which finds the pointers empty, the log sink at -1 and the
// temporary folder flag cleared.
Session::~Session() {
  tear_down();
}

// Needs the world, so it may be called only between its creation in set_up() and tear_down().
engine::ArSession& Session::ar() {
  return world_->service<engine::ArSession>();
}

void Session::trace_log(std::string_view level, std::string_view text) {
  trace_.write("log", {{"level", level}, {"text", text}});
}

std::string Session::source_name() const {
  if (!script_.source.empty()) return script_.source;
  return script_.file.empty() ? "script" : script_.file.string();
}

// Settings come before steps, and the first failure ends the check. Whatever the answer, it is
// stored in checked_, so the kinds' checks do not run twice and what they stash is not made again.
engine::Status Session::check() {
  if (checked_) return *checked_;
  std::string source = source_name();
  for (const auto& [name, value] : script_.settings.items()) {
    const SettingKind* kind = find_setting_kind(name);
    if (!kind)
      return *(checked_ = engine::Error{source + ": settings: unknown key '" + name + "'"});
    if (!kind->check) continue;
    if (engine::Status s = kind->check(*this, value); !s)
      return *(checked_ = engine::Error{source + ": settings: '" + name + "': " + s.error()});
  }
  for (const ScriptStep& step : script_.steps) {
    if (!step.type || !step.type->check) continue;
    if (engine::Status s = step.type->check(*this, step); !s)
      return *(checked_ = engine::Error{source + ": " + step.where() + ": " + s.error()});
  }
  return *(checked_ = engine::Status{});
}

engine::Status Session::run() {
  if (engine::Status s = check(); !s) return s;
  if (world_) return engine::Error{"a session runs once"};
  engine::Status s = set_up();
  if (s) s = run_frames();
  tear_down();
  // Errors from steps already begin with the source name, those from set_up() do not. Searching
  // backwards from position 0 can match only at the start, so this adds the prefix just where it
  // is absent.
  if (!s && s.error().rfind(source_name(), 0) != 0)
    return engine::Error{source_name() + ": " + s.error()};
  return s;
}

engine::Status Session::set_up() {
  std::error_code ec;
  // --- folders and trace
  if (script_.settings.contains("data_dir")) {
    data_dir_ = script_.resolve(script_.settings["data_dir"].get<std::string>());
  } else {
    // mkdtemp overwrites the XXXXXX inside this string, so afterwards it holds the real folder
    // name.
    std::string pattern = (std::filesystem::temp_directory_path() / "qel-session-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return engine::Error{"cannot make a temporary data folder"};
    data_dir_ = pattern;
    // Set only for a folder made here: tear_down() deletes the data folder when this is true, and
    // one named by 'data_dir' must survive.
    temporary_data_dir_ = true;
  }
  std::filesystem::create_directories(data_dir_, ec);
  if (ec)
    return engine::Error{data_dir_.string() + ": cannot make the data folder: " + ec.message()};
  std::filesystem::create_directories(options_.out_dir, ec);
  if (ec)
    return engine::Error{options_.out_dir.string() +
                         ": cannot make the output folder: " + ec.message()};
  // Opened before the log sink is added, since the sink writes to it.
  if (engine::Status s = trace_.open(options_.out_dir / "trace.jsonl"); !s) return s;

  // --- the phone: a context of its own with the device and the preference store
  auto store = engine::PreferenceStore::open(data_dir_ / "preferences.sqlite");
  if (!store) return engine::Error{store.error()};
  context_ = std::make_unique<engine::Context>();
  in_use_ = std::make_unique<engine::Context::Use>(*context_);
  engine::device(*context_).set_data_folder(data_dir_);
  engine::use_preferences(*context_, std::move(store.value()));

  engine::set_log_to_stderr(!options_.quiet);
  if (options_.debug) engine::set_log_threshold(engine::LogLevel::Debug);
  // The sink holds this session's pointer, so tear_down() has to remove it before the session is
  // gone.
  log_sink_ = engine::add_log_sink([this](const engine::LogEntry& e) {
    if (e.level == engine::LogLevel::Debug && !options_.debug) return;
    trace_log(engine::log_level_name(e.level), e.text);
  });

  // --- the engine
  register_all_components();
  // One flag for each step, sized before the first frame because run_due_steps() indexes it
  // without a check.
  done_.assign(script_.steps.size(), false);
  world_ = std::make_unique<engine::World>(*context_);
  world_->use_fixed_step(script_.dt);
  world_->set_screen_folder(options_.screen_folder.empty() ? default_screen_folder()
                                                           : options_.screen_folder);
  // Added first, so the clock is right for everything the frame does and each step runs
  // before the devices are polled.
  world_
      ->add_frame_hook(engine::FramePhase::Poll,
                       [this] {
                         trace_.set_clock(world_->time(), world_->frame());
                         run_due_steps();
                       })
      .release();
  if (engine::ScriptedArBackend* camera = ar().scripted())
    camera->set_network_check([this] {
      // Asks the device at each call instead of keeping today's answer, so a change of network
      // during the session is seen.
      return engine::device(*context_).network_reach() != engine::NetworkReach::Offline;
    });

  // --- settings, observers, the first screen
  for (const SettingKind* kind : setting_kinds()) {
    // Goes through the kinds and not the script's keys, so settings are applied by the kinds' own
    // order however the script lists them.
    if (!script_.settings.contains(kind->name)) continue;
    if (!kind->apply) {
      std::string text = "setting '" + kind->name + "' is not available yet; ignored";
      trace_log("warning", text);
      if (!options_.quiet) engine::log_warning(text);
      continue;
    }
    if (engine::Status s = kind->apply(*this, script_.settings[kind->name]); !s)
      return engine::Error{"settings: '" + kind->name + "': " + s.error()};
  }
  // After the settings and before the first screen opens, so that screens added by a hook are
  // already known to open_screen().
  run_session_hooks(*this);
  std::string screen = script_.screen ? *script_.screen : std::string(Const::Scene::Permission);
  if (engine::Status s = world_->open_screen(screen); !s)
    return engine::Error{"screen '" + screen + "': " + s.error()};
  return {};
}

// Scans the whole list each frame, since steps need not be sorted by time. If steps at 0.15 and
// then 0.12 both fall due in one frame, the one at 0.15 runs first, as it stands first in the
// file.
void Session::run_due_steps() {
  if (failure_) return;
  double now = world_->time();
  for (std::size_t i = 0; i < script_.steps.size(); ++i) {
    const ScriptStep& step = script_.steps[i];
    // The margin absorbs rounding: ten additions of 0.1 give 0.9999999999999999, and a step at 1.0
    // should not slip a frame for that.
    if (done_[i] || step.at > now + 1e-9) continue;
    // Marked before it runs, so a step is started once whether it succeeds, fails or is skipped.
    done_[i] = true;
    if (!step.type->run) {
      std::string text = step.where() + ": not available yet; skipped";
      trace_log("warning", text);
      if (!options_.quiet) engine::log_warning(text);
      continue;
    }
    if (engine::Status s = step.type->run(*this, step); !s) {
      std::string text = step.where() + ": " + s.error();
      trace_log("error", text);
      failure_ = engine::Error{source_name() + ": " + text};
      return;
    }
  }
}

engine::Status Session::run_frames() {
  // The same margin keeps rounding from adding a frame at the end. With an infinite 'until', only
  // a failed step or stop() ends the loop.
  while (world_->time() + 1e-9 < script_.until && !failure_ && !stop_requested_) {
    world_->step();
    ++frames_;
  }
  if (failure_) return *failure_;
  return {};
}

void Session::tear_down() {
  // The world goes first: its components may still write to the store as they end.
  world_.reset();
  // -1 means set_up() did not get as far as the log. The log settings outlive the session, so they
  // are put back to stderr on and, after a debug session, to the Info level.
  if (log_sink_ >= 0) {
    engine::remove_log_sink(log_sink_);
    log_sink_ = -1;
    engine::set_log_to_stderr(true);
    if (options_.debug) engine::set_log_threshold(engine::LogLevel::Info);
  }
  // Then the context, with every observer it holds, while the trace is still open.
  in_use_.reset();
  context_.reset();
  trace_.close();
  if (temporary_data_dir_) {
    std::error_code ec;
    // The error code form does not throw, which matters because the destructor comes through here.
    // The folder goes last, after the context that uses the preference store in it.
    std::filesystem::remove_all(data_dir_, ec);
    temporary_data_dir_ = false;
  }
}

}  // namespace qel::runner
