#pragma once
// The one Intel HEX reader and writer of the application. Pure functions: no files, no state;
// any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace pelk {

/// One data byte of a HEX file at its absolute address.
struct HexPair {
  std::uint64_t address = 0;
  std::uint8_t value = 0;

  bool operator==(const HexPair&) const = default;
};

/// What the reader found: every data byte in file order (an address may occur more than once;
/// the consumer decides which one wins), and whether an extended segment (02) or extended
/// linear (04) address record was accepted.
struct IntelHexData {
  std::vector<HexPair> pairs;
  bool extended_addressing = false;
};

/// A run of data bytes at consecutive addresses: `length` bytes from `address`, kept at
/// `offset` in IntelHexRuns::bytes.
struct HexRun {
  std::uint64_t address = 0;
  std::size_t offset = 0;
  std::size_t length = 0;

  /// The address after the run's last byte.
  std::uint64_t end() const { return address + length; }
  bool operator==(const HexRun&) const = default;
};

/// The data bytes of a file as runs in file order: a record that continues where the previous
/// one ended extends its run. A later run may give an address again (the consumer decides
/// which byte wins). Addresses stay far below 2^64: a run's end cannot overflow.
struct IntelHexRuns {
  Bytes bytes;
  std::vector<HexRun> runs;
  bool extended_addressing = false;  ///< see IntelHexData

  /// Appends `data` at `address`, extending the last run when it ends there.
  void append(std::uint64_t address, ByteView data);
  /// The bytes of one of the runs.
  ByteView run_bytes(const HexRun& run) const { return ByteView(bytes).subspan(run.offset, run.length); }
};

/// Reads a whole HEX file into runs. The first failing record ends the parse with its
/// message; no partial result is returned.
Result<IntelHexRuns> parse_intel_hex_runs(std::string_view content);

/// The runs byte by byte, in file order.
std::vector<HexPair> hex_pairs(const IntelHexRuns& data);

/// Reads a whole HEX file into one pair per data byte (parse_intel_hex_runs, then hex_pairs).
Result<IntelHexData> parse_intel_hex(std::span<const std::uint8_t> content);
Result<IntelHexData> parse_intel_hex(std::string_view content);

/// Writes `data` as 16-byte data records starting at `start_address` (low 32 bits used), with
/// extended linear address records where a 64 KiB window begins, and the end record. With
/// `skip_erased` and a non-empty pattern, a record that holds nothing but whole copies of the
/// pattern is left out. Upper-case digits, LF line ends. Cannot fail.
std::string write_intel_hex(std::span<const std::uint8_t> data, std::uint64_t start_address,
                            bool skip_erased, std::span<const std::uint8_t> erased_pattern);

/// One run of bytes at an address.
struct HexBlock {
  std::uint64_t address = 0;
  Bytes bytes;
};

/// The blocks in the given order as one file, every record written: each block with its own
/// extended-address state (a block back in the first 64 KiB after one above it resets the
/// window), then one end record. No blocks: the end record alone.
std::string write_intel_hex_blocks(std::span<const HexBlock> blocks);

/// The unsigned value of the hexadecimal digits line[begin, end), or
/// "Intel HEX 包含非法十六进制字符".
Result<std::uint32_t> parse_hex_field(std::string_view line, std::size_t begin, std::size_t end);

/// One record line ":LLAAAATT<data>CC\n"; the address is cut to its low 16 bits.
std::string format_hex_record(std::uint32_t address, std::uint8_t type,
                              std::span<const std::uint8_t> data);

}  // namespace pelk
