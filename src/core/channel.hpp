#pragma once
// A per-call progress channel: the front end's callback for one command call. Sends may fail
// (the page went away); senders ignore that. Any thread may send; sends from one thread keep
// their order.

#include <memory>
#include <string>

namespace pelk {

class Channel {
 public:
  virtual ~Channel() = default;
  /// Delivers one JSON text; false when it could not be delivered.
  virtual bool send(const std::string& json_text) = 0;
};

using ChannelPtr = std::shared_ptr<Channel>;

}  // namespace pelk
