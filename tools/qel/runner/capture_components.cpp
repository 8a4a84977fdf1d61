// The photo capture in sessions: its components, the trace of media scans (`media.scan`) and
// the "photo_library_error" setting (the code the iOS photo library answers every save with,
// such as "-3311").
#include "capture/register_capture_components.h"
#include "engine/device/device.h"
#include "engine/device/media_scanner.h"
#include "tools/qel/runner/session.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

using engine::Error;
using engine::Status;

const ComponentRegistrar kCapture{qel::register_capture_components};

void observe_media_scans(Session& s) {
  Trace& trace = s.trace();
  engine::media_scanner(s.context()).set_observer([&trace](const engine::MediaScanRequest& r) {
    trace.write("media.scan", {{"path", r.path}, {"type", r.mime_type}});
  });
}

const SessionHookRegistrar kMediaScanTrace{observe_media_scans};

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
