// Routines: C++20 coroutines started on a component, resumed by the world's frame loop and
// ended with their component. A started routine runs at once up to its first wait.
//
//   Routine Blink(Node& n) {
//     co_await wait_seconds(0.4);
//     n.set_active(false);
//   }
//   start_routine(Blink(node()));
#pragma once

#include <coroutine>
#include <cstdint>
#include <functional>
#include <utility>

namespace engine {

class RoutineScheduler;

// What a suspended routine waits for.
struct RoutineWait {
  enum class Kind { None, NextFrame, EndOfFrame, Seconds, Until, Child };
  Kind kind = Kind::None;
  std::uint64_t frame = 0;  // the frame in which the wait began
  bool began_at_end_of_frame = false;
  double deadline = 0;          // Seconds: the world time at which it resumes
  std::function<bool()> ready;  // Until
};

class [[nodiscard]] Routine {
 public:
  struct promise_type {
    RoutineScheduler* scheduler = nullptr;
    RoutineWait wait;
    promise_type* child = nullptr;   // the nested routine being awaited
    promise_type* parent = nullptr;  // the routine awaiting this one

    Routine get_return_object() {
      return Routine(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    auto final_suspend() noexcept {
      struct ResumeParent {
        bool await_ready() noexcept { return false; }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
          promise_type* parent = h.promise().parent;
          if (!parent) return std::noop_coroutine();
          parent->child = nullptr;
          return std::coroutine_handle<promise_type>::from_promise(*parent);
        }
        void await_resume() noexcept {}
      };
      return ResumeParent{};
    }
    void return_void() {}
    void unhandled_exception();
  };
  using Handle = std::coroutine_handle<promise_type>;

  Routine() = default;
  Routine(Routine&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Routine& operator=(Routine&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  ~Routine() { reset(); }

  bool valid() const { return static_cast<bool>(handle_); }
  bool done() const { return !handle_ || handle_.done(); }

  // Awaiting a routine runs it at once; the caller resumes when it has finished.
  auto operator co_await() && {
    struct Awaiter {
      Handle child;
      bool await_ready() { return !child || child.done(); }
      bool await_suspend(Handle parent) {
        child.promise().scheduler = parent.promise().scheduler;
        child.resume();
        if (child.done()) return false;
        child.promise().parent = &parent.promise();
        parent.promise().child = &child.promise();
        parent.promise().wait = RoutineWait{};
        parent.promise().wait.kind = RoutineWait::Kind::Child;
        return true;
      }
      void await_resume() {}
    };
    return Awaiter{handle_};
  }

  Handle release() { return std::exchange(handle_, {}); }

 private:
  explicit Routine(Handle h) : handle_(h) {}
  void reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }
  Handle handle_;
};

// Resumes in the next frame, after Update.
struct wait_next_frame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<Routine::promise_type> h) const;
  void await_resume() const noexcept {}
};

// Resumes at the end of the current frame (after LateUpdate and rendering).
struct wait_end_of_frame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<Routine::promise_type> h) const;
  void await_resume() const noexcept {}
};

// Resumes in the first frame whose time is at least `seconds` after the wait began.
struct wait_seconds {
  explicit wait_seconds(double s) : seconds(s) {}
  double seconds;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<Routine::promise_type> h) const;
  void await_resume() const noexcept {}
};

// Resumes in the first frame (after Update) in which `ready()` is true; tested once per frame.
struct wait_until {
  explicit wait_until(std::function<bool()> r) : ready(std::move(r)) {}
  std::function<bool()> ready;
  bool await_ready() const { return ready(); }
  void await_suspend(std::coroutine_handle<Routine::promise_type> h);
  void await_resume() const noexcept {}
};

}  // namespace engine
