#pragma once
// A value written at most once and then read from any thread without locking (the
// application handle, the tool runtime paths, the catalog index).
//
// set() stores the first value offered and discards later ones; get() returns the stored
// value or null. A successful store happens-before every get() that sees it (release/acquire).
// get_or_init() computes the value once even when called from several threads at a time.

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

namespace pelk {

template <typename T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  /// Stores `value` if the cell is empty. Returns true when this call stored it; false when
  /// a value was stored before (this one is discarded). When it returns, get() is not null.
  bool set(T value) {
    if (!claim()) return false;
    value_.emplace(std::move(value));
    publish();
    return true;
  }

  /// The stored value, or null while the cell is empty.
  const T* get() const {
    return state_.load(std::memory_order_acquire) == kReady ? &*value_ : nullptr;
  }

  /// The stored value; when empty, first stores `make()`. `make` runs at most once at a time;
  /// if it throws, the cell stays empty and the exception propagates.
  template <typename Make>
  const T& get_or_init(Make&& make) {
    if (const T* value = get()) return *value;
    if (claim()) {
      try {
        value_.emplace(std::forward<Make>(make)());
      } catch (...) {
        state_.store(kEmpty, std::memory_order_release);
        state_.notify_all();
        throw;
      }
      publish();
    }
    return *get();  // claim() refuses only once a value is there
  }

 private:
  static constexpr std::uint8_t kEmpty = 0;
  static constexpr std::uint8_t kWriting = 1;
  static constexpr std::uint8_t kReady = 2;

  // True when this thread may write; otherwise waits until another writer has finished
  // (false once a value is there; a failed writer lets the next caller try).
  bool claim() {
    for (;;) {
      std::uint8_t expected = kEmpty;
      if (state_.compare_exchange_strong(expected, kWriting, std::memory_order_acquire)) return true;
      if (expected == kReady) return false;
      state_.wait(kWriting, std::memory_order_acquire);
    }
  }

  void publish() {
    state_.store(kReady, std::memory_order_release);
    state_.notify_all();
  }

  std::atomic<std::uint8_t> state_{kEmpty};
  std::optional<T> value_;
};

}  // namespace pelk
