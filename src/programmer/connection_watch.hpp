#pragma once
// The watch over the programmers this process holds connected while no tool run watches them:
// each held connection gets a presence watch of its own (the same look and the same two-miss
// rule as a tool run's), so that a programmer unplugged while idle is noticed.
//
// Threads: one watch belongs to the thread that calls `look`.

#include <cstdint>
#include <string>
#include <vector>

#include "programmer/programmer_presence.hpp"

namespace pelk {

/// One connected programmer interface. The generation tells a connection from a later one of
/// the same interface, so that a gone old one never ends its successor.
struct WatchedConnection {
  std::string id;
  std::string endpoint;
  std::uint64_t generation = 0;

  bool operator==(const WatchedConnection&) const = default;
};

class ConnectionWatch {
 public:
  using Clock = PresenceWatch::Clock;

  explicit ConnectionWatch(PresenceProbe probe = endpoint_present);

  /// Follows `held` (the connections held now: new ones are watched from now on, ended ones
  /// forgotten) and answers those whose programmer has gone. A connection is answered once.
  std::vector<WatchedConnection> look(const std::vector<WatchedConnection>& held, Clock::time_point now);

 private:
  struct Entry {
    WatchedConnection connection;
    PresenceWatch watch;
  };

  PresenceProbe probe_;
  std::vector<Entry> entries_;
};

}  // namespace pelk
