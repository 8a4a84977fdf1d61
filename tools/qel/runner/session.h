// One headless session: reads nothing but its script, checks all of it first, then builds a
// context of its own (a device, a preference store in the data folder; current while the
// session runs), a world on it with a fixed step and the trace, opens
// the first screen and runs frames until the script's end, running each step in the frame
// whose time first reaches its `at`, in file order.
#pragma once

#include <any>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/result.h"
#include "engine/core/world.h"
#include "tools/qel/runner/script.h"
#include "tools/qel/runner/trace.h"

namespace engine {
class ArSession;
}  // namespace engine

namespace qel::runner {

struct SessionOptions {
  std::filesystem::path out_dir;
  std::filesystem::path screen_folder;  // empty: the repository's scenes/
  bool quiet = false;                   // no log lines on stderr
  bool debug = false;                   // debug lines too (trace and stderr)
  double screenshot_every = 0;          // seconds of app time between pictures (0: none)
};

// The scenes/ folder of the source tree this runner was built from.
std::filesystem::path default_screen_folder();
// The sample bundles this build packed (what the setting "serve": "@samples" serves).
std::filesystem::path packed_samples_folder();
inline constexpr std::string_view kPackedSamples = "@samples";

class Session {
 public:
  Session(SessionScript script, SessionOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Checks the settings and steps (nothing is created). Called by run(); a second call
  // returns the first answer.
  engine::Status check();
  // check(), then the whole session. The error names the step or setting at fault.
  engine::Status run();

  const SessionScript& script() const { return script_; }
  const SessionOptions& options() const { return options_; }

  // Valid once run() has set the session up. The session's context is current meanwhile.
  engine::Context& context() { return *context_; }
  engine::World& world() { return *world_; }
  engine::ArSession& ar();
  Trace& trace() { return trace_; }
  // The folder everything persistent lives in.
  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::uint64_t frames_run() const { return frames_; }
  // Ends the session after the frame under way (the desktop window was closed).
  void stop() { stop_requested_ = true; }

  // What settings' checks read for their apply, and what later parts need: kept by name
  // (e.g. "targets" holds the loaded TargetDatabase, "permissions" the answers by name).
  std::map<std::string, std::any>& stash() { return stash_; }

  // A "log" trace line without going through the engine's log (so it is not printed twice).
  void trace_log(std::string_view level, std::string_view text);

 private:
  std::string source_name() const;
  engine::Status set_up();
  void run_due_steps();
  engine::Status run_frames();
  void tear_down();

  SessionScript script_;
  SessionOptions options_;
  std::optional<engine::Status> checked_;
  std::filesystem::path data_dir_;
  bool temporary_data_dir_ = false;
  std::unique_ptr<engine::Context> context_;
  std::unique_ptr<engine::Context::Use> in_use_;
  std::unique_ptr<engine::World> world_;
  Trace trace_;
  int log_sink_ = -1;
  std::uint64_t frames_ = 0;
  std::vector<bool> done_;  // per step: already run
  std::optional<engine::Status> failure_;
  std::map<std::string, std::any> stash_;
  bool stop_requested_ = false;
};

}  // namespace qel::runner
