// Signal: listeners called in the order they connected, each for as long as the Connection
// that connect() returned lives (or until it is disconnected).
//
// Changing the listeners while the signal is raised is safe: the listeners connected when a
// raise begins are called unless they are disconnected before their turn, those connected
// meanwhile are called from the next raise, and a listener may disconnect itself or destroy
// the signal's owner (the rest of that raise is then skipped). A raise walks the list in
// place; disconnected entries are dropped once no raise is running. Main thread only.
//
//   Signal<int> changed;
//   Connection c = changed.connect([](int v) { ... });
//   changed.raise(3);
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace engine {

namespace detail {

struct SignalSlot {
  virtual ~SignalSlot() = default;
  bool connected = true;
};

// The listener list, shared by a signal, its running raises and (weakly) its connections,
// so that neither outliving the other is a fault.
class SignalCore {
 public:
  void disconnect(SignalSlot& slot) {
    slot.connected = false;
    has_disconnected_ = true;
    if (raising_ == 0) drop_disconnected();
  }
  bool closed() const { return closed_; }

 protected:
  void drop_disconnected() {
    std::erase_if(slots_, [](const auto& s) { return !s->connected; });
    has_disconnected_ = false;
  }

  std::vector<std::unique_ptr<SignalSlot>> slots_;  // owned apart: a running listener stays put
  int raising_ = 0;
  bool has_disconnected_ = false;
  bool closed_ = false;  // the signal is gone; a raise under way stops
};

}  // namespace detail

// Keeps one listener connected: disconnects when destroyed, moved from or told to. A
// connection may outlive its signal (it then does nothing).
class [[nodiscard]] Connection {
 public:
  Connection() = default;
  Connection(std::weak_ptr<detail::SignalCore> core, detail::SignalSlot* slot)
      : core_(std::move(core)), slot_(slot) {}
  Connection(Connection&& other) noexcept
      : core_(std::move(other.core_)), slot_(std::exchange(other.slot_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept {
    if (this != &other) {
      disconnect();
      core_ = std::move(other.core_);
      slot_ = std::exchange(other.slot_, nullptr);
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { disconnect(); }

  void disconnect() {
    if (!slot_) return;
    if (auto core = core_.lock()) core->disconnect(*slot_);
    slot_ = nullptr;
    core_.reset();
  }
  bool connected() const {
    auto core = core_.lock();
    return slot_ && core && !core->closed();
  }
  // Leaves the listener connected for as long as the signal lives (observers made for the
  // signal's whole life).
  void release() {
    slot_ = nullptr;
    core_.reset();
  }

 private:
  std::weak_ptr<detail::SignalCore> core_;
  detail::SignalSlot* slot_ = nullptr;  // valid while core_ lives and this is connected
};

template <class... Args>
class Signal {
 public:
  using Listener = std::function<void(Args...)>;

  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  ~Signal() {
    if (core_) core_->close();
  }

  Connection connect(Listener listener) {
    if (!core_) core_ = std::make_shared<Core>();
    return Connection(core_, core_->add(std::move(listener)));
  }

  void raise(Args... args) const {
    if (!core_) return;
    // A listener may destroy this signal's owner: the raise holds the list, not the signal.
    std::shared_ptr<Core> core = core_;
    core->raise(args...);
  }

  // Listeners connected now.
  std::size_t listener_count() const { return core_ ? core_->connected_count() : 0; }

 private:
  struct Slot : detail::SignalSlot {
    explicit Slot(Listener l) : listener(std::move(l)) {}
    Listener listener;
  };

  class Core : public detail::SignalCore {
   public:
    detail::SignalSlot* add(Listener listener) {
      if (raising_ == 0 && has_disconnected_) drop_disconnected();
      slots_.push_back(std::make_unique<Slot>(std::move(listener)));
      return slots_.back().get();
    }
    void raise(Args&... args) {
      if (raising_ == 0 && has_disconnected_) drop_disconnected();
      const std::size_t count = slots_.size();  // listeners connected meanwhile wait
      ++raising_;
      struct Done {
        Core& core;
        ~Done() {
          if (--core.raising_ == 0 && core.has_disconnected_) core.drop_disconnected();
        }
      } done{*this};
      for (std::size_t i = 0; i < count && !closed_; ++i) {
        auto& slot = static_cast<Slot&>(*slots_[i]);
        if (slot.connected) slot.listener(args...);
      }
    }
    std::size_t connected_count() const {
      std::size_t n = 0;
      for (const auto& s : slots_) n += s->connected ? 1 : 0;
      return n;
    }
    void close() {
      closed_ = true;
      for (auto& s : slots_) s->connected = false;
    }
  };

  std::shared_ptr<Core> core_;  // made on the first connect: most signals never get one
};

}  // namespace engine
