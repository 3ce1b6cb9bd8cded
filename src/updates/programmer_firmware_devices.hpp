#pragma once
// What the programmer firmware update and its inspection need of the programmer's
// surroundings: discovery, the WinUSB bulk link, the tool's information query and time. The
// system's implementation uses the real ones; tests put the device simulator behind it.
//
// Threads: the system's implementation is stateless; any thread.

#include <memory>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "programmer/direct_link.hpp"
#include "programmer/programmer_device.hpp"
#include "programmer/programmer_info.hpp"

namespace pelk {

class FirmwareUpdateDevices {
 public:
  virtual ~FirmwareUpdateDevices() = default;
  /// The listed interface with this id (find_programmer_by_id).
  virtual Result<ProgrammerDevice> find_programmer(std::string_view id) = 0;
  /// Every listed interface (enumerate_programmers).
  virtual Result<std::vector<ProgrammerDevice>> enumerate_programmers() = 0;
  /// The bulk link of the WinUSB interface with this id (open_winusb_interface).
  virtual Result<std::unique_ptr<DirectLink>> open_winusb(std::string_view id) = 0;
  /// The tool's information query (read_programmer_info).
  virtual Result<ProgrammerInfo> read_programmer_info(std::string_view endpoint) = 0;
  /// The clock of the waits and of the progress records' elapsed time.
  virtual Clock& clock() = 0;
};

/// The real discovery, link, tool and clock.
FirmwareUpdateDevices& system_firmware_update_devices();

}  // namespace pelk
