/*
 * Answers requests with files from one folder. A request path is first decoded and checked as
 * text, then joined to the canonical root and resolved on disk, and the result must still lie
 * under the root before it is opened. Both handle() and serves() go through open_file(), which
 * hands back an open descriptor that its caller must close. The methods keep their working state
 * in locals and only read the root.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "engine/core/log.h"
#include "engine/net/http_server.h"

namespace engine {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns a request path into a path relative to the folder. Answers the status to refuse it
// with (400 for paths that try to leave the folder or are malformed), or 0.
int relative_path(std::string_view request_path, std::filesystem::path& out) {
  if (request_path.empty() || request_path.front() != '/') return 400;
  std::filesystem::path relative;
  std::string segment;
  // Runs on the decoded text, so "%2e%2e" (2 * 16 + 14 = 46, a dot, twice) is refused just like
  // "..". Empty segments are dropped: "/a//b" becomes a/b.
  auto close_segment = [&]() {
    if (segment == "." || segment == "..") return false;
    if (!segment.empty()) relative /= segment;
    segment.clear();
    return true;
  };
  for (std::size_t i = 1; i < request_path.size(); ++i) {
    char c = request_path[i];
    if (c == '/') {
      if (!close_segment()) return 400;
      continue;
    }
    if (c == '%') {
      // Both digits must exist: in "/a%4" the sign is at index 2 and the size is 4, so the path is
      // refused before reading past its end.
      if (i + 2 >= request_path.size()) return 400;
      int high = hex_value(request_path[i + 1]);
      int low = hex_value(request_path[i + 2]);
      if (high < 0 || low < 0) return 400;
      c = static_cast<char>(high * 16 + low);
      i += 2;
      // An encoded separator would let one segment name another folder.
      if (c == '/') return 400;
    }
    // A NUL would end the string early when open() takes the path as a C string.
    if (c == '\\' || c == '\0') return 400;
    segment += c;
  }
  if (!close_segment()) return 400;
  out = relative;
  return 0;
}

std::string_view content_type_for(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
  if (ext == ".txt" || ext == ".manifest") return "text/plain; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".mp4") return "video/mp4";
  if (ext == ".wav") return "audio/wav";
  return "application/octet-stream";
}

bool is_inside(const std::filesystem::path& root, const std::filesystem::path& candidate) {
  // Compares whole path components, not characters, so /srv/web2 is not inside /srv/web. The root
  // itself counts as inside.
  auto [r, c] = std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end());
  return r == root.end();
}

}  // namespace

Result<std::shared_ptr<StaticFolderHandler>> StaticFolderHandler::create(
    const std::filesystem::path& root) {
  std::error_code ec;
  // The root must be canonical because is_inside() compares it with resolved paths.
  std::filesystem::path canonical = std::filesystem::canonical(root, ec);
  if (ec || !std::filesystem::is_directory(canonical, ec))
    return Error{"cannot serve '" + root.string() + "': not an existing folder"};
  return std::make_shared<StaticFolderHandler>(Key{}, std::move(canonical));
}

StaticFolderHandler::StaticFolderHandler(Key, std::filesystem::path canonical_root)
    : root_(std::move(canonical_root)) {}

int StaticFolderHandler::open_file(std::string_view request_path, std::filesystem::path& file,
                                   std::uint64_t& size, int& status) const {
  std::filesystem::path relative;
  if ((status = relative_path(request_path, relative))) return -1;
  // Symbolic links are resolved before the check, so none can lead outside the folder.
  std::error_code ec;
  file = std::filesystem::weakly_canonical(root_ / relative, ec);
  // Stands for each failure from here on: an unresolvable path, a link that leads outside, a
  // failed open or something other than a regular file.
  status = 404;
  int fd = -1;
  struct stat info {};
  if (!ec && is_inside(root_, file)) fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // Asks the open descriptor rather than the path, so type and size belong to the very file that
  // will be sent. The type check is needed because a folder can be opened read-only too.
  if (fd >= 0 && (::fstat(fd, &info) < 0 || !S_ISREG(info.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) return -1;
  status = 0;
  size = static_cast<std::uint64_t>(info.st_size);
  return fd;
}

bool StaticFolderHandler::serves(std::string_view request_path) const {
  std::filesystem::path file;
  std::uint64_t size = 0;
  int status = 0;
  // Really opens the file, so one the process may not read counts as not served.
  int fd = open_file(request_path, file, size, status);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

void StaticFolderHandler::handle(const HttpRequest& request, HttpResponse& response) {
  std::filesystem::path file;
  std::uint64_t size = 0;
  int status = 0;
  int fd = open_file(request.path, file, size, status);
  if (fd < 0) {
    if (status == 400)
      log_warning("serving ", root_.string(), ": refused request path ", request.path);
    response.send(status, std::string(http_reason_phrase(status)) + "\n");
    return;
  }
  if (response.send_head(200, size, content_type_for(file))) response.send_file(fd, 0, size);
  ::close(fd);
}

}  // namespace engine
