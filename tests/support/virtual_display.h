// The window tests' virtual X server: whether this machine has the programs a window test
// needs (xvfb-run always, others as the test names them), and a command run inside one.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

namespace test_support {

// "no PROGRAM" for the first of xvfb-run and `also` that is not on the PATH, so the test can
// skip; nothing when all are there.
inline std::optional<std::string> missing_window_program(
    std::initializer_list<const char*> also = {}) {
  auto have = [](const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
  };
  if (!have("xvfb-run")) return "no xvfb-run";
  for (const char* program : also)
    if (!have(program)) return std::string("no ") + program;
  return std::nullopt;
}

// Runs the shell command `command` in a fresh virtual X server (a 1000x1000 screen of 24-bit
// colour, room for a phone-sized window either way up), its output and errors into `log`;
// returns its exit status.
inline int run_in_virtual_display(const std::string& command, const std::filesystem::path& log) {
  const std::string line =
      "xvfb-run -a -s '-screen 0 1000x1000x24' " + command + " >'" + log.string() + "' 2>&1";
  return std::system(line.c_str());
}

}  // namespace test_support
