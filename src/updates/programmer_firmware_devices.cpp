/*
 * Forwards each device request to the real discovery, link, tool and clock functions, through one
 * object shared by the whole process.
 */
#include "updates/programmer_firmware_devices.hpp"

#include "programmer/discovery.hpp"
#include "programmer/programmer_info_query.hpp"

namespace pelk {
namespace {

class SystemFirmwareUpdateDevices final : public FirmwareUpdateDevices {
 public:
  Result<ProgrammerDevice> find_programmer(std::string_view id) override { return find_programmer_by_id(id); }
  // `pelk::` is needed: the bare name would find this method and call itself without end.
  Result<std::vector<ProgrammerDevice>> enumerate_programmers() override { return pelk::enumerate_programmers(); }
  Result<std::unique_ptr<DirectLink>> open_winusb(std::string_view id) override { return open_winusb_interface(id); }
  Result<ProgrammerInfo> read_programmer_info(std::string_view endpoint) override {
    return pelk::read_programmer_info(endpoint);
  }
  Clock& clock() override { return system_clock(); }
};

}  // namespace

// Built on the first call, which C++ makes thread-safe.
FirmwareUpdateDevices& system_firmware_update_devices() {
  static SystemFirmwareUpdateDevices devices;
  return devices;
}

}  // namespace pelk
