// The photo capture in sessions: its components, what a probe of the capture component reads
// (`capture`: isTakingCapture, isSaving, the picture's size), the trace of media scans
// (`media.scan`), each scanned photo checked and kept (`photo.check`: whether it is a JPEG,
// its size, and the copy kept in OUT/photos/, since a session's own data folder may be
// temporary), and the "photo_library_error" setting (the code the iOS photo library answers
// every save with, such as "-3311").
#include <filesystem>
#include <system_error>

#include "capture/TakeScreenshot.h"
#include "capture/register_capture_components.h"
#include "engine/device/device.h"
#include "engine/device/media_scanner.h"
#include "engine/image/codec.h"
#include "tools/qel/runner/session.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

using engine::Error;
using engine::Status;

const ComponentRegistrar kCapture{qel::register_capture_components};

// Whether the scanned file is a JPEG, and a copy of it in `keep` (when one is given).
TraceMembers check_photo(const std::string& path, const std::filesystem::path& keep) {
  TraceMembers m = {{"path", path}};
  auto bytes = engine::read_file_bytes(path);
  if (!bytes) {
    m["jpeg"] = false;
    m["error"] = bytes.error();
    return m;
  }
  m["bytes"] = bytes->size();
  auto image = engine::decode_jpeg(*bytes);
  m["jpeg"] = image.ok();
  if (image) {
    m["size"] = TraceMembers::array({image->width, image->height});
  } else {
    m["error"] = image.error();
  }
  if (!keep.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(keep, ec);
    const std::filesystem::path copy = keep / std::filesystem::path(path).filename();
    if (!ec && engine::write_file_atomic(copy, *bytes)) m["kept"] = copy.string();
  }
  return m;
}

void observe_media_scans(Session& s) {
  Trace& trace = s.trace();
  const std::filesystem::path keep =
      s.options().out_dir.empty() ? std::filesystem::path() : s.options().out_dir / "photos";
  engine::media_scanner(s.context())
      .set_observer([&trace, keep](const engine::MediaScanRequest& r) {
        trace.write("media.scan", {{"path", r.path}, {"type", r.mime_type}});
        trace.write("photo.check", check_photo(r.path, keep));
      });
}

const SessionHookRegistrar kMediaScanTrace{observe_media_scans};

// A probe of the capture component tells where it stands: capturing, saving, the picture.
const ProbeRegistrar kCaptureProbe{[](const engine::Component& c, TraceMembers& probe) {
  if (const auto* shot = dynamic_cast<const qel::TakeScreenshot*>(&c)) {
    TraceMembers m = {{"isTakingCapture", shot->m_IsTakingCapture}, {"isSaving", shot->m_IsSaving}};
    if (shot->m_TempScreenShot)
      m["picture"] =
          TraceMembers::array({shot->m_TempScreenShot->width, shot->m_TempScreenShot->height});
    probe["capture"] = m;
  }
}};

const SettingRegistrar kPhotoLibraryError{{
    .name = "photo_library_error",
    .type = FieldType::Text,
    .order = 10,
    .check = [](Session&, const Json& v) -> Status {
      const std::string code = v.get<std::string>();
      if (code.empty() || code.find_first_not_of("-0123456789") != std::string::npos)
        return Error{"'" + code + "' is not an error code (a decimal number such as \"-3311\")"};
      return {};
    },
    .apply = [](Session& s, const Json& v) -> Status {
      engine::device(s.context()).set_photo_library_error(v.get<std::string>());
      return {};
    },
}};

}  // namespace
}  // namespace qel::runner
