/*
 * Runs the browser opener against a small shell script in place of the system's launcher and
 * checks what reached it. The fixture writes the script and tells it through environment variables
 * where to put its arguments and how to exit. open() starts a child process and returns, so a test
 * calls wait_for_children() before reading the argument file; that call also returns how many
 * children failed. The remaining tests cover the search on PATH and the counting of failures.
 */
#include "engine/device/url_opener.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "temp_folder.h"

namespace {

// A stand-in for xdg-open: writes each argument it got, NUL-terminated, to the file named
// by QEL_TEST_ARGV_OUT, then exits with QEL_TEST_EXIT (default 0).
constexpr const char* kHelper = R"(#!/bin/sh
out="$QEL_TEST_ARGV_OUT"
: > "$out.part"
for a in "$@"; do printf '%s\0' "$a" >> "$out.part"; done
mv "$out.part" "$out"
exit "${QEL_TEST_EXIT:-0}"
)";

class SystemBrowserOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    helper_ = dir_ / "qel-test-opener";
    std::ofstream(helper_) << kHelper;
    // The script is started as a program, so it needs the execute bit that a newly written file
    // lacks.
    std::filesystem::permissions(helper_, std::filesystem::perms::owner_all);
    setenv("QEL_TEST_ARGV_OUT", argv_file_.c_str(), 1);
    unsetenv("QEL_TEST_EXIT");
  }
  void TearDown() override {
    unsetenv("QEL_TEST_ARGV_OUT");
    unsetenv("QEL_TEST_EXIT");
  }

  // Splits the file at its NUL bytes, the one byte an argument cannot contain, so spaces and line
  // breaks come through whole. A single NUL alone gives one empty argument, and no bytes give no
  // arguments.
  std::vector<std::string> arguments_received() {
    std::ifstream in(argv_file_, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t nul; (nul = bytes.find('\0', start)) != std::string::npos; start = nul + 1)
      args.push_back(bytes.substr(start, nul - start));
    // Removed after reading, so a later launch that wrote nothing cannot be mistaken for a success
    // by its leftovers.
    std::filesystem::remove(argv_file_);
    return args;
  }

  TempFolder dir_;
  std::filesystem::path helper_;
  // Built from dir_, which therefore has to be declared above it.
  std::filesystem::path argv_file_ = dir_ / "argv";
};

TEST_F(SystemBrowserOpenerTest, AddressArrivesAsOneUntouchedArgument) {
  // The file that the touch commands in some addresses would create if a shell ever interpreted
  // them. It must still be absent after the loop.
  const std::string marker = (dir_ / "shell-ran").string();
  const std::vector<std::string> addresses = {
      "https://example.com/ar/qel/",
      "http://127.0.0.1:8080/page?a=1&b=2#top",
      "https://example.com/a b  c",
      "https://example.com/$(touch " + marker + ")",
      "https://example.com/`touch " + marker + "`",
      "https://example.com/;touch " + marker + ";|&>x<y",
      "https://example.com/'quoted' \"double\" \\back",
      "https://example.com/line\nbreak\ttab",
      "--help",
      "",
      "日本語のページ",
  };
  engine::SystemBrowserOpener opener(helper_.string());
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    ASSERT_TRUE(opener.open(address));
    EXPECT_EQ(opener.wait_for_children(), 0);
    EXPECT_EQ(arguments_received(), std::vector<std::string>{address});
  }
  EXPECT_FALSE(std::filesystem::exists(marker)) << "an address was run by a shell";
}

TEST_F(SystemBrowserOpenerTest, ProgramIsFoundOnPath) {
  // Copied into a string, because the pointer from getenv may no longer hold the old text once
  // setenv has run.
  const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (dir_.path().string() + ":" + old_path).c_str(), 1);
  engine::SystemBrowserOpener opener("qel-test-opener");
  engine::Status status = opener.open("https://example.com/");
  int failed = opener.wait_for_children();
  // PATH is put back before the assertions, since a failed ASSERT leaves the test at once and
  // would leave the changed value to later tests.
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(arguments_received(), std::vector<std::string>{"https://example.com/"});
}

TEST_F(SystemBrowserOpenerTest, FailuresAreReported) {
  engine::LogCapture log;
  // A program that cannot be started is reported by open() itself, whereas one that starts and
  // then fails shows only at the wait.
  engine::SystemBrowserOpener missing((dir_ / "no-such-program").string());
  engine::Status status = missing.open("https://example.com/");
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().find("no-such-program"), std::string::npos) << status.error();
  EXPECT_TRUE(log.contains("no-such-program", engine::LogLevel::Error));

  setenv("QEL_TEST_EXIT", "3", 1);
  engine::SystemBrowserOpener failing(helper_.string());
  ASSERT_TRUE(failing.open("https://example.com/"));
  ASSERT_TRUE(failing.open("https://example.com/2"));
  EXPECT_EQ(failing.wait_for_children(), 2);
  EXPECT_TRUE(log.contains("exited with status 3", engine::LogLevel::Warning));
  EXPECT_EQ(failing.wait_for_children(), 0);  // each helper is counted once
}

TEST_F(SystemBrowserOpenerTest, AFailureReapedByALaterOpenStillCountsAtTheWait) {
  engine::LogCapture log;
  // The standard "false" program ignores its arguments and exits with a failure, so both launches
  // must count.
  engine::SystemBrowserOpener failing("false");
  ASSERT_TRUE(failing.open("https://example.com/"));
  // Until the first helper has exited (without reaping it), so the next open collects it.
  siginfo_t info{};
  // WNOWAIT leaves the exited child to be collected again, so the opener can still read its
  // status.
  ASSERT_EQ(waitid(P_ALL, 0, &info, WEXITED | WNOWAIT), 0);
  ASSERT_TRUE(failing.open("https://example.com/2"));
  // One failure was collected during the second open and one is collected here; dropping the
  // earlier one would give 1.
  EXPECT_EQ(failing.wait_for_children(), 2);
}

}  // namespace
