// The bootloader exchange over a scripted link (what arrives on each read is given exactly),
// and the handshake, restart request and version query against the simulated programmer.

#include <gtest/gtest.h>

#include <deque>

#include "programmer/stk500v2_frame.hpp"
#include "updates/bootloader_entry_guard.hpp"
#include "updates/bootloader_protocol.hpp"
#include "updates/simulated_programmer.hpp"

namespace pelk {
namespace {

namespace cmd = bootloader_command_byte;
using testing_support::SimulatedProgrammer;

// Builds requests and replies alike: the first body byte is the command or the status, the rest
// its data. The body must not be empty.
Bytes frame(std::uint8_t sequence, const Bytes& body) {
  return *build_stk500_frame(sequence, body.front(), std::span(body).subspan(1));
}

// Joins pieces that are to arrive in a single read.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Each read hands out the next scripted piece; past the script, reads time out.
class ScriptedLink final : public DirectLink {
 public:
  // The script is fixed before the exchange starts, so a test must know in advance the sequence
  // numbers its replies have to carry.
  explicit ScriptedLink(std::deque<Bytes> reads) : reads_(std::move(reads)) {}
  Status write(std::span<const std::uint8_t> message) override {
    written.emplace_back(message.begin(), message.end());
    return ok_status();
  }
  // Counts the reads that time out too, which lets a test tell giving up at once from trying
  // again.
  Result<Bytes> read() override {
    ++read_count;
    if (reads_.empty()) return fail("WinUSB 读取响应失败：Operation timed out");
    Bytes piece = std::move(reads_.front());
    reads_.pop_front();
    return piece;
  }
  std::vector<Bytes> written;
  int read_count = 0;

 private:
  std::deque<Bytes> reads_;
};

// The counter is raised before the frame is built: 0 sends 1, and 255 wraps to 0. The caller's
// variable keeps the number just used, ready for the next command.
TEST(BootloaderCommand, SequenceNumbersStartAtOneAndWrap) {
  ScriptedLink link({frame(1, {0x00}), frame(0, {0x00, 0xAB})});
  std::uint8_t sequence = 0;
  ASSERT_TRUE(bootloader_command(link, sequence, cmd::kSignOn, {}).ok());
  EXPECT_EQ(link.written[0], frame(1, {cmd::kSignOn}));
  sequence = 255;
  auto reply = bootloader_command(link, sequence, cmd::kReadFlash, Bytes{0x00, 0x01});
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(sequence, 0);
  EXPECT_EQ(link.written[1], frame(0, {cmd::kReadFlash, 0x00, 0x01}));
  EXPECT_EQ(reply->status, 0);
  EXPECT_EQ(reply->data, Bytes{0xAB});
}

TEST(BootloaderCommand, NoiseSplitFramesStaleAndDamagedRepliesAreGotOver) {
  const Bytes reply = frame(1, {0x00, 'o', 'k'});
  // Flipping a bit in the last byte spoils the checksum. The sequence number is still the expected
  // one, so only the checksum keeps 'x' from being taken as the answer.
  Bytes damaged = frame(1, {0x00, 'x'});
  damaged.back() ^= 0x01;
  struct Case {
    const char* name;
    std::deque<Bytes> reads;
  };
  // Bytes left over from one read must be kept for the next, and a frame that is skipped must not
  // take the rest of its read with it. In the last row the status is 0x00 though the command is
  // 0x1C, and the reply is still accepted.
  const std::vector<Case> cases = {
      {"noise before the frame", {concat({{0x00, 0x55, 0xFF}, reply})}},
      {"a frame over two reads", {Bytes(reply.begin(), reply.begin() + 4), Bytes(reply.begin() + 4, reply.end())}},
      {"a late reply to an earlier command first", {frame(7, {0x00}), reply}},
      {"a late reply and the right one in one read", {concat({frame(7, {0x00}), reply})}},
      {"a damaged copy first", {concat({damaged, reply})}},
      {"the reply's status is not compared with the command", {reply}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLink link(c.reads);
    // Starts at 0 for each case, so the command goes out as number 1, the number the good reply
    // carries.
    std::uint8_t sequence = 0;
    auto answer = bootloader_command(link, sequence, cmd::kReadVersion, {});
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->data, (Bytes{'o', 'k'}));
  }
}

TEST(BootloaderCommand, EightReadsWithoutTheReplyOrASilentPipeFail) {
  std::deque<Bytes> stale;
  // Nine stale frames against a limit of eight reads: one stays unread, which proves that the
  // limit and not the end of the script stopped the exchange.
  for (int i = 0; i < 9; ++i) stale.push_back(frame(9, {0x00}));
  ScriptedLink late(stale);
  std::uint8_t sequence = 0;
  auto timed_out = bootloader_command(late, sequence, cmd::kReadVersion, {});
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error(), "等待 Bootloader 响应超时（命令 0x1C）");
  EXPECT_EQ(late.read_count, 8);

  // A failed read ends the exchange at once with the link's own message; only frames that do not
  // fit lead to another read.
  ScriptedLink silent({});
  auto failed = bootloader_command(silent, sequence, cmd::kSignOn, {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "WinUSB 读取响应失败：Operation timed out");
  EXPECT_EQ(silent.read_count, 1);
}

// Opens scripted links one after the other.
WinUsbOpener scripted(std::vector<std::deque<Bytes>> links, std::vector<ScriptedLink*>* opened = nullptr) {
  // The list is shared, so copies of the opener go on through the same script. Each opening takes
  // the first entry, and a test must supply at least as many scripts as there are openings.
  auto remaining = std::make_shared<std::vector<std::deque<Bytes>>>(std::move(links));
  return [remaining, opened](std::string_view) -> Result<std::unique_ptr<DirectLink>> {
    auto link = std::make_unique<ScriptedLink>(remaining->front());
    remaining->erase(remaining->begin());
    // Noted before ownership moves to the caller; the pointer is valid only while the caller keeps
    // the link.
    if (opened != nullptr) opened->push_back(link.get());
    return std::unique_ptr<DirectLink>(std::move(link));
  };
}

// Status 0x00 accepts the request, and so does 0x07 followed by 0x00. A 0x07 alone or followed by
// another value is a refusal, and the message names the first byte, not the second.
TEST(BootloaderRequests, EnterBootloaderReplyForms) {
  struct Case {
    Bytes body;
    std::string error;  // empty: accepted
  };
  for (const auto& c : std::vector<Case>{{{0x00}, ""},
                                         {{0x07, 0x00}, ""},
                                         {{0x07}, "设备拒绝进入 Bootloader（状态 0x07）"},
                                         {{0x07, 0x01}, "设备拒绝进入 Bootloader（状态 0x07）"},
                                         {{0x05}, "设备拒绝进入 Bootloader（状态 0x05）"}}) {
    std::vector<ScriptedLink*> opened;
    auto result = request_bootloader_mode(scripted({{frame(1, c.body)}}, &opened), "id");
    EXPECT_EQ(result.ok() ? "" : result.error(), c.error);
  }
  std::vector<ScriptedLink*> opened;
  ASSERT_TRUE(request_bootloader_mode(scripted({{frame(1, {0x00})}}, &opened), "id").ok());
}

TEST(BootloaderRequests, VersionTextsAreTrimmedAndChecked) {
  // The handshake makes two exchanges on one link, sign-on as number 1 and the version as number
  // 2, so the next command of the session will use 3. NULs and blanks around the version are
  // dropped, leaving "2.1".
  auto session = bootloader_handshake(
      scripted({{frame(1, {0x00, 'P'}), frame(2, {0x00, 0x00, ' ', '2', '.', '1', ' ', 0x00, 0x00})}}), "id");
  ASSERT_TRUE(session.ok()) << session.error();
  EXPECT_EQ(session->version, "2.1");
  EXPECT_EQ(session->sequence, 2);

  auto empty = bootloader_handshake(scripted({{frame(1, {0x00}), frame(2, {0x00, 0x00, ' ', '\t', 0x00})}}), "id");
  EXPECT_EQ(empty.error(), "Bootloader 返回的版本为空");
  // Status 0x01 to the sign-on ends the handshake, so no version reply is scripted.
  auto application = bootloader_handshake(scripted({{frame(1, {0x01, 0x00, 0x08})}}), "id");
  EXPECT_EQ(application.error(), "Bootloader SIGN_ON 失败（状态 0x01）");
  auto refused = bootloader_handshake(scripted({{frame(1, {0x00}), frame(2, {0xC0})}}), "id");
  EXPECT_EQ(refused.error(), "Bootloader READ_VERSION 失败（状态 0xC0）");

  // The application's answer must begin with 0x03, 0x00; "APP 1.4.0" then yields "1.4.0".
  auto version = query_application_version(scripted({{frame(1, {0x03, 0x00, 'A', 'P', 'P', ' ', '1', '.', '4', '.', '0'})}}), "id");
  EXPECT_EQ(version.ok() ? *version : version.error(), "1.4.0");
  // Unlike the bootloader's version, the application's is not stripped of a trailing NUL, which
  // makes it invalid.
  auto with_nul = query_application_version(scripted({{frame(1, {0x03, 0x00, '1', '.', '4', '.', '0', 0x00})}}), "id");
  EXPECT_EQ(with_nul.error(), "烧录器返回的应用固件版本无效");
  auto no_echo = query_application_version(scripted({{frame(1, {0x00, '1', '.', '4', '.', '0'})}}), "id");
  EXPECT_EQ(no_echo.error(), "烧录器未返回有效的应用固件信息");
  auto refused_query = query_application_version(scripted({{frame(1, {0x03, 0xC0})}}), "id");
  EXPECT_EQ(refused_query.error(), "烧录器未返回有效的应用固件信息");
}

TEST(BootloaderRequests, TheSimulatedProgrammerRestartsIntoItsBootloaderOnlyWithTheGuard) {
  SimulatedProgrammer programmer;
  const auto open = [&](std::string_view id) { return programmer.open_winusb(id); };
  const std::string first_id = programmer.winusb_id();
  EXPECT_EQ(query_application_version(open, first_id).value(), "1.2.3");
  // The application answers version queries but refuses the bootloader's sign-on, so the handshake
  // also tells which of the two is running.
  EXPECT_EQ(bootloader_handshake(open, first_id).error(), "Bootloader SIGN_ON 失败（状态 0x01）");
  ASSERT_TRUE(request_bootloader_mode(open, first_id).ok());
  // The last command the device saw must carry exactly the guard bytes as its data.
  EXPECT_EQ(programmer.seen().back().data, Bytes(kBootloaderEntryGuard.begin(), kBootloaderEntryGuard.end()));
  EXPECT_TRUE(programmer.state().programmer.bootloader);

  // Re-enumerated under a new id with the same serial number.
  EXPECT_NE(programmer.winusb_id(), first_id);
  // Time moves by the manual clock, so the device comes back without a real wait.
  programmer.manual_clock().advance(SimulatedProgrammer::kReenumerationTime);
  (void)programmer.enumerate_programmers();
  programmer.manual_clock().advance(SimulatedProgrammer::kReenumerationTime);
  auto session = bootloader_handshake(open, programmer.winusb_id());
  ASSERT_TRUE(session.ok()) << session.error();
  EXPECT_EQ(session->version, "1.0.0");

  // Faults on the simulated bulk pipe, each within the eight reads of one exchange.
  for (const auto& knobs : {nlohmann::json{{"noise", "00FF55"}, {"staleReply", true}, {"corruptChecksumFirst", true}},
                            nlohmann::json{{"splitReplies", 2}}}) {
    SCOPED_TRACE(knobs.dump());
    // The session's link and counter carry over from one round of faults to the next, so each
    // fault meets a running sequence, not a fresh one.
    programmer.set_device_knobs(knobs);
    auto reply = bootloader_command(*session->link, session->sequence, cmd::kReadVersion, {});
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->data, (Bytes{'1', '.', '0', '.', '0'}));
  }
  // Silence is reported with libusb's code -7, its timeout error.
  programmer.set_device_knobs({{"silent", true}});
  EXPECT_EQ(bootloader_command(*session->link, session->sequence, cmd::kReadVersion, {}).error(),
            "WinUSB 读取响应失败：Operation timed out (libusb error -7)");
}

}  // namespace
}  // namespace pelk
