#include "engine/device/url_opener.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <utility>

#include "engine/core/log.h"

extern char** environ;

namespace engine {

SystemBrowserOpener::SystemBrowserOpener(std::string program) : program_(std::move(program)) {}

SystemBrowserOpener::~SystemBrowserOpener() {
  collect(false);
}

Status SystemBrowserOpener::open(const std::string& url) {
  collect(false);
  // argv is an array of non-const pointers by POSIX; posix_spawnp does not write to it.
  std::string address = url;
  char* argv[] = {program_.data(), address.data(), nullptr};

  // The helper should not inherit a signal mask the runner may have set up.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program_.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    Error error{"cannot start \"" + program_ + "\" to open an address: " + std::strerror(rc)};
    log_error(error.message);
    return error;
  }
  children_.push_back(pid);
  return {};
}

int SystemBrowserOpener::wait_for_children() {
  collect(true);
  return std::exchange(failed_, 0);
}

// Helpers reaped early (open() collects the finished ones) still count at the next wait.
void SystemBrowserOpener::collect(bool block) {
  std::erase_if(children_, [&](pid_t pid) {
    int status = 0;
    pid_t got;
    do {
      got = waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return false;  // still running
    if (got < 0) return true;    // not ours any more (reaped elsewhere)
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    ++failed_;
    if (WIFEXITED(status))
      log_warning("\"", program_, "\" exited with status ", WEXITSTATUS(status),
                  " while opening an address");
    else
      log_warning("\"", program_, "\" ended by signal ", WTERMSIG(status),
                  " while opening an address");
    return true;
  });
}

Status RecordingUrlOpener::open(const std::string& url) {
  log_info("address to open (not opened in this session): ", url);
  opened_.push_back(url);
  return {};
}

}  // namespace engine
