// qel session SCRIPT --out DIR
#include <cstdlib>
#include <ostream>

#include "tools/qel/runner/session.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

// Returns 2 for a wrong command line, 1 when the script cannot be read or the session fails, and 0
// after a full run. All arguments are parsed before the script is opened, so a usage mistake
// creates no files.
int run_session_command(const std::vector<std::string>& args, CommandIo io) {
  // Returns the exit code, so that a caller can report and leave in one statement.
  auto usage_error = [&io](const std::string& what) {
    io.err << "qel session: " << what << " (qel session --help)\n";
    return 2;
  };
  std::optional<std::string> script_path;
  SessionOptions options;
  bool have_out = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--out" || a == "--scenes") {
      // The next argument is taken as the folder whatever it looks like, and ++i below steps over
      // it. If an option is repeated, the last folder wins.
      if (i + 1 >= args.size() || args[i + 1].empty()) return usage_error(a + " needs a folder");
      (a == "--out" ? options.out_dir : options.screen_folder) = args[++i];
      have_out = have_out || a == "--out";
    } else if (a == "--screenshots") {
      if (i + 1 >= args.size()) return usage_error("--screenshots needs a number of seconds");
      char* end = nullptr;
      const std::string& text = args[++i];
      options.screenshot_every = std::strtod(text.c_str(), &end);
      // strtod stops at the first character it cannot use: "0.5s" leaves end at the "s" and is
      // refused. Empty text leaves end at the terminator, so it needs its own test. The negated
      // comparison refuses 0, negative numbers and NaN.
      if (text.empty() || *end != '\0' || !(options.screenshot_every > 0))
        return usage_error("--screenshots '" + text + "' is not a number of seconds above 0");
    } else if (a == "--quiet") {
      options.quiet = true;
    } else if (a == "--debug") {
      options.debug = true;
    } else if (a.starts_with("-")) {
      // Tested after the known options, so a script whose name begins with "-" has to be given
      // with a path, such as ./-x.json.
      return usage_error("unknown option '" + a + "'");
    } else if (script_path) {
      return usage_error("one script only ('" + *script_path + "' and '" + a + "')");
    } else {
      script_path = a;
    }
  }
  // Tested after the loop, because options may stand before or after the script.
  if (!script_path) return usage_error("the script is missing");
  if (!have_out) return usage_error("--out DIR is missing");

  auto script = read_session_script(*script_path);
  if (!script) {
    io.err << "qel session: " << script.error() << "\n";
    return 1;
  }
  // Copied out first, as the script is moved into the session on the next line.
  double until = script->until;
  Session session(std::move(script.value()), options);
  if (engine::Status s = session.run(); !s) {
    io.err << "qel session: " << s.error() << "\n";
    return 1;
  }
  // Frame count and trace belong to the session object, so they can still be read after run() has
  // released the world.
  io.out << "session " << *script_path << ": ran to t=" << until << " in " << session.frames_run()
         << " frames; trace: " << session.trace().file().string() << " (" << session.trace().lines()
         << " lines)\n";
  return 0;
}

// The usage and help texts are written by hand: a change to the options in run_session_command or
// to the script's keys has to be repeated here.
const CommandRegistrar kSession{{
    .words = {"session"},
    .usage = "qel session SCRIPT --out DIR [--scenes DIR] [--screenshots SECONDS] [--quiet] "
             "[--debug]",
    .summary = "runs one scripted session headless and writes DIR/trace.jsonl",
    .help =
        "SCRIPT is a JSON object: \"screen\" (first screen), \"dt\" (frame step, default 1/60),\n"
        "\"until\" (end time, default one second after the last step), \"settings\" and\n"
        "\"steps\". Unknown keys are errors. Relative paths in settings are read from the\n"
        "script's folder. Without a data_dir setting the session keeps its state in a fresh\n"
        "temporary folder that is removed at the end. A step runs at the start of the first\n"
        "frame whose time reaches its \"at\", before that frame's updates (so a probe sees\n"
        "the state the previous frame left).\n\n"
        "  --out DIR      where trace.jsonl (and pictures) go; made when missing\n"
        "  --scenes DIR   the screen layouts (default: the source tree's scenes/)\n"
        "  --screenshots SECONDS\n"
        "                 a picture of the screen every SECONDS of app time, DIR/shot-NNNN.png\n"
        "  --quiet        no log lines on stderr (they are still in the trace)\n"
        "  --debug        debug log lines too, in the trace and on stderr\n",
    .run = run_session_command,
}};

}  // namespace
}  // namespace qel::runner
