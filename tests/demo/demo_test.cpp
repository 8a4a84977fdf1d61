// `qel demo` run as a person runs it: exit status 0 with every moment printed, a trace that
// holds the walk's key events, and a moment named as missing when its trace lines are not
// there.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tools/qel/runner/demo.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

namespace fs = std::filesystem;

using test_support::TempFolder;

struct CommandRun {
  int status;
  std::string out, err;
};

// The command runs inside the test process with both streams held in memory, so its output can be
// searched as text and no child process is needed.
CommandRun qel(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int status = run_command_line(args, {out, err});
  return {status, out.str(), err.str()};
}

// Parses one JSON value per line. A file that cannot be opened gives an empty vector rather than
// an error, which is why the caller asserts that the trace is not empty before counting in it.
std::vector<Json> read_trace(const fs::path& file) {
  std::vector<Json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

std::size_t count(const std::vector<Json>& trace, const std::function<bool(const Json&)>& p) {
  std::size_t n = 0;
  for (const auto& l : trace) n += p(l);
  return n;
}

// A line without the member reads as "", so it simply fails to match a non-empty value. That lets
// one predicate run over trace lines of different shapes.
bool has(const Json& l, const char* event, const char* member, const char* value) {
  return l["event"] == event && l.value(member, "") == value;
}

TEST(DemoTest, WalksEverySampleMarkerAndNamesAMomentThatDidNotHappen) {
  TempFolder out{"qel-demo"};
  CommandRun run = qel({"demo", "--out", out.path().string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // The walk's 34 moments, then those of the phases after it.
  std::smatch all;
  // Group 1 is the number the command printed. An output without this sentence stops the test
  // here, before std::stoi could be given an empty match.
  ASSERT_TRUE(std::regex_search(run.out, all, std::regex("all ([0-9]+) moments happened")))
      << run.out;
  // A lower bound, since the later phases add their moments to the same count.
  EXPECT_GE(std::stoi(all[1]), 34) << run.out;
  // The title intro, the scanning screen, and the download display caught part way on the
  // slow link.
  for (const char* title : demo::kTitlePictures)
    EXPECT_TRUE(fs::is_regular_file(out.path() / (std::string(title) + ".png"))) << title;
  EXPECT_TRUE(fs::is_regular_file(out.path() / "0-scanning.png"));
  EXPECT_TRUE(fs::is_regular_file(out.path() / (std::string(demo::kOfflinePicture) + ".png")));
  EXPECT_TRUE(fs::is_regular_file(out.path() / "slow-link" / "5-downloading.png"));
  std::size_t shown = run.out.find("downloading on a slow link: ");
  ASSERT_NE(shown, std::string::npos) << run.out;
  // The searched text is 28 characters long, so this takes the 9 characters after it, for example
  // "47% shown". The check below wants two digits and a first digit of at least 4, so 40 to 99
  // pass. "7% shown" fails on its second character and "100% shown" fails because its third is a
  // digit.
  const std::string percent = run.out.substr(shown + 28, 9);
  EXPECT_TRUE(std::isdigit(percent[0]) && std::isdigit(percent[1]) && percent[0] >= '4' &&
              percent.substr(2) == "% shown")
      << percent;
  // The word may not occur anywhere in the output, so a moment reported as missing fails the test
  // even beside a status of 0.
  EXPECT_EQ(run.out.find("missing"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("web page opened: https://www.example.com/ar/qel/"), std::string::npos);
  EXPECT_NE(run.out.find((out.path() / "trace.jsonl").string()), std::string::npos);

  const std::vector<Json> trace = read_trace(out.path() / "trace.jsonl");
  ASSERT_FALSE(trace.empty());
  auto n = [&](const std::function<bool(const Json&)>& p) { return count(trace, p); };
  EXPECT_EQ(n([](const Json& l) { return has(l, "scene.load", "name", "AR"); }), 2u);
  std::vector<std::string> screens;
  // Keeps only the first three screens loaded. AR is loaded twice, so the full list is longer than
  // the opening order checked here.
  for (const auto& l : trace)
    if (l["event"] == "scene.load" && screens.size() < 3) screens.push_back(l["name"]);
  EXPECT_EQ(screens, (std::vector<std::string>{"Permission", "Top", "AR"}));
  for (const char* marker : {"web01", "poster01", "movie01"})
    EXPECT_GE(n([&](const Json& l) { return has(l, "tracking.found", "name", marker); }), 1u)
        << marker;
  EXPECT_EQ(n([](const Json& l) { return l["event"] == "url.open"; }), 1u);
  // Two stores and one hit for poster01 belong together: each of the two models is stored once,
  // and placing poster01 again reads the stored bundle.
  EXPECT_EQ(n([](const Json& l) { return has(l, "bundle.cache", "action", "store"); }), 2u);
  EXPECT_EQ(n([](const Json& l) {
              return has(l, "bundle.cache", "action", "hit") && l["name"] == "poster01";
            }),
            1u);
  // Both models' bundles crossed the wire once each, in full.
  for (const char* bundle : {"/poster01?t=", "/movie01?t="}) {
    // Only a completed answer counts: status 200 with a body. A second download of either bundle
    // would make this 2 and show that the cache had been passed by.
    auto lines = n([&](const Json& l) {
      return l["event"] == "http.request" && l.value("url", "").find(bundle) != std::string::npos &&
             l["status"] == 200 && l["bytes"].get<double>() > 0;
    });
    EXPECT_EQ(lines, 1u) << bundle;
  }
  const std::string screen = "ImageTarget/Content/movie01/Screen";
  EXPECT_EQ(n([&](const Json& l) {
              return has(l, "video.event", "path", screen.c_str()) && l["type"] == "Started";
            }),
            2u)
      << "started when placed, again when found after the pause";
  // Counts video events whose code is not zero, whatever their type, and expects none.
  EXPECT_EQ(n([](const Json& l) { return l["event"] == "video.event" && l["code"] != 0; }), 0u);
  for (const char* sound :
       {"ImageTarget/Content/poster01/Chime", "ImageTarget/Content/movie01/Soundtrack"})
    EXPECT_GE(n([&](const Json& l) { return has(l, "audio.play", "path", sound); }), 1u) << sound;

  // Without one of its lines the moment it shows is reported missing, and so is nothing else.
  struct Case {
    // With a null drop_value all lines of this event are dropped; otherwise only the lines
    // carrying that value are.
    const char* drop_event;
    const char* drop_value;  // of the line's "name", "type", "action" or "path"
    const char* missing;
  } cases[] = {
      {"url.open", nullptr, "its page opens in the browser"},
      {"bundle.cache", "hit", "poster01 found: its bundle served by the bundle cache"},
      {"audio.play", "ImageTarget/Content/poster01/Chime", "its Chime plays"},
      {"object.added", "ImageTarget/Content/movie01", "model movie01 placed on the marker"},
      {"probe", "Canvas/CacheClearComp", "the loaded content cleared, with its notice"},
  };
  // Each case cuts the full trace afresh, so the cuts do not add up. For "hit" the two "store"
  // lines stay in, and just the moment that depends on the hit may go missing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    std::vector<Json> cut;
    for (const auto& l : trace) {
      bool drop = l["event"] == c.drop_event;
      if (drop && c.drop_value)
        drop = l.value("name", "") == c.drop_value || l.value("action", "") == c.drop_value ||
               l.value("path", "") == c.drop_value;
      if (!drop) cut.push_back(l);
    }
    std::vector<std::string> missing;
    // A moment without a time t did not happen. The number of bundle requests is passed in beside
    // the trace, so cutting lines does not change it.
    for (const auto& m : demo::read_moments(cut, {.model_bundle_requests = 1}))
      if (!m.t) missing.push_back(m.name);
    EXPECT_EQ(missing, std::vector<std::string>{c.missing});
  }
  // A second download of the model's bundle breaks the cache's last moment.
  std::vector<std::string> missing;
  // The trace is whole here and only the request count differs from the loop above, so the one
  // missing moment must come from that count.
  for (const auto& m : demo::read_moments(trace, {.model_bundle_requests = 2}))
    if (!m.t) missing.push_back(m.name);
  EXPECT_EQ(missing,
            std::vector<std::string>{"model poster01 placed again without its bundle on the wire"});
}

TEST(DemoTest, BadArgumentsAreOneLineErrors) {
  // An option without its value, an unknown option and a stray word.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"demo", "--out"}, {"demo", "--fast"}, {"demo", "extra"}}) {
    CommandRun run = qel(args);
    EXPECT_EQ(run.status, 2) << args.back();
    EXPECT_TRUE(run.err.starts_with("qel demo: ")) << run.err;
    // The first newline must be the last character, which makes the message exactly one line. With
    // an empty err both sides would be npos and agree, so the prefix check above is what rules
    // that out.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
}

}  // namespace
}  // namespace qel::runner
