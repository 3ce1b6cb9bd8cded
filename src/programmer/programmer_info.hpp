#pragma once
// The programmer's information block as the tool prints it ("appinfo" query, probe and read
// output), and the programmer identity rule that names one programmer whichever brand prefix
// its serial number carries. Pure functions; any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pelk {

/// What the tool's output told about the programmer and the target; every field starts absent.
struct ProgrammerInfo {
  std::optional<std::string> application_version;  // "major.minor.patch"
  std::optional<std::string> firmware_version;
  std::optional<std::string> usb_serial;
  std::optional<std::string> part_name;
  std::optional<std::string> signature;             // "0x1E 95 16"
  std::optional<std::string> programmer_model;
  std::optional<float> target_voltage;              // volts
  std::optional<float> varef;                       // volts; becomes the device's VPP reading

  bool operator==(const ProgrammerInfo&) const = default;
};

/// Reads the labelled lines of the tool's joined output; unknown lines are ignored and a later
/// line overrides an earlier one.
ProgrammerInfo parse_programmer_info(std::string_view output);

/// The number after a label: leading blanks, ":" and "=" skipped, the first word with its
/// separators and a trailing volt sign removed; none unless it is a finite decimal number.
std::optional<float> parse_labelled_number(std::string_view text);

/// The first number of the tool's output that follows one of `labels` (lower case, found in
/// any letter case) on its line, read as `parse_labelled_number` reads it; none when no line
/// has one.
std::optional<float> find_labelled_number(std::string_view output, std::span<const std::string_view> labels);

/// "APP 1.04.000-rc" -> "1.4.0": exactly three unsigned decimal numbers, else none.
std::optional<std::string> parse_firmware_version_text(std::string_view text);

/// The 24 hexadecimal digits of "pelk-…" or "zorvik-…" (prefix in any letter case), or none.
std::optional<std::string> parse_programmer_identity(std::string_view text);

/// Whether two serial numbers name one programmer: false when either is absent or empty, true
/// when equal, else true when both are identities with the same key (ASCII case ignored).
bool same_programmer_identity(const std::optional<std::string>& left,
                              const std::optional<std::string>& right);

}  // namespace pelk
