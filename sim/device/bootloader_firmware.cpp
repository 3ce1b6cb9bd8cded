/*
 * Answers bootloader frames against an in-memory copy of the application area. Entering
 * programming mode erases that copy, and program and read commands then move through it from a
 * shared address that each successful chunk advances. Leaving programming mode records whether the
 * image is complete, and starting the application uses that flag to decide if the version text is
 * taken from the image. Refused requests return before they change the image or the address.
 */
#include "sim/device/bootloader_firmware.hpp"

#include <algorithm>
#include <cstring>

namespace pelk::sim::device {
namespace {

constexpr char kSignOnText[] = "PELK_BL";
constexpr std::size_t kMaxVersionLength = 32;

Response answer(std::vector<std::uint8_t> data = {}) {
  data.insert(data.begin(), status::kOk);
  return Response{std::move(data), std::nullopt};
}

Response refusal(std::uint8_t code = status::kFailed) { return Response{{code}, std::nullopt}; }

std::uint32_t be32(std::span<const std::uint8_t> b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::size_t be16(std::span<const std::uint8_t> b) { return (std::size_t{b[0]} << 8) | b[1]; }

// Tests the half-open range from start. Comparing first keeps the unsigned subtraction from
// wrapping, and no end address is computed that could overflow. With start 0x0800C000 and count
// 256, 0x0800C0FF is covered and 0x0800C100 is not.
bool covers(std::uint32_t start, std::size_t count, std::uint32_t address) {
  return address >= start && address - start < count;
}

std::string bootloader_version(const SimProgrammer& programmer) {
  const auto& extra = programmer.extra;
  if (extra.is_object() && extra.contains("bootloaderVersion") && extra.at("bootloaderVersion").is_string()) {
    return extra.at("bootloaderVersion").get<std::string>();
  }
  return kDefaultBootloaderVersion;
}

}  // namespace

BootloaderFirmware::BootloaderFirmware() : image_(kApplicationSize, 0xFF) {}

// The completeness flag is left alone along with the image, so an image marked complete still
// supplies its version after a restart.
void BootloaderFirmware::reset() {
  progmode_ = false;
  address_ = kApplicationBase;
}

Response BootloaderFirmware::handle(const Frame& request, CommandContext& context) {
  switch (request.command()) {
    case bootloader_cmd::kSignOn:
      return answer(std::vector<std::uint8_t>(kSignOnText, kSignOnText + std::strlen(kSignOnText)));
    case bootloader_cmd::kReadVersion: {
      const auto version = bootloader_version(context.state().programmer);
      return answer(std::vector<std::uint8_t>(version.begin(), version.end()));
    }
    case bootloader_cmd::kEnterProgmode: return enter_progmode(request);
    case bootloader_cmd::kLoadAddress: return load_address(request);
    case bootloader_cmd::kProgramFlash: return program_flash(request, context);
    case bootloader_cmd::kReadFlash: return read_flash(request, context);
    case bootloader_cmd::kLeaveProgmode:
      // The data byte is required because it decides the completeness flag: 1 sets it, and any
      // other value clears it.
      if (request.data().empty()) return refusal();
      progmode_ = false;
      image_complete_ = request.data()[0] == 1;
      return answer();
    case bootloader_cmd::kStartApp: return start_application(context);
    default: return refusal(status::kUnknown);
  }
}

// Data: the image's total length. The application area is erased for it.
Response BootloaderFirmware::enter_progmode(const Frame& request) {
  const auto data = request.data();
  if (data.size() != 4) return refusal();
  const std::uint32_t length = be32(data);
  // The length is only checked against the area's size and not kept; later chunks are bounded by
  // the area, not by this length.
  if (length == 0 || length > kApplicationSize) return refusal();
  std::fill(image_.begin(), image_.end(), 0xFF);
  progmode_ = true;
  // The old contents are gone, so the flag must fall too until the host leaves programming mode
  // with 1 again.
  image_complete_ = false;
  address_ = kApplicationBase;
  return answer();
}

Response BootloaderFirmware::load_address(const Frame& request) {
  const auto data = request.data();
  if (data.size() != 4) return refusal();
  const std::uint32_t address = be32(data);
  // Keeping the address at or above the base means the offset subtraction in the program and read
  // commands cannot wrap below zero.
  if (!covers(kApplicationBase, kApplicationSize, address)) return refusal();
  address_ = address;
  return answer();
}

// Data: n (16 bits, 1-256), then n bytes for the current address.
Response BootloaderFirmware::program_flash(const Frame& request, const CommandContext& context) {
  const auto data = request.data();
  if (!progmode_ || data.size() < 2) return refusal();
  const std::size_t count = be16(data);
  // The count must match the payload exactly, so the copy below takes precisely the bytes after
  // the two-byte count.
  if (count == 0 || count > kMaxChunk || data.size() != 2 + count) return refusal();
  const std::size_t offset = address_ - kApplicationBase;
  // After a chunk that ends at the top of the area the address sits one past the last byte; any
  // further chunk is then refused here, since the count is at least 1.
  if (offset + count > kApplicationSize) return refusal();
  const auto& fault = context.knobs().fail_at_address;
  // Checked before the copy, so a simulated failure programs nothing of the chunk and leaves the
  // address in place; a repeat meets the same fault while the knob stays set.
  if (fault && covers(address_, count, fault->address)) return refusal(fault->status);

  std::copy(data.begin() + 2, data.end(), image_.begin() + static_cast<std::ptrdiff_t>(offset));
  address_ += static_cast<std::uint32_t>(count);
  return answer();
}

// Data: n (16 bits, 1-256). Answer: n bytes from the current address.
Response BootloaderFirmware::read_flash(const Frame& request, const CommandContext& context) {
  // Unlike programming, reading does not require programming mode.
  const auto data = request.data();
  if (data.size() != 2) return refusal();
  const std::size_t count = be16(data);
  const std::size_t offset = address_ - kApplicationBase;
  if (count == 0 || count > kMaxChunk || offset + count > kApplicationSize) return refusal();

  const auto first = image_.begin() + static_cast<std::ptrdiff_t>(offset);
  std::vector<std::uint8_t> bytes(first, first + static_cast<std::ptrdiff_t>(count));
  const auto& corrupt = context.knobs().corrupt_read_at;
  // Flips the byte in the answer only; the image stays intact. The index relies on the address not
  // having advanced yet: a chunk at 0x0800C000 with the knob at 0x0800C005 changes bytes[5].
  if (corrupt && covers(address_, count, *corrupt)) bytes[*corrupt - address_] ^= 0xFF;
  address_ += static_cast<std::uint32_t>(count);
  return answer(std::move(bytes));
}

// The application that starts reports the version found in a complete image (or the one a
// knob names); without either it keeps the version it had.
Response BootloaderFirmware::start_application(CommandContext& context) {
  // The knob's text wins over the image. An incomplete image, or one without a marker, gives an
  // empty string, which leads to the stored version below.
  std::string version = context.knobs().version_after_start.value_or(image_complete_ ? version_in_image() : "");
  if (version.empty()) version = context.state().programmer.application_image;
  const bool changed = context.change([&](SimState& state) {
    state.programmer.bootloader = false;
    state.programmer.application_image = version;
  });
  // The restart event is attached only once the state is stored, so a failed store leaves the
  // programmer in its bootloader.
  if (!changed) return refusal();
  Response response = answer();
  response.event = DeviceEvent::start_application;
  return response;
}

std::string BootloaderFirmware::version_in_image() const {
  static constexpr std::string_view kMarker = "APP ";
  const auto is_marker_at = [&](auto at) {
    return std::equal(kMarker.begin(), kMarker.end(), at) && at + 4 != image_.end() && at[4] >= '0' && at[4] <= '9';
  };
  // More than four bytes must remain, which makes both the marker comparison and the digit at
  // index 4 safe to read.
  for (auto at = image_.begin(); image_.end() - at > static_cast<std::ptrdiff_t>(kMarker.size()); ++at) {
    if (!is_marker_at(at)) continue;
    std::string text;
    // The copy starts at the marker itself, so "APP 1.2" followed by a zero byte yields "APP 1.2",
    // prefix included. The length cap stops a long printable run at 32 characters.
    for (auto c = at; c != image_.end() && *c >= 0x20 && *c < 0x7F && text.size() < kMaxVersionLength; ++c) {
      text.push_back(static_cast<char>(*c));
    }
    return text;
  }
  return {};
}

}  // namespace pelk::sim::device
