// Opening an address in the system browser.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "engine/core/result.h"

namespace engine {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual Status open(const std::string& url) = 0;
};

// Starts a desktop helper program with the address as its one argument. The program is
// started directly (posix_spawnp, searched on PATH), never through a shell, so nothing in
// the address is interpreted.
class SystemBrowserOpener final : public UrlOpener {
 public:
  explicit SystemBrowserOpener(std::string program = "xdg-open");
  // Collects helpers that have finished; does not wait for the others.
  ~SystemBrowserOpener() override;

  Status open(const std::string& url) override;

  // Waits for every helper started so far; returns how many failed (a non-zero exit or a
  // signal), each of which is also logged.
  int wait_for_children();

  const std::string& program() const { return program_; }

 private:
  void collect(bool block);

  std::string program_;
  std::vector<pid_t> children_;
  int failed_ = 0;  // failures reaped since the last wait_for_children
};

// Remembers the addresses instead of opening them: headless sessions and tests.
class RecordingUrlOpener final : public UrlOpener {
 public:
  Status open(const std::string& url) override;
  const std::vector<std::string>& opened() const { return opened_; }

 private:
  std::vector<std::string> opened_;
};

}  // namespace engine
