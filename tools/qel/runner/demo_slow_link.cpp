// The demo's slow-link phase: with a fresh data folder (nothing cached), the model marker's
// bundle arrives over about two seconds of real time on a 12 KB/s link, and a picture is
// taken once the download display passes 40%.
#include <cctype>
#include <cstdio>

#include "tools/qel/runner/demo_trace.h"

namespace qel::runner::demo {
namespace {

constexpr char kModel[] = "poster01";
constexpr int kSlowLinkBytesPerSecond = 12 * 1024;
constexpr char kDownloadingPicture[] = "5-downloading";
constexpr char kPercentPath[] = "Canvas/LoadingUI/Percent";

Json slow_link_script(const PhaseInput& input) {
  // No "serve": the walk's server (still running) serves this phase too. The bundle takes
  // about two seconds on this link; the rest is room for a busy machine.
  return ar_session(
      input, 3.5, Json::array({step(0.2, "show_marker", {{"name", kModel}})}),
      {{"link_speed", kSlowLinkBytesPerSecond},
       {"pace", "real"},
       {"picture_at_progress",
        {{"name", kDownloadingPicture}, {"progress", 0.4}, {"probe", kPercentPath}}}});
}

std::vector<Moment> read_slow_link_moments(const std::vector<Json>& trace) {
  TraceWalk w(trace);
  const std::string model = kModel;
  w.moment(model + " found on the slow link", event_named("tracking.found", model),
           [&](std::size_t) { return model + " found on a slow link of 12 KB/s"; });
  w.moment("downloading on a slow link: the percent shown as two digits and %",
           event_at("probe", kPercentPath), [&](std::size_t i) -> std::optional<std::string> {
             const std::string shown = text_of(w.at(i), "text");
             bool two_digits =
                 shown.size() == 3 && std::isdigit(static_cast<unsigned char>(shown[0])) &&
                 std::isdigit(static_cast<unsigned char>(shown[1])) && shown[2] == '%';
             if (!two_digits || !flag(w.at(i), "activeInHierarchy") ||
                 !w.find(event_named("screenshot", kDownloadingPicture), i))
               return std::nullopt;
             return "downloading on a slow link: " + shown + " shown";
           });
  w.moment(
      "the slow download completes with many progress calls",
      [](const Json& l) { return is(l, "download.callback") && flag(l, "isComplete"); },
      [&](std::size_t i) -> std::optional<std::string> {
        int calls = 0;
        std::optional<double> first;
        for (std::size_t k = 0; k < i; ++k)
          if (is(w.at(k), "download.callback") && !flag(w.at(k), "isComplete")) {
            ++calls;
            if (!first) first = w.at(k).value("t", 0.0);
          }
        // Unthrottled the bundle arrives within a frame or two.
        if (calls < 10 || !first) return std::nullopt;
        char text[96];
        std::snprintf(text, sizeof text, "download complete after %d progress calls over %.2f s",
                      calls, w.at(i).value("t", 0.0) - *first);
        return std::string(text);
      });
  return std::move(w).moments();
}

const PhaseRegistrar kSlowLink{{
    .folder = "slow-link",
    .order = 10,
    .needs_pictures = true,
    .flag = {},
    .bundles = {kModel},
    .summary = "the model marker again on a slow link (12 KB/s, real time): a picture of the\n"
               "download display past 40%",
    .script = slow_link_script,
    .moments = read_slow_link_moments,
}};

}  // namespace
}  // namespace qel::runner::demo
