// The firmware update run against the simulated programmer's application firmware and
// bootloader, through the product's bulk link (only the USB transfer is replaced): progress,
// chunking, the leave and start rules, cancel, the waits and the version after the restart.

#include <gtest/gtest.h>

#include <fstream>

#include "common/text.hpp"
#include "core/operation_manager.hpp"
#include "support/intel_hex_text.hpp"
#include "support/operation_handle.hpp"
#include "support/recording_channel.hpp"
#include "support/temp_dir.hpp"
#include "updates/programmer_firmware_update.hpp"
#include "updates/simulated_programmer.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;
namespace cmd = bootloader_command_byte;
using testing_support::RecordingChannel;
using testing_support::SimulatedProgrammer;

// An image whose text names the application version the bootloader's application reports.
Bytes application_image(std::size_t size, const std::string& version) {
  // The filler is 0x80 plus a multiple of 7 below 0x70, so it runs from 0x80 to 0xE9 and holds
  // neither zeros nor ASCII. The marker is therefore the one readable text in the image.
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(0x80 + (i * 7) % 0x70);
  const std::string marker = "APP " + version;
  // The caller must ask for enough bytes: with "2.0.0" the marker fills offsets 16 to 24 and its
  // closing zero goes to 25, so the smallest image is 26 bytes.
  std::copy(marker.begin(), marker.end(), bytes.begin() + 16);
  bytes[16 + marker.size()] = 0;
  return bytes;
}

std::vector<int> progress_values(const std::vector<Json>& records) {
  std::vector<int> values;
  for (const auto& record : records) values.push_back(record["progress"].get<int>());
  return values;
}

// Several runs inside one test share the programmer, handle and channel: records, seen commands,
// device state and clock carry over, so checks after a later run look at the last entry or at a
// difference.
class FirmwareUpdateRun : public testing::Test {
 protected:
  std::string write_file(const std::string& name, const Bytes& bytes) {
    const fs::path path = dir.path() / name;
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before a run opens the path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  // Target and digest stand here in the opposite order from flash_programmer_firmware.
  Status run(const std::string& path, const std::optional<std::string>& target = std::nullopt,
             const std::string& digest = "") {
    return flash_programmer_firmware(programmer, reference_id, path, digest, target, handle, &channel);
  }

  testing_support::TempDir dir{"pelk-firmware-update-"};
  SimulatedProgrammer programmer;
  // Must stay declared after programmer, since members are initialised in order of declaration.
  // Tests overwrite it to aim a run at another device.
  std::string reference_id = programmer.winusb_id();
  OperationHandle handle = testing_support::fresh_operation_handle();
  RecordingChannel channel;
};

TEST_F(FirmwareUpdateRun, AThousandByteImageIsFlashedWithTheProgressTableAndTheNewVersionIsReported) {
  const Bytes image = application_image(1000, "2.0.0");
  ASSERT_TRUE(run(write_file("app.bin", image)).ok());

  const auto records = channel.records();
  // Writing spans 10 to 88 and reading back 90 to 97, rounded down: after 256 of 1000 bytes, 10 +
  // 78 * 256 / 1000 gives 29 and 90 + 7 * 256 / 1000 gives 91.
  EXPECT_EQ(progress_values(records),
            (std::vector<int>{1, 4, 8, 10, 29, 49, 69, 88, 90, 91, 93, 95, 97, 98, 99, 100}));
  // Comparing the dumped text pins the order of the keys as well as their values.
  EXPECT_EQ(records.front().dump(),
            R"({"kind":"programmer-firmware","phase":"installing","progress":1,"bytesDownloaded":0,"totalBytes":1000,)"
            R"("message":"已载入 app.bin，准备升级","cancellable":true,"elapsedMs":0})");
  EXPECT_EQ(records[2]["totalBytes"], 0);  // the wait for the bootloader
  EXPECT_EQ(records[2]["message"], "等待烧录器重新枚举为 Bootloader");
  EXPECT_EQ(records[3]["message"], "Bootloader 1.0.0 已连接");
  EXPECT_EQ(records[4]["bytesDownloaded"], 256);
  EXPECT_EQ(records[4]["cancellable"], false);
  EXPECT_EQ(records[8]["phase"], "verifying");
  EXPECT_EQ(records[14]["phase"], "restarting");
  EXPECT_EQ(records.back()["phase"], "completed");
  EXPECT_EQ(records.back()["message"], "烧录器固件 2.0.0 升级完成");
  // The simulated programmer is off the bus for 300 ms after each restart, once into the
  // bootloader and once back to the application: 2 * 300 = 600.
  EXPECT_EQ(records.back()["elapsedMs"], 600);  // two waits of one poll each

  // Chunks of 256, 256, 256 and 232 bytes, each pass after one LOAD_ADDRESS of the block.
  std::vector<std::size_t> chunks;
  for (const auto& seen : programmer.seen()) {
    // The payload carries two bytes besides the chunk, so a full chunk of 256 arrives as 258.
    if (seen.bootloader && seen.command == cmd::kProgramFlash) chunks.push_back(seen.data.size() - 2);
  }
  EXPECT_EQ(chunks, (std::vector<std::size_t>{256, 256, 256, 232}));
  EXPECT_EQ(programmer.bootloader_commands(),
            (std::vector<std::uint8_t>{cmd::kSignOn, cmd::kReadVersion, cmd::kEnterProgmode, cmd::kLoadAddress,
                                       cmd::kProgramFlash, cmd::kProgramFlash, cmd::kProgramFlash, cmd::kProgramFlash,
                                       cmd::kLoadAddress, cmd::kReadFlash, cmd::kReadFlash, cmd::kReadFlash,
                                       cmd::kReadFlash, cmd::kLeaveProgmode, cmd::kStartApp}));
  const Bytes& flashed = programmer.engine().bootloader().image();
  // Compares the image's 1000 bytes; what the flash holds behind them is not looked at.
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flashed.begin()));
  EXPECT_EQ(programmer.state().programmer.application_image, "APP 2.0.0");
  EXPECT_FALSE(programmer.state().programmer.bootloader);
  EXPECT_FALSE(handle.is_cancellable());
}

TEST_F(FirmwareUpdateRun, ALargeImageSendsARecordPerPercentNotPerChunk) {
  // 256 chunks a pass: a record each made 512 of them.
  const Bytes image = application_image(64 * 1024, "2.0.0");
  ASSERT_TRUE(run(write_file("app.bin", image)).ok());
  std::vector<Json> writes;
  std::vector<Json> reads;
  for (const auto& record : channel.records()) {
    if (record["message"] == "正在写入烧录器固件") writes.push_back(record);
    // Records still at 0 bytes do not stand for a chunk and stay out of the count.
    if (record["message"] == "正在回读校验烧录器固件" && record["bytesDownloaded"] != 0) reads.push_back(record);
  }
  // One chunk is 1/256 of the image and moves the writing by 78 / 256, about 0.3 percent, so three
  // or four chunks share a percentage.
  EXPECT_LE(writes.size(), 79u);  // the 78 steps between 10 and 88, and the last chunk
  EXPECT_LE(reads.size(), 9u);    // the 7 steps above 90, the first record and the last chunk
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back()["progress"], 88);
  EXPECT_EQ(writes.back()["bytesDownloaded"], image.size());
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads.back()["progress"], 97);
  EXPECT_EQ(reads.back()["bytesDownloaded"], image.size());
  const auto values = progress_values(channel.records());
  // Equal neighbours are allowed, as two records may carry the same percentage; a step back is
  // not.
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
}

TEST_F(FirmwareUpdateRun, ARefusalInTheSecondBlockNamesItsChunkLeavesWithZeroAndStartsNothing) {
  // Two blocks: 0x0800C000 (300 bytes) and 0x0800D000 (1000 bytes).
  const std::string hex = ":020000040800F2\n" + testing_support::intel_hex_text(0xC000, application_image(300, "3.0.0"));
  // Cuts the end-of-file record ":00000001FF" and its newline, 12 characters, so that the second
  // block's records still belong to the file. The first line sets the upper address half to
  // 0x0800, and it holds for both blocks.
  std::string text = hex.substr(0, hex.size() - 12);
  text += testing_support::intel_hex_text(0xD000, application_image(1000, "3.0.0"));
  std::ofstream(dir.path() / "two.hex") << text;
  // Offset 512 is where the third chunk of the second block starts, after two of 256 bytes, hence
  // 0x0800D200 in the message. The message names the address, not the status.
  programmer.set_device_knobs({{"failAtAddress", {{"address", 0x0800D000 + 512}, {"status", 0xC3}}}});

  auto result = run((dir.path() / "two.hex").string());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "PROGRAM_FLASH 失败（地址 0x0800D200）");
  const auto commands = programmer.bootloader_commands();
  // One for each block of the writing pass. A read-back would have added more, so this also shows
  // that none was begun.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), cmd::kLoadAddress), 2);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), cmd::kStartApp), 0);
  const auto seen = programmer.seen();
  ASSERT_EQ(seen.back().command, cmd::kLeaveProgmode);
  EXPECT_EQ(seen.back().data, Bytes{0});
  // Without START_APP the programmer stays in its bootloader, where the next run can reach it.
  EXPECT_TRUE(programmer.state().programmer.bootloader);
}

TEST_F(FirmwareUpdateRun, AReadBackMismatchNamesItsChunk) {
  // Byte 600 lies in the chunk from 512 to 767. The message gives the start of that chunk,
  // 0x0800C200, and not the corrupted byte, 0x0800C258.
  programmer.set_device_knobs({{"corruptReadAt", 0x0800C000 + 600}});
  auto result = run(write_file("app.bin", application_image(1000, "2.0.0")));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "固件回读校验失败（地址 0x0800C200）");
  EXPECT_EQ(programmer.seen().back().data, Bytes{0});
}

TEST_F(FirmwareUpdateRun, ACancelWhileWaitingForTheBootloaderEndsTheRun) {
  // The clock calls this when the run sleeps, and the first sleep comes while the programmer is
  // off the bus. That places the cancel inside the wait without a second thread.
  programmer.manual_clock().on_sleep([&](std::chrono::nanoseconds) { handle.cancel->store(true); });
  auto result = run(write_file("app.bin", application_image(1000, "2.0.0")));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "UPDATE_CANCELLED");
  EXPECT_EQ(progress_values(channel.records()), (std::vector<int>{1, 4, 8}));
  EXPECT_EQ(programmer.bootloader_commands(), std::vector<std::uint8_t>{});
}

TEST_F(FirmwareUpdateRun, ACancelRequestAfterProgrammingModeIsRefusedAndTheRunCompletes) {
  OperationManager manager;
  auto begun = manager.begin_operation();
  ASSERT_TRUE(begun.ok());
  // The run must use the manager's own handle, or request_cancel would ask about a different
  // operation.
  handle = begun->handle;
  std::vector<bool> answers;
  programmer.on_command([&](const sim::device::Exchange& exchange) {
    if (exchange.bootloader && exchange.command == cmd::kProgramFlash) answers.push_back(manager.request_cancel());
  });
  EXPECT_TRUE(run(write_file("app.bin", application_image(600, "2.0.0"))).ok());
  // 600 bytes make chunks of 256, 256 and 88, so the hook asks three times, and each request is
  // refused.
  EXPECT_EQ(answers, (std::vector<bool>{false, false, false}));
  manager.finish_operation(begun->id);
}

TEST_F(FirmwareUpdateRun, ARunningBootloaderGoesFromOneToTen) {
  programmer.change_state([](sim::SimState& state) { state.programmer.bootloader = true; });
  ASSERT_TRUE(run(write_file("app.bin", application_image(256, "2.0.0"))).ok());
  const auto values = progress_values(channel.records());
  ASSERT_GE(values.size(), 2U);
  EXPECT_EQ(values[0], 1);
  // The steps 4 and 8 belong to the restart into the bootloader, which is skipped when it already
  // runs.
  EXPECT_EQ(values[1], 10);
  for (const auto& seen : programmer.seen()) EXPECT_NE(seen.command, cmd::kEnterBootloader) << "asked to restart";
}

TEST_F(FirmwareUpdateRun, TargetVersionsAreComparedBeforeAndAwaitedAfter) {
  const std::string path = write_file("app.bin", application_image(512, "2.0.0"));
  programmer.change_state([](sim::SimState& state) { state.programmer.application_image = "APP 1.4.0"; });

  EXPECT_EQ(run(path, "1.4.0").error(), "目标固件版本 1.4.0 不高于当前版本 1.4.0");
  // A pre-release ranks below its release, so 1.4.0-beta is older than the running 1.4.0.
  EXPECT_EQ(run(path, "1.4.0-beta").error(), "目标固件版本 1.4.0-beta 不高于当前版本 1.4.0");
  EXPECT_EQ(run(path, "v2").error(), "目标烧录器固件版本无效：v2");
  EXPECT_TRUE(programmer.seen().empty()) << "the programmer was touched";

  // 1.9.9 is newer than 1.4.0 but is not the target, so the run keeps polling for 2.0.0 until the
  // wait is over and then names the version it found.
  programmer.set_device_knobs({{"versionAfterStart", "APP 1.9.9"}});
  const auto started = programmer.manual_clock().elapsed();
  auto wrong = run(path, "2.0.0");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "烧录器已重新连接，但应用固件版本为 1.9.9，预期为 2.0.0");
  EXPECT_GE(programmer.manual_clock().elapsed() - started, kApplicationWait);
}

TEST_F(FirmwareUpdateRun, ATargetVersionIsReachedAndAnEmptyBusTimesOut) {
  const std::string path = write_file("app.bin", application_image(512, "2.0.0"));
  // A digest in upper case with blanks around it matches.
  const std::string upper = text::ascii_uppercase(load_programmer_firmware_file(path)->package.sha256);
  ASSERT_TRUE(run(path, "2.0.0", " " + upper + "  ").ok());
  EXPECT_EQ(channel.records().back()["message"], "烧录器固件 2.0.0 升级完成");

  // The next update: the programmer never comes back after START_APP.
  programmer.set_device_knobs({{"noReenumeration", true}});
  // The programmer has restarted since the fixture read its id, so the id is read again for the
  // next run.
  reference_id = programmer.winusb_id();
  auto lost = run(write_file("next.bin", application_image(512, "2.1.0")), "2.1.0");
  ASSERT_FALSE(lost.ok());
  // The knob already holds for the first restart, so the run ends in the wait for the bootloader
  // and this is that wait's message.
  EXPECT_EQ(lost.error(), "设备进入 Bootloader 超时，请重新连接烧录器后重试");
}

TEST_F(FirmwareUpdateRun, RefusedBootloaderCommandsNameTheirStatus) {
  const std::string path = write_file("app.bin", application_image(300, "2.0.0"));
  programmer.change_state([](sim::SimState& state) { state.programmer.bootloader = true; });
  // The key is the command byte in hex, the value the status it is answered with. Each call
  // replaces the whole set of device knobs, so the refusal before it no longer applies.
  programmer.set_device_knobs({{"status", {{"10", 0xC1}}}});
  EXPECT_EQ(run(path).error(), "ENTER_PROGMODE 失败（状态 0xC1）");
  EXPECT_TRUE(handle.is_cancellable()) << "programming mode was never entered";

  programmer.set_device_knobs({{"status", {{"11", 0xC4}}}});
  EXPECT_EQ(run(path).error(), "LEAVE_PROGMODE 失败（状态 0xC4）");
  EXPECT_EQ(programmer.bootloader_commands().back(), cmd::kLeaveProgmode) << "no START_APP after a failed leave";

  programmer.set_device_knobs({{"status", {{"1D", 0xC2}}}});
  EXPECT_EQ(run(path).error(), "START_APP 失败（状态 0xC2）");
  programmer.set_device_knobs({{"status", {{"06", 0xC5}}}});
  EXPECT_EQ(run(path).error(), "LOAD_ADDRESS 失败（地址 0x0800C000）");
}

TEST_F(FirmwareUpdateRun, AProgrammerThatNeverComesBackEndsEachWaitAtItsDeadline) {
  // Looked up before the restart request: afterwards the programmer is off the bus and would not
  // be found.
  const auto reference = *programmer.find_programmer(reference_id);
  programmer.set_device_knobs({{"noReenumeration", true}});
  ASSERT_TRUE(request_bootloader_mode([&](std::string_view id) { return programmer.open_winusb(id); }, reference_id).ok());
  ManualClock& clock = programmer.manual_clock();
  const FirmwareProgressSink sink{&channel, &clock, clock.now()};

  EXPECT_EQ(wait_for_programmer_application(programmer, reference, std::string("2.0.0"), sink, 100).error(),
            "烧录器应用重新枚举超时，无法确认目标版本 2.0.0");
  // Polls at 0, 300 ms, ..., 15 s: the one at the deadline still counts.
  EXPECT_EQ(clock.sleeps().size(), 50U);
  EXPECT_EQ(channel.records().back()["progress"], 99);
  // Record 50 is sent at 49 * 300 = 14700 ms, before the last sleep. The poll at 15 s ends the
  // wait without another record.
  EXPECT_EQ(channel.records().back()["elapsedMs"], 14700);
  EXPECT_EQ(wait_for_programmer_application(programmer, reference, std::nullopt, sink, 100).error(),
            "烧录器应用重新枚举超时，无法读取升级后的固件版本");

  // The clock keeps the sleeps of the earlier waits, so this wait is counted as a difference.
  const std::size_t before = clock.sleeps().size();
  EXPECT_EQ(wait_for_bootloader(programmer, sink, reference, handle).error(),
            "设备进入 Bootloader 超时，请重新连接烧录器后重试");
  // 40 sleeps of 300 ms make 12 s, shorter than the 15 s for the application.
  EXPECT_EQ(clock.sleeps().size() - before, 40U);
}

TEST_F(FirmwareUpdateRun, ChecksBeforeTheProgrammerIsTouched) {
  const std::string path = write_file("app.bin", application_image(64, "2.0.0"));
  EXPECT_EQ(run(path, std::nullopt, "00").error(), "固件文件校验摘要已变化，请重新导入后再升级");
  // This id is listed by the simulator as its serial interface, so the device is found and refused
  // for its transport, unlike the unknown id below.
  reference_id = "USB\\VID_16C0&PID_05DF&MI_01\\SIM-1";
  EXPECT_EQ(run(path).error(),
            "本地固件升级当前要求烧录器使用 WinUSB 接口，请在设置中启用 WinUSB 后重新连接");
  reference_id = "missing";
  EXPECT_EQ(run(path).error(), "设备已断开或未找到");
  EXPECT_TRUE(programmer.seen().empty());
}

}  // namespace
}  // namespace pelk
