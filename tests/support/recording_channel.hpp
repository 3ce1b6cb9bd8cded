#pragma once
// Test helper: a channel that keeps every JSON text sent on it, parsed into `J`, for the test
// thread to look at while the sender's threads go on sending.

#include <mutex>
#include <string>
#include <vector>

#include "common/json_value.hpp"
#include "core/channel.hpp"

namespace pelk::testing_support {

template <typename J>
class BasicRecordingChannel : public Channel {
 public:
  bool send(const std::string& text) override {
    std::lock_guard lock(mutex_);
    records_.push_back(J::parse(text));
    return true;
  }

  /// What has been sent so far, in the order it arrived.
  std::vector<J> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<J> records_;
};

using RecordingChannel = BasicRecordingChannel<Json>;

}  // namespace pelk::testing_support
