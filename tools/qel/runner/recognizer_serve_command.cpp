// qel recognizer serve --targets FILE --port N [--keys FILE]: the recognition service.
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "engine/vision/marker_recognizer.h"
#include "engine/vision/recognition_service.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

// The keys a service insists on, from a settings file of texts ({"access_key": ..,
// "secret_key": ..}). Errors name the file and the member, never a value.
engine::Result<engine::CloudAccess> read_keys(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return engine::Error{file + ": cannot read the keys file"};
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, malformed text gives a discarded value instead of a throw. That
  // value is not an object, so the check below turns away broken JSON and a valid array or number
  // alike.
  nlohmann::json j = nlohmann::json::parse(text.str(), nullptr, false);
  if (!j.is_object()) return engine::Error{file + ": expected an object of texts"};
  engine::CloudAccess access;
  for (const auto& [name, out] :
       {std::pair<const char*, std::string*>{"access_key", &access.access_key},
        {"secret_key", &access.secret_key}}) {
    // An empty text is refused like a missing one, so a keys file that was read successfully never
    // yields an empty key.
    if (!j.contains(name) || !j[name].is_string() || j[name].get<std::string>().empty())
      return engine::Error{file + ": '" + name + "' is missing or not a text"};
    *out = j[name].get<std::string>();
  }
  return access;
}

// Works in the order arguments, keys, targets, index, server, and each failure returns before the
// next stage starts. Returns 2 for a bad command line, 1 when a file or the server fails, and 0
// after a stop signal; until that signal the call blocks.
int run_recognizer_serve(const std::vector<std::string>& args, CommandIo io) {
  auto usage_error = [&io](const std::string& what) {
    io.err << "qel recognizer serve: " << what << " (qel recognizer serve --help)\n";
    return 2;
  };
  std::optional<std::string> targets, keys;
  long port = 8081;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Checked ahead of the branches so that their ++i stays within args. The next argument is
    // taken as the value whatever it looks like: `--keys --port` names a keys file "--port".
    if ((a == "--targets" || a == "--port" || a == "--keys") && i + 1 >= args.size())
      return usage_error(a + " needs a value");
    if (a == "--targets") {
      targets = args[++i];
    } else if (a == "--keys") {
      keys = args[++i];
    } else if (a == "--port") {
      const std::string& text = args[++i];
      char* end = nullptr;
      port = std::strtol(text.c_str(), &end, 10);
      // strtol reads an empty text as 0 with end on the terminator, so emptiness needs its own
      // test. "80x" stops at the x, and an overflowing number comes back as the largest or
      // smallest long, outside the range. The bounds also keep the later cast to 16 bits exact.
      if (text.empty() || *end != '\0' || port < 0 || port > 65535)
        return usage_error("--port '" + text + "' is not a port number 0 to 65535");
    } else {
      return usage_error("unknown argument '" + a + "'");
    }
  }
  if (!targets) return usage_error("--targets FILE is missing");

  // Without --keys both texts stay empty, and the service is given them like that.
  engine::CloudAccess required;
  if (keys) {
    auto read = read_keys(*keys);
    if (!read) {
      io.err << "qel recognizer serve: " << read.error() << "\n";
      return 1;
    }
    required = read.value();
  }
  auto database = engine::TargetDatabase::load(*targets);
  if (!database) {
    io.err << "qel recognizer serve: " << database.error() << "\n";
    return 1;
  }
  auto recognizer = engine::MarkerRecognizer::open(
      database.value(), engine::MarkerRecognizer::index_file_for(*targets));
  if (!recognizer) {
    io.err << "qel recognizer serve: " << *targets << ": " << recognizer.error() << "\n";
    return 1;
  }
  // Each connection is a thread of its own: OpenCV's workers would only compete with them.
  engine::set_vision_threads(1);
  // Read now because the recognizer is moved into the service next, while the count is printed
  // only once the server is up.
  std::size_t count = recognizer->target_count();
  auto service = std::make_shared<engine::RecognitionService>(
      std::make_shared<const engine::MarkerRecognizer>(std::move(recognizer.value())),
      std::move(database.value()), required);

  // Blocked before the server's threads start, so that only sigwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Threads inherit the mask of the thread that creates them. A Ctrl-C that arrives while the
  // server is starting stays pending, and sigwait then takes it at once.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  auto server = engine::HttpServer::start(service, static_cast<std::uint16_t>(port),
                                          engine::RecognitionService::limits());
  if (!server) {
    io.err << "qel recognizer serve: " << server.error() << "\n";
    return 1;
  }
  // std::endl flushes, so a reader on a pipe gets the address before this thread blocks.
  io.out << "recognising " << count << " targets of " << *targets << " at "
         << (*server)->url("/recognize") << (keys ? " (keys required)" : "") << " (Ctrl-C stops)"
         << std::endl;
  int signal = 0;
  // Either signal ends the service the same way, so its number is not looked at. The stop runs as
  // ordinary code on this thread, free of the limits on signal handlers.
  sigwait(&stop, &signal);
  (*server)->stop();
  io.out << "stopped\n";
  return 0;
}

const CommandRegistrar kRecognizerServe{{
    .words = {"recognizer", "serve"},
    .usage = "qel recognizer serve --targets FILE [--port N] [--keys FILE]",
    .summary = "serves recognition of camera pictures against a targets file over HTTP",
    .help =
        "Listens on 127.0.0.1:N (default 8081). POST /recognize with a JPEG body answers\n"
        "{\"match\": true, \"name\", \"metadata\", \"score\", \"size\", \"rating\", \"corners\"}\n"
        "or {\"match\": false}; a request without a picture, with a body that is not a JPEG\n"
        "or one larger than 4 MiB is answered 400 with the reason. GET /status answers\n"
        "{\"targets\": N}. With --keys FILE ({\"access_key\": .., \"secret_key\": ..})\n"
        "requests must carry them in X-Access-Key and X-Secret-Key, else 401. The index\n"
        "is kept in FILE.index as for `qel recognize`.\n",
    .run = run_recognizer_serve,
}};

}  // namespace
}  // namespace qel::runner
