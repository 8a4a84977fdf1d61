// Session settings for how the phone's link and clock behave: "link_speed" (a slow link, in
// bytes per second of real time) and "pace": "real" (each frame takes its step of wall-clock
// time), so that a throttled download spreads over app time as it does on a phone.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine/net/request_service.h"
#include "tools/qel/runner/session.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

using engine::Error;
using engine::Status;

const SettingRegistrar kLinkSpeed{{
    .name = "link_speed",
    .type = FieldType::Integer,
    .order = 30,
    .check = [](Session&, const Json& v) -> Status {
      if (v.get<long long>() <= 0) return Error{"must be a number of bytes per second, above 0"};
      return {};
    },
    // Lockstep would wait each frame for the whole transfer, which on a slow link is the
    // opposite of what is wanted (the content part leaves it off for such a session).
    .apply = [](Session& s, const Json& v) -> Status {
      auto& requests = s.world().service<engine::RequestService>();
      requests.set_link_speed(v.get<std::uint64_t>());
      requests.set_lockstep(false);
      return {};
    },
}};

const SettingRegistrar kPace{{
    .name = "pace",
    .type = FieldType::Text,
    .order = 30,
    .check = [](Session&, const Json& v) -> Status {
      const std::string pace = v.get<std::string>();
      if (pace != "real" && pace != "unpaced")
        return Error{"'" + pace + "' is not real or unpaced"};
      return {};
    },
    .apply = [](Session& s, const Json& v) -> Status {
      if (v.get<std::string>() != "real") return {};
      using Clock = std::chrono::steady_clock;
      const auto step =
          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.script().dt));
      auto next = std::make_shared<Clock::time_point>();
      // At the start of each frame: wait out the rest of the one before. A frame that ran
      // long is not made up for, as a phone drops it rather than hurrying the next.
      s.world()
          .add_frame_hook(engine::FramePhase::Poll,
                          [next, step] {
                            const auto now = Clock::now();
                            if (*next > now) std::this_thread::sleep_until(*next);
                            *next = std::max(*next, now) + step;
                          })
          .release();
      return {};
    },
}};

}  // namespace
}  // namespace qel::runner
