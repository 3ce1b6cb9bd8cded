#pragma once
// The programmer firmware update run: the running application is asked into its bootloader,
// the bootloader awaited, every image block written and read back in 256-byte chunks,
// programming mode left, the new application started and awaited until it reports its version.
// Progress goes out as update progress records of kind "programmer-firmware".
//
// Threads: the run blocks one blocking-pool thread for its whole length; the operation's
// cancel flag is read from another thread's writes. The waits sleep on the devices' clock.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/channel.hpp"
#include "core/operation_manager.hpp"
#include "programmer/programmer_device.hpp"
#include "updates/bootloader_protocol.hpp"
#include "updates/programmer_firmware_devices.hpp"
#include "updates/programmer_firmware_image.hpp"

namespace pelk {

inline constexpr const char* kUpdateCancelled = "UPDATE_CANCELLED";
/// Largest PROGRAM_FLASH / READ_FLASH chunk.
inline constexpr std::size_t kFirmwareChunkSize = 256;
inline constexpr std::chrono::seconds kBootloaderWait{12};
inline constexpr std::chrono::seconds kApplicationWait{15};
inline constexpr std::chrono::milliseconds kEnumerationPoll{300};

/// Where progress records go and when the run started.
struct FirmwareProgressSink {
  Channel* channel = nullptr;  // none: records are dropped
  Clock* clock = nullptr;
  std::chrono::steady_clock::time_point start{};
};

/// Sends one progress record (kind "programmer-firmware"; elapsedMs from the sink's start).
/// A failed send is ignored.
void send_firmware_update_progress(const FirmwareProgressSink& sink, std::string_view phase, std::uint8_t progress,
                                   std::uint64_t bytes, std::uint64_t total, std::string_view message,
                                   bool cancellable);

/// Whether `candidate` is the programmer `reference` names: the same transport, and then the
/// same serial identity when the reference's serial number is one, else the same id.
bool is_same_programmer(const ProgrammerDevice& candidate, const ProgrammerDevice& reference);

/// The whole run for the programmer `device_id` with the image file `path`. `expected_sha256`
/// (blank: not compared) must match the file's digest; a `target_version` (update packages
/// only) must rank above the programmer's current version and be what it reports afterwards.
Status flash_programmer_firmware(FirmwareUpdateDevices& devices, std::string_view device_id, std::string_view path,
                                 std::string_view expected_sha256, const std::optional<std::string>& target_version,
                                 const OperationHandle& handle, Channel* progress);

/// Polls every 300 ms for the reference programmer's bootloader until the handshake succeeds,
/// 12 s have passed ("设备进入 Bootloader 超时，请重新连接烧录器后重试") or cancel is set
/// ("UPDATE_CANCELLED").
Result<BootloaderSession> wait_for_bootloader(FirmwareUpdateDevices& devices, const FirmwareProgressSink& sink,
                                              const ProgrammerDevice& reference, const OperationHandle& handle);

struct WrittenFirmware {
  std::uint64_t written = 0;
  std::uint64_t verified = 0;
};

/// The write pass (cancel honoured before every block and chunk) and the read-back pass.
Result<WrittenFirmware> write_and_verify_firmware_blocks(std::span<const FirmwareImageBlock> blocks,
                                                         const OperationHandle& handle, BootloaderSession& session,
                                                         std::uint64_t total, const FirmwareProgressSink& sink);

/// Polls every 300 ms for 15 s until the restarted programmer reports its application
/// version (the target version when one is given).
Result<std::string> wait_for_programmer_application(FirmwareUpdateDevices& devices, const ProgrammerDevice& reference,
                                                    const std::optional<std::string>& target_version,
                                                    const FirmwareProgressSink& sink, std::uint64_t total);

}  // namespace pelk
