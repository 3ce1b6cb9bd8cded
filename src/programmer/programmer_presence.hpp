#pragma once
// Whether the programmer a tool run was started on is still there. A serial programmer is
// watched through its device file ("/dev/ttyACM0", a pseudo-terminal's "/dev/pts/4"), which
// the system removes when the programmer is unplugged; an interface without a file of its own
// (the HID and WinUSB endpoints) through discovery, by its endpoint.
//
// A programmer counts as gone only when it was there when the watch began and two looks in a
// row then miss it, so a run on an endpoint that never existed (the tool reports that itself)
// or one slow enumeration is never taken for an unplug.
//
// Threads: one watch belongs to the thread that runs the tool.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pelk {

/// One look: true when the endpoint is there, false when it is not, none when this look cannot
/// tell (then nothing changes).
using PresenceProbe = std::function<std::optional<bool>(std::string_view endpoint)>;

/// The look of the running application: the device file for an endpoint that names one,
/// otherwise the programmers that discovery lists.
std::optional<bool> endpoint_present(std::string_view endpoint);

/// How often a watch looks: device files often, enumerations (which walk the device tree)
/// less often.
inline constexpr std::chrono::milliseconds kDeviceFileLookPeriod{200};
inline constexpr std::chrono::milliseconds kEnumerationLookPeriod{1000};

class PresenceWatch {
 public:
  using Clock = std::chrono::steady_clock;

  /// Takes the first look now.
  PresenceWatch(std::string endpoint, PresenceProbe probe = endpoint_present, Clock::time_point now = Clock::now());

  /// A watch of a programmer known to be there now (one just connected): no first look.
  static PresenceWatch of_present(std::string endpoint, PresenceProbe probe, Clock::time_point now);

  /// Looks again when its period has passed; true once the programmer seen at the start has gone.
  bool gone(Clock::time_point now);

 private:
  std::string endpoint_;
  PresenceProbe probe_;
  std::chrono::milliseconds period_;
  bool watching_ = false;  // the programmer was there at the start
  int misses_ = 0;
  Clock::time_point next_look_;
};

}  // namespace pelk
