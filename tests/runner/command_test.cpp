// The command line: help, argument errors, `qel meta check` and the content server of
// `qel serve`.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/runner/temp_folder.h"
#include "tests/support/raw_http.h"
#include "tools/qel/runner/content_server.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

// Holds the two streams apart: errors in the arguments are looked for in err, while help, results
// and refusals of a metadata string are looked for in out.
struct Ran {
  int status;
  std::string out, err;
};

// Runs the command line inside the test process, with string streams in place of the terminal. The
// arguments start after the program's name, so {"--help"} stands for `qel --help`.
Ran qel(std::vector<std::string> args) {
  std::ostringstream out, err;
  int status = run_command_line(args, {out, err});
  return {status, out.str(), err.str()};
}

TEST(CommandLine, HelpForEveryCommandAndOneLineErrors) {
  Ran help = qel({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("qel session SCRIPT --out DIR"), std::string::npos);
  EXPECT_NE(help.out.find("qel meta check STRING"), std::string::npos);
  // Only the first word is looked for, so the help of meta check need only begin with "usage: qel
  // meta". rfind from position 0 matches at the start of the text or nowhere.
  for (auto words : std::vector<std::vector<std::string>>{{"session"}, {"meta", "check"}}) {
    words.push_back("--help");
    Ran r = qel(words);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: qel " + words[0], 0), 0u) << r.out;
  }
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{}, "usage:"},
      {{"dance"}, "qel: unknown command 'dance'"},
      {{"meta"}, "qel meta: a sub-command is missing"},
      {{"meta", "chek", "x"}, "qel meta: unknown sub-command 'chek'"},
      {{"meta", "check"}, "qel meta check: the metadata string is missing"},
      {{"meta", "check", "a", "b"}, "one metadata string only"},
      {{"session", "x.json"}, "qel session: --out DIR is missing"},
      {{"session", "--out"}, "qel session: --out needs a folder"},
      {{"session", "x.json", "--out", "o", "--fast"}, "unknown option '--fast'"},
  };
  // Status 2 marks a command line that is wrong in itself. Some rows hold just part of a message,
  // so the error is searched for inside err.
  for (const auto& c : cases) {
    Ran r = qel(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  // The arguments are well formed here and the work itself fails, which gives 1 instead of 2.
  Ran missing = qel({"session", "/nonexistent/s.json", "--out", "/tmp/unused"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "qel session: /nonexistent/s.json: cannot read the script\n");
}

TEST(CommandLine, MetaCheckPrintsPairsTypeAndRecordOrWhyNot) {
  // Three pieces give two pairs: the name piece is taken out and becomes trackerName, while the
  // other values keep their spelling, such as "TRUE".
  Ran ok = qel({"meta", "check", "type:movie,name:poster01,isloop:TRUE"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out,
            "pairs: 2\n"
            "  \"type\": \"movie\"\n"
            "  \"isloop\": \"TRUE\"\n"
            "content type: movie (2)\n"
            "stored record: {\"trackerName\":\"poster01\",\"type\":2,\"metadata\":[{\"key\":"
            "\"type\",\"value\":\"movie\"},{\"key\":\"isloop\",\"value\":\"TRUE\"}]}\n");
  // The space after the comma stays in the key, so " type" is not the type key and the content
  // falls back to Web (0). The --name option wins over the name "a" in the string.
  Ran named = qel({"meta", "check", "name:a, type:3d", "--name", "target7"});
  EXPECT_EQ(named.status, 0);
  EXPECT_NE(named.out.find("  \" type\": \"3d\""), std::string::npos) << named.out;
  EXPECT_NE(named.out.find("content type: Web (0)"), std::string::npos);
  EXPECT_NE(named.out.find("\"trackerName\":\"target7\""), std::string::npos);

  Ran rejected = qel({"meta", "check", "name:a,name:b"});
  EXPECT_EQ(rejected.status, 1);
  EXPECT_EQ(rejected.out, "rejected: piece 2 is a second \"name\" piece (the first is piece 1)\n");
  EXPECT_EQ(qel({"meta", "check", ""}).out, "rejected: the metadata string is empty\n");
}

TEST(Tables, APlaceholderNeverReplacesABuiltStepWhateverTheOrder) {
  // What makes a step kind built is a run function that is not empty; the placeholder below
  // differs in that alone.
  auto built = [](std::string name) {
    return StepKind{.name = std::move(name),
                    .fields = {},
                    .check = {},
                    .run = [](Session&, const ScriptStep&) -> engine::Status { return {}; }};
  };
  auto placeholder = [](std::string name) {
    return StepKind{.name = std::move(name), .fields = {}, .check = {}, .run = {}};
  };
  add_step_kind(built("test_first_built"));
  add_step_kind(placeholder("test_first_built"));
  add_step_kind(placeholder("test_built_later"));
  add_step_kind(built("test_built_later"));
  EXPECT_TRUE(find_step_kind("test_first_built")->run);
  EXPECT_TRUE(find_step_kind("test_built_later")->run);
}

TEST(TablesDeathTest, TwoBuiltStepsOfOneNameStopTheProgramNamingIt) {
  auto built = [] {
    return StepKind{.name = "test_claimed_twice",
                    .fields = {},
                    .check = {},
                    .run = [](Session&, const ScriptStep&) -> engine::Status { return {}; }};
  };
  add_step_kind(built());
  // The death test runs this second registration in a child process, so the test program itself
  // lives on.
  EXPECT_DEATH(add_step_kind(built()), "two step kinds are named \"test_claimed_twice\"");
}

TEST(ContentServer, ServesTheFoldersTreeAndBundlesAtItsTopUnderTheContentPath) {
  TempFolder dir;
  auto write = [&](const std::string& path, const std::string& text) {
    std::filesystem::create_directories((dir / path).parent_path());
    std::ofstream(dir / path) << text;
  };
  write("kavendi/QEL/android/poster01", "tree poster01");
  write("kavendi/QEL/android/poster01.manifest", "CRC: 1\n");
  // poster01 lies both in the tree and at the top with different texts, so the body of a reply
  // tells which file was served.
  write("poster01", "top poster01");
  write("poster02", "top poster02");
  // Port 0 lets the system pick a free port, which the requests below read back from the server.
  auto server = start_content_server(dir.path(), 0);
  ASSERT_TRUE(server.ok()) << server.error();
  struct Case {
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"/kavendi/QEL/android/poster01", 200, "tree poster01"},  // the tree wins
      {"/kavendi/QEL/android/poster01.manifest?t=1", 200, "CRC: 1\n"},
      {"/kavendi/QEL/android/poster02", 200, "top poster02"},  // the short form
      {"/poster01", 200, "top poster01"},
      {"/kavendi/QEL/android/poster03", 404, "Not Found\n"},
      {"/kavendi/QEL/android/../../../poster01", 400, "Bad Request\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The request is written out raw so that "../" reaches the server unresolved. Resolved, that
    // path would be /poster01, which exists, yet the answer must be 400.
    auto response = test_support::raw_request(
        (*server)->port(), std::string("GET ") + c.path + " HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(test_support::raw_body(response), c.body);
  }
}

}  // namespace
}  // namespace qel::runner
