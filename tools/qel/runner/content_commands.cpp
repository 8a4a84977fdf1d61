// The content part of the runner: `qel pack`, `qel serve` and the session setting "serve",
// which starts the embedded content server and points the content base address at it.
#include <signal.h>

#include <memory>
#include <ostream>
#include <string>

#include "app/Const.h"
#include "engine/core/log.h"
#include "engine/net/http_server.h"
#include "tools/pack/pack.h"
#include "tools/qel/runner/content_server.h"
#include "tools/qel/runner/session.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

// The closing slash matters: cutting this prefix off a path leaves no leading slash, and the
// handler below puts one back.
constexpr std::string_view kContentPath = "/kavendi/QEL/android/";

// Serves a folder's tree as it is. A path under the application's content path that the
// tree does not hold is looked up at the folder's top as well, so a folder of bundles can
// be served as it is too.
class ContentFolderHandler : public engine::HttpHandler {
 public:
  explicit ContentFolderHandler(std::shared_ptr<engine::StaticFolderHandler> files)
      : files_(std::move(files)) {}
  void handle(const engine::HttpRequest& request, engine::HttpResponse& response) override {
    // The tree as it stands comes first. Only a path under the prefix that the folder does not
    // hold goes on to the second lookup.
    if (!request.path.starts_with(kContentPath) || files_->serves(request.path))
      return files_->handle(request, response);
    // The request is const, so a copy is changed. "/kavendi/QEL/android/menu" becomes "/menu", and
    // path and target are both shortened so that they keep naming the same file. If that is not
    // there either, the folder handler answers as for any other path.
    engine::HttpRequest inner = request;
    inner.path = "/" + request.path.substr(kContentPath.size());
    inner.target = "/" + request.target.substr(kContentPath.size());
    files_->handle(inner, response);
  }

 private:
  std::shared_ptr<engine::StaticFolderHandler> files_;
};

// Returns 2 for a wrong number of arguments and 1 when the packing itself fails, with the packer's
// error printed.
int run_pack(const std::vector<std::string>& args, CommandIo io) {
  if (args.size() != 2) {
    io.err << "qel pack: expected SRC_DIR OUT_DIR (qel pack --help)\n";
    return 2;
  }
  // Packing builds the templates, so the component types they name have to be registered before it
  // starts.
  register_all_components();
  auto packed = pack::pack_content_folder(args[0], args[1]);
  if (!packed) {
    io.err << "qel pack: " << packed.error() << "\n";
    return 1;
  }
  io.out << "packed " << packed->name << ": " << packed->bundle.string() << " (" << packed->size
         << " bytes, " << packed->media << " media), CRC " << packed->crc << "\n";
  return 0;
}

// "@samples" names the sample bundles packed by this build; anything else is a folder,
// relative to the script.
std::filesystem::path content_folder(Session& s, const Json& v) {
  // Used by both the check and the apply function of the setting, so the folder that was checked
  // is the one that gets served.
  const std::string text = v.get<std::string>();
  if (text == kPackedSamples) return packed_samples_folder();
  return s.script().resolve(text);
}

int run_serve(const std::vector<std::string>& args, CommandIo io) {
  std::optional<std::string> dir;
  long port = 8080;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--port") {
      if (i + 1 >= args.size()) {
        io.err << "qel serve: --port needs a number\n";
        return 2;
      }
      const std::string& text = args[++i];
      char* end = nullptr;
      port = std::strtol(text.c_str(), &end, 10);
      // strtol leaves `end` at the first character it cannot use, so "80x" is refused at the x. An
      // empty text would otherwise pass as port 0, which is why it is tested apart. A number too
      // large for long is clamped to its limit and fails the range test.
      if (text.empty() || *end != '\0' || port < 0 || port > 65535) {
        io.err << "qel serve: --port '" << text << "' is not a port number 0 to 65535\n";
        return 2;
      }
    } else if (dir) {
      io.err << "qel serve: one folder only (qel serve --help)\n";
      return 2;
    } else {
      dir = args[i];
    }
  }
  if (!dir) {
    io.err << "qel serve: the folder is missing (qel serve --help)\n";
    return 2;
  }
  // Blocked before the server's threads start, so that only sigwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // New threads inherit the signal mask of the thread that creates them, so the server must not
  // start before the mask is set. The cast loses nothing, as the port is already known to lie
  // within 0 to 65535.
  auto server = start_content_server(*dir, static_cast<std::uint16_t>(port));
  if (!server) {
    io.err << "qel serve: " << server.error() << "\n";
    return 1;
  }
  // The address comes from the running server, not from `port`, which may be 0. std::endl flushes
  // it, so that a reader on a pipe sees it while the process waits below.
  io.out << "serving " << *dir << " at " << (*server)->url("/") << " and "
         << (*server)->url(kContentPath) << " (Ctrl-C stops)" << std::endl;
  int signal = 0;
  // The wait ends with SIGINT or SIGTERM. Since both are blocked, neither kills the process, and
  // the server is stopped in an orderly way before the command returns 0.
  sigwait(&stop, &signal);
  (*server)->stop();
  io.out << "stopped\n";
  return 0;
}

const CommandRegistrar kPack{{
    .words = {"pack"},
    .usage = "qel pack SRC_DIR OUT_DIR",
    .summary = "packs a content folder into a bundle and its .manifest",
    .help = "SRC_DIR holds templates.json ({\"templates\": [...]}, the main template named\n"
            "after the folder) and the media its templates name. Writes OUT_DIR/<folder name>\n"
            "and OUT_DIR/<folder name>.manifest (\"CRC: \" and the bundle's CRC-32). The\n"
            "templates are built as the phone builds them; bad content is refused, naming the\n"
            "file and the object, and nothing is written. See samples/README.md.\n",
    .run = run_pack,
}};

const CommandRegistrar kServe{{
    .words = {"serve"},
    .usage = "qel serve DIR [--port N]",
    .summary = "serves a content folder over HTTP on 127.0.0.1 (for previewing content)",
    .help = "Files under DIR are served at their paths in DIR; a path under\n"
            "/kavendi/QEL/android/ (the application's content path) that DIR does not hold is\n"
            "also looked up at DIR's top, so DIR may be laid out as the server's paths or hold\n"
            "the bundles themselves. --port 0 picks a free port (default 8080). Runs until\n"
            "interrupted.\n",
    .run = run_serve,
}};

// The check only makes sure that the folder exists. The server itself starts in apply, so a
// failure to start is reported from there.
const SettingRegistrar kServeSetting{{
    .name = "serve",
    .type = FieldType::Text,
    .order = 5,  // after content_url, which wins when both are given
    .check = [](Session& s, const Json& v) -> engine::Status {
      std::error_code ec;
      std::filesystem::path folder = content_folder(s, v);
      // With the error code passed in, a folder that cannot be examined counts as "not a folder"
      // instead of throwing.
      if (!std::filesystem::is_directory(folder, ec))
        return engine::Error{folder.string() + ": not a folder"};
      return {};
    },
    .apply = [](Session& s, const Json& v) -> engine::Status {
      // Port 0 takes a free port, so sessions running side by side do not collide. The address is
      // therefore known only once the server runs.
      auto server = start_content_server(content_folder(s, v), 0);
      if (!server) return engine::Error{server.error()};
      std::string base = (*server)->url(kContentPath);
      // The stash keeps the server alive after this function returns. It is stored as a shared_ptr
      // because std::any holds only copyable values, which a unique_ptr is not. The move empties
      // `server`, so `base` has to be read before it.
      s.stash()["serve"] = std::shared_ptr<engine::HttpServer>(std::move(server.value()));
      // With a "content_url" setting the server still runs, but the base address is left as that
      // setting has it.
      if (!s.script().settings.contains("content_url"))
        return Const::URL::OverrideAssetBundleURL(s.context(), base);
      return {};
    },
}};

}  // namespace

// Shared by `qel serve` and the "serve" setting. A folder the file handler refuses comes back as
// an error before any port is opened, and a failed start is passed on as it is. The caller owns
// the server and decides how long it lives.
engine::Result<std::unique_ptr<engine::HttpServer>> start_content_server(
    const std::filesystem::path& folder, std::uint16_t port) {
  auto files = engine::StaticFolderHandler::create(folder);
  if (!files) return engine::Error{files.error()};
  return engine::HttpServer::start(std::make_shared<ContentFolderHandler>(files.value()), port);
}

}  // namespace qel::runner
