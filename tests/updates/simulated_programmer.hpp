#pragma once
// Test support for the firmware update: the device simulator's application firmware and
// bootloader behind the product's bulk link, enumerated like a real programmer (a serial, a
// HID and a WinUSB interface with one serial number), on a manual clock. After a restart the
// programmer is off the bus for one poll, as a USB re-enumeration takes a moment.

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/manual_clock.hpp"
#include "sim/device/device_engine.hpp"
#include "sim/device/device_state_store.hpp"
#include "sim/device/fake_transports.hpp"
#include "support/fake_bulk_pipes.hpp"
#include "updates/programmer_firmware_devices.hpp"

namespace pelk::testing_support {

/// One request the simulated programmer received.
struct SeenCommand {
  bool bootloader = false;
  std::uint8_t sequence = 0;
  std::uint8_t command = 0;
  std::vector<std::uint8_t> data;
};

class SimulatedProgrammer final : public FirmwareUpdateDevices {
 public:
  static constexpr std::chrono::milliseconds kReenumerationTime{300};

  explicit SimulatedProgrammer(sim::SimState state = {}) : store_(std::move(state)) {
    engine_.set_observer([this](const sim::device::Exchange& exchange) {
      std::function<void(const sim::device::Exchange&)> hook;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(SeenCommand{exchange.bootloader, exchange.sequence, exchange.command, exchange.data});
        hook = on_command_;
      }
      if (hook) hook(exchange);
    });
    seen_enumeration_ = bulk_.enumeration();
  }

  // FirmwareUpdateDevices

  Result<ProgrammerDevice> find_programmer(std::string_view id) override {
    auto listed = enumerate_programmers();
    if (!listed) return std::move(listed).take_error();
    for (const auto& entry : *listed) {
      if (entry.id == id) return entry;
    }
    return fail("设备已断开或未找到");
  }

  Result<std::vector<ProgrammerDevice>> enumerate_programmers() override {
    if (!on_bus()) return std::vector<ProgrammerDevice>{};
    const std::string serial = state().programmer.serial;
    std::vector<ProgrammerDevice> listed;
    if (list_other_interfaces) {
      listed.push_back(entry("USB\\VID_16C0&PID_05DF&MI_01\\SIM-1", "serial", serial, "/dev/ttyACM9"));
      listed.push_back(entry("USB\\VID_16C0&PID_05DF&MI_00\\SIM-1", "hid", serial, "avrdoper"));
    }
    listed.push_back(entry(bulk_.instance_id(), "winusb", serial, "avrdoper-usb"));
    return listed;
  }

  Result<std::unique_ptr<DirectLink>> open_winusb(std::string_view id) override {
    if (!on_bus() || id != bulk_.instance_id()) {
      return fail("未找到 Pelk Programmer 的 WinUSB 接口，请安装 WinUSB 驱动并重新连接设备");
    }
    auto link = open_fake_bulk_link(bulk_);
    if (!link) return fail("未找到 Pelk Programmer 的 WinUSB 接口，请安装 WinUSB 驱动并重新连接设备");
    return link;
  }

  Result<ProgrammerInfo> read_programmer_info(std::string_view) override {
    if (info_error) return fail(*info_error);
    const auto programmer = state().programmer;
    ProgrammerInfo info;
    info.usb_serial = programmer.serial;
    if (!programmer.bootloader) info.application_version = parse_firmware_version_text(programmer.application_image);
    return info;
  }

  Clock& clock() override { return clock_; }

  // For the tests

  ManualClock& manual_clock() { return clock_; }
  sim::device::FakeBulkTransport& bulk() { return bulk_; }
  const sim::device::DeviceEngine& engine() const { return engine_; }
  std::string winusb_id() const { return bulk_.instance_id(); }

  sim::SimState state() { return *store_.load(); }
  void change_state(const std::function<void(sim::SimState&)>& change) { (void)store_.update(change); }
  void set_device_knobs(const nlohmann::json& knobs) {
    change_state([&](sim::SimState& state) { state.knobs["device"] = knobs; });
  }

  std::vector<SeenCommand> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  /// The command bytes the bootloader received, in order.
  std::vector<std::uint8_t> bootloader_commands() const {
    std::vector<std::uint8_t> commands;
    for (const auto& command : seen()) {
      if (command.bootloader) commands.push_back(command.command);
    }
    return commands;
  }
  /// Runs on the simulator's side after every request (under the transport's lock).
  void on_command(std::function<void(const sim::device::Exchange&)> hook) {
    std::lock_guard lock(mutex_);
    on_command_ = std::move(hook);
  }

  bool list_other_interfaces = true;
  std::optional<std::string> info_error;

 private:
  static ProgrammerDevice entry(std::string id, std::string transport, std::string serial, std::string endpoint) {
    ProgrammerDevice device;
    device.id = std::move(id);
    device.transport = std::move(transport);
    device.serial_number = std::move(serial);
    device.endpoint = std::move(endpoint);
    return device;
  }

  // A device that came back under a new enumeration shows up kReenumerationTime later.
  bool on_bus() {
    if (!bulk_.present()) return false;
    const unsigned enumeration = bulk_.enumeration();
    if (enumeration != seen_enumeration_) {
      seen_enumeration_ = enumeration;
      visible_from_ = clock_.now() + kReenumerationTime;
    }
    return clock_.now() >= visible_from_;
  }

  mutable std::mutex mutex_;
  sim::device::MemoryStateStore store_;
  sim::device::DeviceEngine engine_{store_};
  sim::device::FakeBulkTransport bulk_{engine_};
  ManualClock clock_;
  unsigned seen_enumeration_ = 0;
  std::chrono::steady_clock::time_point visible_from_{};
  std::vector<SeenCommand> seen_;
  std::function<void(const sim::device::Exchange&)> on_command_;
};

}  // namespace pelk::testing_support
