/*
 * Decides whether a programmer has vanished during a run by probing its endpoint at intervals. A
 * watch is armed by a first look that finds the endpoint, or by the caller's word; later calls to
 * gone look once the period has passed and count misses in a row.
 */
#include "programmer/programmer_presence.hpp"

#include <filesystem>
#include <system_error>

#include "programmer/discovery.hpp"

namespace pelk {
namespace {

constexpr int kMissesForGone = 2;

bool names_device_file(std::string_view endpoint) { return endpoint.starts_with("/"); }

}  // namespace

std::optional<bool> endpoint_present(std::string_view endpoint) {
  if (names_device_file(endpoint)) {
    std::error_code error;
    const bool exists = std::filesystem::exists(std::filesystem::path(endpoint), error);
    if (error) return std::nullopt;
    return exists;
  }
  auto listed = enumerate_programmers();
  if (!listed) return std::nullopt;
  for (const auto& device : *listed) {
    if (device.endpoint == endpoint) return true;
  }
  return false;
}

PresenceWatch::PresenceWatch(std::string endpoint, PresenceProbe probe, Clock::time_point now)
    : endpoint_(std::move(endpoint)),
      probe_(std::move(probe)),
      period_(names_device_file(endpoint_) ? kDeviceFileLookPeriod : kEnumerationLookPeriod),
      next_look_(now + period_) {
  watching_ = probe_ && probe_(endpoint_).value_or(false);
}

// The null probe makes the constructor skip its look; the real one is stored afterwards.
PresenceWatch PresenceWatch::of_present(std::string endpoint, PresenceProbe probe, Clock::time_point now) {
  PresenceWatch watch(std::move(endpoint), nullptr, now);
  watch.probe_ = std::move(probe);
  watch.watching_ = static_cast<bool>(watch.probe_);
  return watch;
}

bool PresenceWatch::gone(Clock::time_point now) {
  if (!watching_) return false;
  // Gone is final: the probe is not called again after two misses.
  if (misses_ >= kMissesForGone) return true;
  if (now < next_look_) return false;
  next_look_ = now + period_;
  const auto present = probe_(endpoint_);
  // An undecided look leaves the miss count as it is, neither adding nor clearing.
  if (!present) return false;
  misses_ = *present ? 0 : misses_ + 1;
  return misses_ >= kMissesForGone;
}

}  // namespace pelk
