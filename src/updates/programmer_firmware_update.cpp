/*
 * Flashes a firmware image over WinUSB and reports progress along the way. The run checks versions
 * and digest first, moves the programmer into its bootloader, writes all blocks, reads them all
 * back, starts the application and waits until it reports a version. The bootloader session, with
 * its link and sequence counter, is handed from step to step and released before the application
 * is queried. Because the device may be listed anew after a restart, each wait searches the
 * enumeration again and uses the id of the entry it finds.
 */
#include "updates/programmer_firmware_update.hpp"

#include <algorithm>
#include <cstdio>

#include "common/text.hpp"
#include "updates/download_progress.hpp"
#include "updates/programmer_firmware_version.hpp"
#include "updates/update_progress.hpp"

namespace pelk {
namespace {

namespace cmd = bootloader_command_byte;

std::string hex2(std::uint8_t value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

std::string hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// Most significant byte first: 0x0800C000 becomes 08 00 C0 00.
Bytes be32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// A length of 256 becomes 01 00. Bits above the low 16 are dropped, so the value must not exceed
// 65535.
Bytes be16(std::size_t value) { return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}; }

std::chrono::steady_clock::time_point now_of(const FirmwareProgressSink& sink) {
  return sink.clock != nullptr ? sink.clock->now() : std::chrono::steady_clock::now();
}

// The opener holds a reference to `devices` and must not outlive it.
WinUsbOpener opener_of(FirmwareUpdateDevices& devices) {
  return [&devices](std::string_view id) { return devices.open_winusb(id); };
}

// Maps the write pass to 10 to 88 percent: 1000 of 2000 bytes gives 10 + 1000 * 78 / 2000 = 49.
// The multiplication comes first, as the integer division would otherwise give 0 until the end.
// `total` must not be zero.
std::uint8_t write_progress(std::uint64_t written, std::uint64_t total) {
  return static_cast<std::uint8_t>(10 + std::min<std::uint64_t>(written * 78 / total, 78));
}

// Maps the read-back to 90 to 97 percent: 1000 of 2000 bytes gives 90 + 3 = 93. As above, `total`
// must not be zero.
std::uint8_t verify_progress(std::uint64_t verified, std::uint64_t total) {
  return static_cast<std::uint8_t>(90 + std::min<std::uint64_t>(verified * 7 / total, 7));
}

// The first listed interface of the reference programmer, or none (an enumeration error
// counts as none).
std::optional<ProgrammerDevice> find_again(FirmwareUpdateDevices& devices, const ProgrammerDevice& reference) {
  auto listed = devices.enumerate_programmers();
  if (!listed) return std::nullopt;
  for (const auto& entry : *listed) {
    if (is_same_programmer(entry, reference)) return entry;
  }
  return std::nullopt;
}

// The target version must rank above what the programmer runs now.
Status check_version_step(FirmwareUpdateDevices& devices, const ProgrammerDevice& reference,
                          const std::string& target_text) {
  // Asked of the endpoint found at the start of the run, before the restart into the bootloader is
  // requested.
  auto info = devices.read_programmer_info(reference.endpoint);
  if (!info) return fail("无法读取升级前的烧录器固件版本：" + info.error());
  if (!info->application_version) return fail("无法读取升级前的烧录器应用固件版本");
  const auto current = parse_firmware_version(*info->application_version);
  if (!current) return fail("当前烧录器应用固件版本无效：" + *info->application_version);
  const auto target = parse_firmware_version(target_text);
  if (!target) return fail("目标烧录器固件版本无效：" + target_text);
  if (compare_firmware_versions(*target, *current) != std::strong_ordering::greater) {
    return fail("目标固件版本 " + firmware_version_text(*target) + " 不高于当前版本 " + firmware_version_text(*current));
  }
  return ok_status();
}

// A digest that is blank after trimming means no comparison. Otherwise the full length must match
// in any letter case, so a shortened digest is refused. The package's digest is that of the file
// as loaded, which ties the check to the bytes about to be written.
Status check_digest(const ProgrammerFirmwarePackage& package, std::string_view expected_sha256) {
  const std::string_view expected = text::trim_white_space(expected_sha256);
  if (expected.empty()) return ok_status();
  if (expected.size() != package.sha256.size() || !text::ascii_iequals(expected, package.sha256)) {
    return fail("固件文件校验摘要已变化，请重新导入后再升级");
  }
  return ok_status();
}

// The bootloader's session: at once when it already runs, else after the restart request.
Result<BootloaderSession> reach_bootloader(FirmwareUpdateDevices& devices, const ProgrammerDevice& reference,
                                           std::string_view device_id, std::uint64_t total,
                                           const OperationHandle& handle, const FirmwareProgressSink& sink) {
  // A failed handshake is not reported: it is taken to mean that the application is still running,
  // and the restart request follows.
  if (auto running = bootloader_handshake(opener_of(devices), device_id)) return running;
  send_firmware_update_progress(sink, "installing", 4, 0, total, "正在请求烧录器进入 Bootloader", true);
  PELK_TRY_STATUS(request_bootloader_mode(opener_of(devices), device_id));
  return wait_for_bootloader(devices, sink, reference, handle);
}

// One command whose reply must carry status 0; `refused` names the failure.
Status expect_ok(BootloaderSession& session, std::uint8_t command, std::span<const std::uint8_t> data,
                 const std::string& refused) {
  // A link error is passed on unchanged; the caller's text is used only when the bootloader
  // answered with a status other than 0.
  auto reply = bootloader_command(*session.link, session.sequence, command, data);
  if (!reply) return std::move(reply).take_error();
  if (reply->status != 0) return fail(refused);
  return ok_status();
}

// The same with the refused status in the text: `refused_prefix` + "{SS}）".
Status expect_ok_status(BootloaderSession& session, std::uint8_t command, std::span<const std::uint8_t> data,
                        const char* refused_prefix) {
  // With status 0xC0 the ENTER_PROGMODE prefix becomes "ENTER_PROGMODE 失败（状态 0xC0）"; the prefix
  // therefore has to end in an open bracket and "0x".
  auto reply = bootloader_command(*session.link, session.sequence, command, data);
  if (!reply) return std::move(reply).take_error();
  if (reply->status != 0) return fail(refused_prefix + hex2(reply->status) + "）");
  return ok_status();
}

// ENTER_PROGMODE to START_APP on the bootloader's link.
Status program_image(std::span<const FirmwareImageBlock> blocks, std::uint64_t total, const OperationHandle& handle,
                     BootloaderSession& session, const FirmwareProgressSink& sink) {
  // The length travels as four bytes, so this bound keeps the cast below from cutting it off.
  if (total > 0xFFFFFFFFULL) return fail("固件镜像超过 Bootloader 支持的长度");
  PELK_TRY_STATUS(expect_ok_status(session, cmd::kEnterProgmode, be32(static_cast<std::uint32_t>(total)),
                                   "ENTER_PROGMODE 失败（状态 0x"));
  // Done only after ENTER_PROGMODE was accepted, so a refused entry leaves the operation
  // cancellable. The write pass still asks for a cancel request, which catches one that arrived
  // just before.
  handle.clear_cancellable();

  auto passes = write_and_verify_firmware_blocks(blocks, handle, session, total, sink);
  // LEAVE_PROGMODE is sent after a failed pass too, with 1 for a complete image and 0 for a failed
  // or cancelled one.
  const std::uint8_t complete[] = {static_cast<std::uint8_t>(passes.ok() ? 1 : 0)};
  auto leave = expect_ok_status(session, cmd::kLeaveProgmode, complete, "LEAVE_PROGMODE 失败（状态 0x");
  // The error of the passes goes first, as it is the cause; an error from leaving is returned only
  // when they succeeded. Either one ends the run before START_APP.
  if (!passes) return std::move(passes).take_error();
  PELK_TRY_STATUS(std::move(leave));

  send_firmware_update_progress(sink, "installing", 98, total, total, "正在重启烧录器", false);
  return expect_ok_status(session, cmd::kStartApp, {}, "START_APP 失败（状态 0x");
}

}  // namespace

// Does nothing without a channel, so callers need not test for one. The result of the send is
// dropped: a listener that has gone away does not stop a flash in progress.
void send_firmware_update_progress(const FirmwareProgressSink& sink, std::string_view phase, std::uint8_t progress,
                                   std::uint64_t bytes, std::uint64_t total, std::string_view message,
                                   bool cancellable) {
  if (sink.channel == nullptr) return;
  const auto elapsed = sink.clock != nullptr ? sink.clock->now() - sink.start : std::chrono::nanoseconds{0};
  UpdateProgress record;
  record.kind = "programmer-firmware";
  record.phase = phase;
  record.progress = progress;
  record.bytes_downloaded = bytes;
  record.total_bytes = total;
  record.message = message;
  record.cancellable = cancellable;
  // Clamped at zero before the cast, since a negative duration would turn into a huge unsigned
  // number.
  record.elapsed_ms = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  (void)sink.channel->send(update_progress_text(record));
}

// The identity in the serial number decides when the reference has one; the id is compared only
// when it has none. The transport must match in both cases, so another interface of the same
// programmer does not count.
bool is_same_programmer(const ProgrammerDevice& candidate, const ProgrammerDevice& reference) {
  if (candidate.transport != reference.transport) return false;
  if (parse_programmer_identity(reference.serial_number)) {
    return same_programmer_identity(candidate.serial_number, reference.serial_number);
  }
  return candidate.id == reference.id;
}

// The steps that can refuse the run, namely transport, version, file and digest, all come before
// reach_bootloader, so a refusal leaves the programmer in its application. After that point an
// error may leave it in the bootloader, from where a new run can pick it up by the direct
// handshake.
Status flash_programmer_firmware(FirmwareUpdateDevices& devices, std::string_view device_id, std::string_view path,
                                 std::string_view expected_sha256, const std::optional<std::string>& target_version,
                                 const OperationHandle& handle, Channel* progress) {
  auto reference = devices.find_programmer(device_id);
  if (!reference) return std::move(reference).take_error();
  if (reference->transport != "winusb") {
    return fail("本地固件升级当前要求烧录器使用 WinUSB 接口，请在设置中启用 WinUSB 后重新连接");
  }
  if (target_version) PELK_TRY_STATUS(check_version_step(devices, *reference, *target_version));
  auto firmware = load_programmer_firmware_file(path);
  if (!firmware) return std::move(firmware).take_error();
  PELK_TRY_STATUS(check_digest(firmware->package, expected_sha256));

  const std::uint64_t total = firmware->package.size;
  // The start time is taken after the file has been loaded, so the elapsed time in the messages
  // leaves out the loading and the version query.
  const FirmwareProgressSink sink{progress, &devices.clock(), devices.clock().now()};
  send_firmware_update_progress(sink, "installing", 1, 0, total, "已载入 " + firmware->package.name + "，准备升级", true);
  // Last chance to cancel before the programmer is contacted for the restart.
  if (handle.is_cancel_requested()) return fail(kUpdateCancelled);

  auto session = reach_bootloader(devices, *reference, device_id, total, handle, sink);
  if (!session) return std::move(session).take_error();
  send_firmware_update_progress(sink, "installing", 10, 0, total, "Bootloader " + session->version + " 已连接", true);
  PELK_TRY_STATUS(program_image(firmware->blocks, total, handle, *session, sink));
  // Gives up the bootloader link before the wait below opens the device again.
  session->link.reset();

  auto version = wait_for_programmer_application(devices, *reference, target_version, sink, total);
  if (!version) return std::move(version).take_error();
  send_firmware_update_progress(sink, "completed", 100, total, total, "烧录器固件 " + *version + " 升级完成", false);
  return ok_status();
}

// Each round searches for the programmer and tries a handshake before it looks at the deadline, so
// at least one attempt is made unless cancellation was already requested. A device that is listed
// but does not answer as a bootloader is simply tried again after the pause.
Result<BootloaderSession> wait_for_bootloader(FirmwareUpdateDevices& devices, const FirmwareProgressSink& sink,
                                              const ProgrammerDevice& reference, const OperationHandle& handle) {
  Clock& clock = devices.clock();
  const auto deadline = clock.now() + kBootloaderWait;
  while (!handle.is_cancel_requested()) {
    if (const auto entry = find_again(devices, reference)) {
      if (auto session = bootloader_handshake(opener_of(devices), entry->id)) return session;
    }
    if (clock.now() >= deadline) return fail("设备进入 Bootloader 超时，请重新连接烧录器后重试");
    // The byte counts are zero because this function is not given the image size.
    send_firmware_update_progress(sink, "installing", 8, 0, 0, "等待烧录器重新枚举为 Bootloader", true);
    clock.sleep_for(kEnumerationPoll);
  }
  return fail(kUpdateCancelled);
}

// Works in two full passes: the read-back starts only when every block has been written. `total`
// scales the percentages and should be the byte count of all blocks. On error the counts are lost
// and the caller still has to send LEAVE_PROGMODE.
Result<WrittenFirmware> write_and_verify_firmware_blocks(std::span<const FirmwareImageBlock> blocks,
                                                         const OperationHandle& handle, BootloaderSession& session,
                                                         std::uint64_t total, const FirmwareProgressSink& sink) {
  WrittenFirmware counts;
  ProgressPacer write_pacer;
  ProgressPacer verify_pacer;
  for (const auto& block : blocks) {
    if (handle.is_cancel_requested()) return fail(kUpdateCancelled);
    // The address is sent once a block. The chunk commands carry only a length and data, so they
    // rely on the bootloader moving its address forward and must go out in order without gaps.
    PELK_TRY_STATUS(expect_ok(session, cmd::kLoadAddress, be32(block.address),
                              "LOAD_ADDRESS 失败（地址 0x" + hex8(block.address) + "）"));
    for (std::size_t offset = 0; offset < block.data.size(); offset += kFirmwareChunkSize) {
      if (handle.is_cancel_requested()) return fail(kUpdateCancelled);
      // The last chunk may be short: with 256-byte chunks a block of 600 bytes goes out as 256,
      // 256 and 88.
      const auto chunk = std::span(block.data).subspan(offset, std::min(kFirmwareChunkSize, block.data.size() - offset));
      // Used only for the error text; it is not sent.
      const auto address = static_cast<std::uint32_t>(block.address + offset);
      Bytes data = be16(chunk.size());
      data.insert(data.end(), chunk.begin(), chunk.end());
      PELK_TRY_STATUS(expect_ok(session, cmd::kProgramFlash, data, "PROGRAM_FLASH 失败（地址 0x" + hex8(address) + "）"));
      counts.written += chunk.size();
      const std::uint8_t progress = write_progress(counts.written, total);
      // The last argument tells the pacer that the pass has reached its end.
      if (write_pacer.due(progress, now_of(sink), counts.written >= total)) {
        send_firmware_update_progress(sink, "installing", progress, counts.written, total, "正在写入烧录器固件", false);
      }
    }
  }
  send_firmware_update_progress(sink, "verifying", 90, counts.written, total, "正在回读校验烧录器固件", false);

  for (const auto& block : blocks) {
    // The write pass has moved the bootloader's address on, so each block's start is loaded again.
    // This pass has no cancel checks and runs until it ends or fails.
    PELK_TRY_STATUS(expect_ok(session, cmd::kLoadAddress, be32(block.address),
                              "校验前 LOAD_ADDRESS 失败（地址 0x" + hex8(block.address) + "）"));
    for (std::size_t offset = 0; offset < block.data.size(); offset += kFirmwareChunkSize) {
      const auto chunk = std::span(block.data).subspan(offset, std::min(kFirmwareChunkSize, block.data.size() - offset));
      const auto address = static_cast<std::uint32_t>(block.address + offset);
      auto reply = bootloader_command(*session.link, session.sequence, cmd::kReadFlash, be16(chunk.size()));
      if (!reply) return std::move(reply).take_error();
      // The comparison with both end iterators also fails on a reply of the wrong length, so a
      // short read cannot pass as a match. A refused read and differing bytes share one error
      // text.
      if (reply->status != 0 || !std::equal(reply->data.begin(), reply->data.end(), chunk.begin(), chunk.end())) {
        return fail("固件回读校验失败（地址 0x" + hex8(address) + "）");
      }
      counts.verified += chunk.size();
      const std::uint8_t progress = verify_progress(counts.verified, total);
      if (verify_pacer.due(progress, now_of(sink), counts.verified >= total)) {
        send_firmware_update_progress(sink, "verifying", progress, counts.verified, total, "正在回读校验烧录器固件",
                                      false);
      }
    }
  }
  return counts;
}

// Without a target version, the first version the application reports ends the wait. With one, a
// different version is not an error at once: it is remembered and polling goes on until the
// deadline. There is no cancel check, as the image is already in place.
Result<std::string> wait_for_programmer_application(FirmwareUpdateDevices& devices, const ProgrammerDevice& reference,
                                                    const std::optional<std::string>& target_version,
                                                    const FirmwareProgressSink& sink, std::uint64_t total) {
  Clock& clock = devices.clock();
  // flash_programmer_firmware has already refused a target text that does not parse, so on its
  // path none means that no version is expected.
  const std::optional<FirmwareVersion> target =
      target_version ? parse_firmware_version(*target_version) : std::nullopt;
  const auto deadline = clock.now() + kApplicationWait;
  std::optional<std::string> last_seen;
  while (true) {
    if (const auto entry = find_again(devices, reference)) {
      if (auto version = query_application_version(opener_of(devices), entry->id)) {
        if (!target) return version;
        const auto seen = parse_firmware_version(*version);
        if (seen && compare_firmware_versions(*seen, *target) == std::strong_ordering::equal) return version;
        last_seen = *version;
      }
    }
    // Looked at after the attempt, so the programmer is queried at least once. The texts tell
    // apart no version expected, none read at all, and a wrong one read last.
    if (clock.now() >= deadline) {
      if (!target_version) return fail("烧录器应用重新枚举超时，无法读取升级后的固件版本");
      if (!last_seen) return fail("烧录器应用重新枚举超时，无法确认目标版本 " + *target_version);
      return fail("烧录器已重新连接，但应用固件版本为 " + *last_seen + "，预期为 " + *target_version);
    }
    send_firmware_update_progress(sink, "restarting", 99, total, total, "等待烧录器应用重新枚举并确认固件版本", false);
    clock.sleep_for(kEnumerationPoll);
  }
}

}  // namespace pelk
