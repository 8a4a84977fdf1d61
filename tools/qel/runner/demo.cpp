// qel demo [--out DIR] [--verbose]: the built-in walk over the sample markers, then what
// happened, moment by moment, read back from its trace.
#include <algorithm>
#include <any>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>

#include "app/Const.h"
#include "engine/net/http_server.h"
#include "tools/qel/runner/demo.h"
#include "tools/qel/runner/session.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {

namespace demo {
namespace {

// The table is a function-local static, built on first use, so a registrar in another source file
// can add to it during static initialization, whatever order the files are initialized in. A plain
// namespace-scope vector might not be constructed yet at that point.
std::vector<Phase>& phase_table() {
  static std::vector<Phase> table;
  return table;
}

}  // namespace

PhaseRegistrar::PhaseRegistrar(Phase phase) {
  phase_table().push_back(std::move(phase));
}

// The pointers lead into the table's own vector, so they hold only while no further phase is
// registered: another push_back may move the elements.
std::vector<const Phase*> phases() {
  std::vector<const Phase*> list;
  for (const Phase& phase : phase_table()) list.push_back(&phase);
  // The sort is stable, so phases with the same order stay in the sequence they were registered
  // in. With orders 71 and 70 registered in that sequence, 70 comes first.
  std::stable_sort(list.begin(), list.end(),
                   [](const Phase* a, const Phase* b) { return a->order < b->order; });
  return list;
}

}  // namespace demo

namespace {

namespace fs = std::filesystem;

constexpr char kDefaultOut[] = "qel-demo";
constexpr char kContentPath[] = "/kavendi/QEL/android/";
// The first entry has to stay the model marker's bundle: run_demo counts the server's requests for
// kNeededBundles[0] and hands the number over as model_bundle_requests.
constexpr const char* kNeededBundles[] = {"poster01", "movie01"};

// The cloud target database of the samples, next to the screens of this source tree.
fs::path samples_source_folder() {
  return default_screen_folder().parent_path() / "samples";
}

// Reads one JSON object per line and gives up at the first line that is not one, naming it by its
// 1-based number. A blank line counts as such an error, while an empty file gives an empty list.
engine::Result<std::vector<Json>> read_trace(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return engine::Error{file.string() + ": cannot read the trace"};
  std::vector<Json> lines;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    Json parsed = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    // Bad syntax shows up as a discarded value because exceptions are off. Non-objects are refused
    // as well, since later code calls line.value(), which throws on anything but an object.
    if (parsed.is_discarded() || !parsed.is_object())
      return engine::Error{file.string() + ":" + std::to_string(number) + ": not a JSON object"};
    lines.push_back(std::move(parsed));
  }
  return lines;
}

std::string time_text(double t) {
  char text[32];
  std::snprintf(text, sizeof text, "%7.2f s", t);
  return text;
}

// Runs one session script: its trace, or an error naming `what`.
engine::Result<std::vector<Json>> run_script(const Json& json, const std::string& what,
                                             const SessionOptions& options, fs::path* trace_file) {
  auto script =
      parse_session_script(json.dump(), "qel demo (" + what + ")", samples_source_folder());
  if (!script) return engine::Error{"the built-in " + what + ": " + script.error()};
  Session session(std::move(script.value()), options);
  // `trace_file` is set only after a successful run, so a caller must check the result before
  // using it.
  if (engine::Status ran = session.run(); !ran) return engine::Error{what + ": " + ran.error()};
  *trace_file = session.trace().file();
  return read_trace(*trace_file);
}

// Returns 2 for a bad argument, 1 when a prerequisite, a session or a moment fails, and 0
// otherwise. Arguments, sample targets and bundles are all checked before the first session
// starts.
int run_demo(const std::vector<std::string>& args, CommandIo io) {
  auto usage_error = [&io](const std::string& what) {
    io.err << "qel demo: " << what << " (qel demo --help)\n";
    return 2;
  };
  fs::path out = kDefaultOut;
  bool verbose = false;
  std::vector<std::string> flags;
  for (std::size_t i = 0; i < args.size(); ++i) {
    bool is_phase_flag = false;
    // Phase flags are recognised from the registered phases, so a new one needs no change here.
    // The test for an empty flag keeps an empty argument from matching a phase that has none.
    for (const demo::Phase* phase : demo::phases())
      is_phase_flag |= !phase->flag.empty() && args[i] == phase->flag;
    if (args[i] == "--out") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return usage_error("--out needs a folder");
      // The extra increment consumes the folder, which would otherwise be read as an unknown
      // argument on the next pass.
      out = args[++i];
    } else if (args[i] == "--verbose") {
      verbose = true;
    } else if (is_phase_flag) {
      flags.push_back(args[i]);
    } else {
      return usage_error("unknown argument '" + args[i] + "'");
    }
  }

  const StepKind* screenshot = find_step_kind("screenshot");
  const bool pictures = screenshot && screenshot->run;
  // This one selection drives the bundle check, the runs and the report. A phase that needs
  // pictures is left out where none can be drawn, even if its flag was given.
  std::vector<const demo::Phase*> to_run;
  for (const demo::Phase* phase : demo::phases()) {
    if (phase->needs_pictures && !pictures) continue;
    if (!phase->flag.empty() && std::find(flags.begin(), flags.end(), phase->flag) == flags.end())
      continue;
    to_run.push_back(phase);
  }

  std::error_code ec;
  const fs::path samples = samples_source_folder();
  if (!fs::is_regular_file(samples / "targets.json", ec)) {
    io.err << "qel demo: " << (samples / "targets.json").string()
           << ": the sample cloud targets are missing\n";
    return 1;
  }
  // Only bundles of phases that will run are added, so a skipped phase cannot stop the demo over a
  // bundle it alone uses.
  std::vector<std::string> needed(std::begin(kNeededBundles), std::end(kNeededBundles));
  for (const demo::Phase* phase : to_run)
    needed.insert(needed.end(), phase->bundles.begin(), phase->bundles.end());
  for (const std::string& name : needed) {
    const fs::path bundle = packed_samples_folder() / name;
    // Each bundle needs its manifest beside it, as in poster01 and poster01.manifest.
    if (!fs::is_regular_file(bundle, ec) || !fs::is_regular_file(bundle.string() + ".manifest")) {
      io.err << "qel demo: " << bundle.string()
             << " is missing: build the sample_bundles target first\n";
      return 1;
    }
  }

  auto script = parse_session_script(demo::walk_script(pictures).dump(), "qel demo", samples);
  if (!script) {
    io.err << "qel demo: the built-in walk: " << script.error() << "\n";
    return 1;
  }
  SessionOptions options;
  options.out_dir = out;
  options.quiet = !verbose;
  // The walk does not go through run_script, whose session ends on return: this one has to live
  // until the last phase has fetched its content.
  Session session(std::move(script.value()), options);
  engine::Status ran = session.run();

  demo::WireCounts wire;
  demo::PhaseInput input{.content_url = {}, .pictures = pictures};
  if (auto it = session.stash().find("serve"); it != session.stash().end()) {
    // The pointer form of any_cast gives null on another type instead of throwing; the count then
    // stays 0 and the URL empty.
    if (auto* server = std::any_cast<std::shared_ptr<engine::HttpServer>>(&it->second)) {
      // The count is taken before any phase runs. Phases fetch from the same server, so a later
      // reading would mix their requests for this bundle with the walk's.
      wire.model_bundle_requests =
          (*server)->traffic(std::string(kContentPath) + kNeededBundles[0]).requests;
      input.content_url = (*server)->url(kContentPath);
    }
  }
  if (!ran) {
    io.err << "qel demo: " << ran.error() << "\n";
    return 1;
  }
  const fs::path trace_file = session.trace().file();
  auto trace = read_trace(trace_file);
  if (!trace) {
    io.err << "qel demo: " << trace.error() << "\n";
    return 1;
  }
  std::vector<demo::Moment> moments = demo::read_moments(*trace, wire);
  // A copy, because phase lines are appended to it while the report still prints the size of the
  // walk's own trace.
  std::vector<Json> shot_lines = *trace;

  // The phases: sessions of their own, so their data folders are fresh and nothing is
  // cached; `session` still holds the content server they talk to.
  std::vector<fs::path> phase_traces;
  // The first phase that fails to run or to be read back ends the demo before any report is
  // printed; a moment that merely did not happen does not.
  for (const demo::Phase* phase : to_run) {
    SessionOptions phase_options = options;
    phase_options.out_dir = out / phase->folder;
    fs::path phase_trace_file;
    auto phase_trace =
        run_script(phase->script(input), phase->folder, phase_options, &phase_trace_file);
    if (!phase_trace) {
      io.err << "qel demo: " << phase_trace.error() << "\n";
      return 1;
    }
    phase_traces.push_back(phase_trace_file);
    for (auto& m : phase->moments(*phase_trace)) moments.push_back(std::move(m));
    shot_lines.insert(shot_lines.end(), phase_trace->begin(), phase_trace->end());
  }

  io.out << "qel demo: from the permission and title screens to the AR screen, headless on a\n"
         << "fixed 1/60 s step, then a walk over the sample markers\n"
         << "content server: " << input.content_url << " (serving "
         << packed_samples_folder().string() << ")\n";
  for (const demo::Phase* phase : to_run)
    io.out << "then " << phase->folder << ": " << phase->summary << "\n";
  io.out << "\n";
  std::vector<std::string> missing;
  for (const auto& m : moments) {
    // A moment without a time did not happen. Its name is held back and listed after the timeline.
    if (m.t)
      io.out << time_text(*m.t) << "  " << m.text << "\n";
    else
      missing.push_back(m.name);
  }
  for (const auto& name : missing) io.out << "   missing  " << name << "\n";

  io.out << "\ntrace:    " << trace_file.string() << " (" << trace->size() << " lines)\n";
  // Both lists share an index: every phase in to_run has added exactly one trace path by now, or
  // the function would have returned.
  for (std::size_t i = 0; i < phase_traces.size(); ++i)
    io.out << "          " << phase_traces[i].string() << " (" << to_run[i]->folder << ")\n";
  std::string shots;
  // The defaults let lines without an event or a path pass through without an exception.
  for (const auto& line : shot_lines)
    if (line.value("event", "") == "screenshot")
      shots += (shots.empty() ? "" : ", ") + line.value("path", "");
  if (!pictures)
    io.out << "pictures: none (this runner draws no pictures)\n";
  else
    io.out << "pictures: " << (shots.empty() ? std::string("none were written") : shots) << "\n";

  // Checked last, so the full timeline and the trace paths are already printed when the status is
  // 1. The first missing name is the earliest in walk order, then phase order.
  if (!missing.empty()) {
    io.err << "qel demo: " << missing.size() << " of " << moments.size()
           << " moments did not happen; the first: " << missing.front() << "\n";
    return 1;
  }
  io.out << "all " << moments.size() << " moments happened\n";
  return 0;
}

// The help is fixed text, so a change to the walk or to kDefaultOut has to be carried into it by
// hand.
const CommandRegistrar kDemo{{
    .words = {"demo"},
    .usage = "qel demo [--out DIR] [--verbose]",
    .summary = "runs the app from its start and walks the sample markers; prints what happened",
    .help =
        "Starts the content server on 127.0.0.1 with the sample bundles this build packed,\n"
        "points the content base address at it and runs the application headless on a fixed\n"
        "frame step from its start: the permission screen asks for the camera (refused) and\n"
        "storage, the title screen asks for the camera again and plays its intro (pictures of\n"
        "the logo arriving, the controls popped and the notice in), the notice is closed, the\n"
        "loaded content cleared and the start control opens the AR screen. There, with the\n"
        "sample cloud targets (samples/targets.json): the web marker opens\n"
        "its page; the model marker is downloaded with progress, placed, lost and found again;\n"
        "the movie marker is placed, plays, pauses when lost and resumes when found; then the\n"
        "AR screen is left and opened again and the model marker comes from the bundle cache.\n"
        "Then the phases, each a session of its own with a fresh data folder and its trace and\n"
        "pictures in DIR/<phase>/ (the first lines of the output name them): the model marker\n"
        "again on a slow link (12 KB/s, in real time, about two seconds) with a picture of the\n"
        "download display past 40%, and the walks of the other sample screens.\n"
        "Prints one line per moment with its app time, and where the trace and pictures are.\n"
        "Exit status 0 when every moment happened, 1 naming the moments that did not.\n\n"
        "  --out DIR   where trace.jsonl and the pictures go (default ./qel-demo; each\n"
        "              phase's in a folder of its own); the phone's\n"
        "              own state lives in a temporary folder, so every run starts afresh\n"
        "  --verbose   the application's log lines on stderr too\n",
    .run = run_demo,
}};

}  // namespace
}  // namespace qel::runner
