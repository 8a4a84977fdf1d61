// Weak references to scene objects and components: a Ref reads as absent once its target
// has been destroyed, so fields that point across the scene never dangle.
#pragma once

#include <memory>
#include <type_traits>

namespace engine {

// Base of everything a Ref can point at. The liveness token ends when the object is
// destroyed (at the end-of-frame flush), which every Ref observes.
class Tracked {
 public:
  Tracked() = default;
  // A copy is a new object with its own liveness.
  Tracked(const Tracked&) : alive_(std::make_shared<char>(0)) {}
  Tracked& operator=(const Tracked&) { return *this; }
  virtual ~Tracked() = default;

  bool alive() const { return alive_ != nullptr; }
  std::weak_ptr<char> liveness() const { return alive_; }

 protected:
  // Called once when the object is destroyed; every Ref to it reads as absent from then on.
  void end_life() { alive_.reset(); }

 private:
  std::shared_ptr<char> alive_ = std::make_shared<char>(0);
};

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* target) : target_(target) {
    if (target) alive_ = static_cast<const Tracked*>(target)->liveness();
  }
  Ref(T& target) : Ref(&target) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& other) : target_(other.get()), alive_(other.liveness()) {
    if (!target_) alive_.reset();
  }

  // The target, or nullptr once it has been destroyed (or when none was set).
  T* get() const { return target_ && !alive_.expired() ? target_ : nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  void reset() { *this = Ref(); }

  // The pointer this Ref was set to, alive or not: only for identity tests, never deref.
  const T* identity() const { return target_; }
  std::weak_ptr<char> liveness() const { return alive_; }

  friend bool operator==(const Ref& a, const Ref& b) { return a.get() == b.get(); }
  friend bool operator==(const Ref& a, const T* b) { return a.get() == b; }

 private:
  T* target_ = nullptr;
  std::weak_ptr<char> alive_;
};

}  // namespace engine
