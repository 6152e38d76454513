#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace pemo {

// One key event as X delivers it. Two events alike in all four are one
// event seen again: a new press or release has a time of its own.
struct KeyEventIdentity {
  int type = 0;  // press or release
  std::uint32_t keyval = 0;
  std::uint32_t keycode = 0;
  std::uint32_t time = 0;  // the server's, in ms
  bool operator==(const KeyEventIdentity&) const = default;
};

// Tells a key event passed again from a new one. WebKitGTK (GTK 3) hands a
// key its page did not take back to GTK after the page answered, so a
// listener sees it a second time, often after the key's release.
class RepeatedKeyFilter {
 public:
  // True when `event` was passed before (among the last kRemembered);
  // otherwise remembers it and returns false.
  bool seen_before(const KeyEventIdentity& event) {
    for (std::size_t i = 0; i < filled_; ++i) {
      if (recent_[i] == event) return true;
    }
    recent_[next_] = event;
    next_ = (next_ + 1) % kRemembered;
    if (filled_ < kRemembered) ++filled_;
    return false;
  }

  // Enough for the page's answer to come after a few keys pressed fast.
  static constexpr std::size_t kRemembered = 16;

 private:
  std::array<KeyEventIdentity, kRemembered> recent_{};
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace pemo
