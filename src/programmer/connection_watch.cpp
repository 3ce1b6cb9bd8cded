/*
 * Keeps one presence watch per held connection, bringing the list in line with the caller's at
 * each look before asking which programmers have gone.
 */
#include "programmer/connection_watch.hpp"

#include <algorithm>

namespace pelk {

ConnectionWatch::ConnectionWatch(PresenceProbe probe) : probe_(std::move(probe)) {}

std::vector<WatchedConnection> ConnectionWatch::look(const std::vector<WatchedConnection>& held,
                                                     Clock::time_point now) {
  // Entries match on id, endpoint and generation together, so a reconnected interface drops its
  // old watch and starts a new one.
  std::erase_if(entries_, [&held](const Entry& entry) {
    return std::find(held.begin(), held.end(), entry.connection) == held.end();
  });
  for (const auto& connection : held) {
    const bool watched = std::any_of(entries_.begin(), entries_.end(),
                                     [&connection](const Entry& entry) { return entry.connection == connection; });
    // Held means connected, and connecting found it: it was there, however soon it goes.
    if (!watched) entries_.push_back(Entry{connection, PresenceWatch::of_present(connection.endpoint, probe_, now)});
  }

  std::vector<WatchedConnection> gone;
  // The predicate runs once per entry, so reporting and removal happen in the same pass.
  std::erase_if(entries_, [&](Entry& entry) {
    if (!entry.watch.gone(now)) return false;
    gone.push_back(entry.connection);
    return true;
  });
  return gone;
}

}  // namespace pelk
