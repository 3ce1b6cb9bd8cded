/*
 * Sends STK500v2 commands over a programmer link and waits for the matching answers. The work is
 * layered: the exchange frames the message, sends it and collects bytes until an answer fits, the
 * reply layer refuses a non-zero status, and the top layer also demands an exact parameter length.
 * The caller owns the sequence counter and passes it to each command, which is how answers are
 * told apart. Opening picks the transport from the device record.
 */
#include "programmer/direct_link.hpp"

#include <algorithm>
#include <cstdio>

#include "programmer/port_claim.hpp"
#include "programmer/stk500v2_frame.hpp"

namespace pelk {
namespace {

// Sizes below 2 cannot hold command and status; above 1024 no answer of ours is that long.
constexpr std::size_t min_answer_size = 2;
constexpr std::size_t max_answer_size = 1024;

std::string hex2(std::uint8_t value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

enum class Scan { NeedMore, Found };

// Takes messages off the front of `buffer` until the answer to (sequence, command) is found
// or more bytes are needed. Consumed and skipped bytes leave the buffer.
Scan scan_for_answer(std::vector<std::uint8_t>& buffer, std::uint8_t sequence, std::uint8_t command,
                     Stk500Frame& answer) {
  while (true) {
    // Bytes before the first start byte are noise and are dropped; with no start byte the buffer
    // ends up empty.
    const auto start = std::find(buffer.begin(), buffer.end(), stk500_start);
    buffer.erase(buffer.begin(), start);
    // An STK500v2 header is five bytes: start, sequence, two size bytes and the token. The size
    // cannot be read before they are in.
    if (buffer.size() < 5) return Scan::NeedMore;
    // The size comes high byte first: 0x01, 0x02 means 258.
    const std::size_t size = (static_cast<std::size_t>(buffer[2]) << 8) | buffer[3];
    if (size < min_answer_size || size > max_answer_size) {
      buffer.erase(buffer.begin());  // a stray start byte: resynchronise after it
      continue;
    }
    // The incomplete message stays at the front of the buffer, so the next call resumes at the
    // same start byte.
    if (buffer.size() < size + stk500_overhead) return Scan::NeedMore;
    const std::vector<std::uint8_t> message(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size + stk500_overhead));
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(message.size()));
    auto frame = parse_stk500_frame(message);
    // The message has already left the buffer, so skipping it moves on to the next one. This drops
    // late answers to earlier commands. Refusing empty data lets direct_exchange take the first
    // byte as the status.
    if (!frame || frame->sequence != sequence || frame->command != command || frame->data.empty()) continue;
    answer = std::move(*frame);
    return Scan::Found;
  }
}

// A link that holds the claim on its programmer's port for as long as it is open.
class ClaimedLink final : public DirectLink {
 public:
  ClaimedLink(std::unique_ptr<DirectLink> link, PortClaim claim) : link_(std::move(link)), claim_(std::move(claim)) {}
  Status write(std::span<const std::uint8_t> message) override { return link_->write(message); }
  Result<std::vector<std::uint8_t>> read() override { return link_->read(); }

 private:
  std::unique_ptr<DirectLink> link_;  // closed before the claim is let go
  PortClaim claim_;
};

}  // namespace

Result<std::vector<std::uint8_t>> direct_command(DirectLink& link, std::uint8_t& sequence_counter,
                                                 std::uint8_t command, std::span<const std::uint8_t> data,
                                                 std::size_t expected_length, std::string_view label,
                                                 Clock& clock) {
  auto parameters = direct_command_reply(link, sequence_counter, command, data, label, clock);
  if (!parameters) return parameters;
  // Both shorter and longer answers are refused, so a caller can index the parameters up to
  // `expected_length`.
  if (parameters->size() != expected_length) {
    return fail(std::string(label) + "命令 0x" + hex2(command) + " 应答参数长度错误：期望 " +
                std::to_string(expected_length) + "，实际 " + std::to_string(parameters->size()));
  }
  return parameters;
}

Result<std::vector<std::uint8_t>> direct_command_reply(DirectLink& link, std::uint8_t& sequence_counter,
                                                       std::uint8_t command, std::span<const std::uint8_t> data,
                                                       std::string_view label, Clock& clock) {
  auto answer = direct_exchange(link, sequence_counter, command, data, label, clock);
  if (!answer) return std::move(answer).take_error();
  // Zero is the only status taken as success; the returned parameters no longer contain it.
  if (answer->status != 0) {
    return fail(std::string(label) + "命令 0x" + hex2(command) + " 被拒绝（状态码 0x" + hex2(answer->status) + "）");
  }
  return std::move(answer->parameters);
}

Result<DirectAnswer> direct_exchange(DirectLink& link, std::uint8_t& sequence_counter, std::uint8_t command,
                                     std::span<const std::uint8_t> data, std::string_view label, Clock& clock) {
  // Advanced before anything is sent, so a failed command uses up its number too. The cast wraps
  // 255 to 0.
  sequence_counter = static_cast<std::uint8_t>(sequence_counter + 1);
  const std::uint8_t sequence = sequence_counter;

  auto message = build_stk500_frame(sequence, command, data);
  if (!message) return std::move(message).take_error();
  PELK_TRY_STATUS(link.write(*message));

  // One deadline covers the whole wait, so unrelated messages do not extend it. It is tested
  // before each read, so a read already under way can run past it.
  const auto deadline = clock.now() + direct_command_deadline;
  // Lives across reads because an answer may arrive in pieces; whatever follows the answer is
  // dropped on return.
  std::vector<std::uint8_t> buffer;
  while (true) {
    if (clock.now() >= deadline) return fail(std::string(label) + "命令 0x" + hex2(command) + " 等待有效应答超时");
    auto received = link.read();
    if (!received) return std::move(received).take_error();
    buffer.insert(buffer.end(), received->begin(), received->end());

    Stk500Frame answer;
    if (scan_for_answer(buffer, sequence, command, answer) == Scan::Found) {
      // Data 00 12 34 gives status 0 and parameters 12 34; a lone status byte gives empty
      // parameters.
      return DirectAnswer{answer.data.front(), std::vector<std::uint8_t>(answer.data.begin() + 1, answer.data.end())};
    }
    clock.sleep_for(direct_command_pause);
  }
}

Result<std::unique_ptr<DirectLink>> open_direct_link(const ProgrammerDevice& device) {
  if (device.transport == "winusb") return open_winusb_interface(device.id);
  if (device.transport == "serial") {
    // A serial programmer that another instance holds is not talked to from here.
    auto claim = claim_programmer_for_run(device);
    // The claim comes before the open, so a refused claim leaves the port untouched.
    if (!claim) return std::move(claim).take_error();
    // A record without a port falls back to its endpoint, and one without a baud rate to 115200.
    auto link = open_serial_link(device.port.value_or(device.endpoint), device.baud_rate.value_or(115200));
    if (!link) return link;
    return std::unique_ptr<DirectLink>(std::make_unique<ClaimedLink>(std::move(link).value(), std::move(claim).value()));
  }
  if (device.transport == "hid") return open_hid_link(device.serial_number);
  return fail("不支持的烧录器连接方式");
}

}  // namespace pelk
