// qel recognize --targets FILE PICTURE: one recognition query, done locally.
#include <chrono>
#include <cstdio>
#include <ostream>

#include "engine/image/codec.h"
#include "engine/vision/marker_recognizer.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

// Returns 0 for a match, 2 for a wrong command line, and 1 both for no match and for input that
// cannot be loaded. Those two differ by stream: "no match" goes to io.out, load errors go to
// io.err.
int run_recognize(const std::vector<std::string>& args, CommandIo io) {
  auto usage_error = [&io](const std::string& what) {
    io.err << "qel recognize: " << what << " (qel recognize --help)\n";
    return 2;
  };
  std::optional<std::string> targets, picture;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The last --targets wins. Any other argument is taken as the picture, even one starting with
    // dashes, so a mistyped option shows up as a second picture or a file that fails to load.
    if (args[i] == "--targets") {
      if (i + 1 >= args.size()) return usage_error("--targets needs a targets file");
      targets = args[++i];
    } else if (picture) {
      return usage_error("one picture only");
    } else {
      picture = args[i];
    }
  }
  if (!targets) return usage_error("--targets FILE is missing");
  if (!picture) return usage_error("the picture is missing");

  auto database = engine::TargetDatabase::load(*targets);
  if (!database) {
    io.err << "qel recognize: " << database.error() << "\n";
    return 1;
  }
  // The index path is derived from the targets file, so the same FILE leads to the same index on
  // each run.
  auto recognizer = engine::MarkerRecognizer::open(
      database.value(), engine::MarkerRecognizer::index_file_for(*targets));
  if (!recognizer) {
    io.err << "qel recognize: " << *targets << ": " << recognizer.error() << "\n";
    return 1;
  }
  auto image = engine::load_image(*picture);
  if (!image) {
    io.err << "qel recognize: " << image.error() << "\n";
    return 1;
  }
  // Started after the targets, index and picture are loaded, so the time printed covers
  // recognition alone. It goes to io.err because it varies between runs, which keeps io.out
  // comparable.
  auto start = std::chrono::steady_clock::now();
  auto match = recognizer->recognize(image.value());
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!match) {
    io.out << "no match\n";
    io.err << "(" << ms << " ms)\n";
    return 1;
  }
  // Holds one formatted piece at a time, such as " 12.5,340.0" for a corner; snprintf cuts a
  // longer one short instead of overrunning. The name has no length limit, so it is streamed
  // directly.
  char line[64];
  io.out << "name: " << match->name << "\n";
  std::snprintf(line, sizeof line, "score: %.2f (%d matches)\n", match->score, match->inliers);
  io.out << line << "corners:";
  for (const auto& c : match->corners) {
    std::snprintf(line, sizeof line, " %.1f,%.1f", c.x, c.y);
    io.out << line;
  }
  io.out << "\n";
  io.err << "(" << ms << " ms)\n";
  return 0;
}

// Constructing this constant registers the command, and its run member is the only way to
// run_recognize.
const CommandRegistrar kRecognize{{
    .words = {"recognize"},
    .usage = "qel recognize --targets FILE PICTURE",
    .summary = "recognises a printed target in a picture against a targets file",
    .help = "Prints the best target's name, its score (0..1, with the number of matches the\n"
            "homography holds) and the four corners of the target in PICTURE (top-left,\n"
            "top-right, bottom-right, bottom-left, in pixels), or \"no match\" (exit status 1).\n"
            "The targets' features are kept in FILE.index beside FILE and rebuilt for the\n"
            "pictures that changed. PICTURE is a PNG or JPEG.\n",
    .run = run_recognize,
}};

}  // namespace
}  // namespace qel::runner
