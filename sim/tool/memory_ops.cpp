// Chip erase and the "-U" memory items: read into a file, write a file, verify against one.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "memory_files.hpp"
#include "tool_run.hpp"

namespace pelk::sim::tool {
namespace {

std::string hex_address(std::uint64_t address) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%04llx", static_cast<unsigned long long>(address));
  return text;
}

std::string hex_byte(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value);
  return text;
}

// Callbacks for the "Reading" bars, which change no memory. The first stands where write_item
// applies a fraction of the data, the second where it commits what was written so far.
void no_work(double) {}
void nothing_to_keep() {}

// The first address where the chip differs from the file, or the knob's address.
std::optional<std::uint64_t> first_mismatch(const RunContext& ctx, const MemoryView& view, const HexPairs& pairs,
                                            const std::vector<std::uint8_t>& image) {
  // The knob comes before the real comparison, even if the bytes agree. An address outside the
  // memory, or another memory's name, falls through to the real comparison. The name is matched
  // against view.name, not against the item's spelling.
  const auto& k = ctx.knobs;
  if (k.verify_mismatch_at && *k.verify_mismatch_at < view.size &&
      (k.verify_mismatch_memory.empty() || k.verify_mismatch_memory == view.name)) {
    return *k.verify_mismatch_at;
  }
  // The pairs are sorted, so the first hit is the lowest address. Addresses absent from the file
  // are not compared, and load_memory_input has already kept the rest inside the memory.
  for (const auto& [address, value] : pairs) {
    if (image[address] != value) return address;
  }
  return std::nullopt;
}

Status verify_pairs(RunContext& ctx, const SimTarget& target, const MemoryItem& item, const MemoryView& view,
                    const HexPairs& pairs) {
  ctx.out.err("avrdude: verifying " + view.name + " memory against " + item.file + ":");
  ctx.out.err("Reading " + view.name + " memory ...");
  PELK_TRY_STATUS(ctx.bar.run("Reading", view.name, false, no_work, nothing_to_keep));
  const auto image = target.read(view);
  if (const auto at = first_mismatch(ctx, view, pairs, image)) {
    const auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == *at; });
    const std::uint8_t device = image[*at];
    // A mismatch forced by the knob may sit where the file has no byte or the same byte. The
    // inverted device byte is then shown, so the two values always differ: device 0x0c is reported
    // against 0xf3.
    const std::uint8_t file = it != pairs.end() && it->second != device ? it->second : static_cast<std::uint8_t>(device ^ 0xFF);
    return fail("avrdude: verification error, first mismatch at byte " + hex_address(*at) + "\n         " +
                hex_byte(device) + " != " + hex_byte(file) + "\navrdude: verification error; content mismatch");
  }
  ctx.out.err("avrdude: " + std::to_string(pairs.size()) + " bytes of " + view.name + " verified");
  return ok_status();
}

Status read_item(RunContext& ctx, const SimTarget& target, const MemoryItem& item, const MemoryView& view) {
  ctx.out.err("Reading " + view.name + " memory ...");
  PELK_TRY_STATUS(ctx.bar.run("Reading", view.name, false, no_work, nothing_to_keep));
  auto bytes = target.read(view);
  // Only flash is trimmed, and only from the end: 12 FF 34 FF FF is written as 12 FF 34. A wholly
  // erased flash gives an empty output.
  if (ctx.knobs.trim_trailing_ff && !ctx.args.keep_trailing_ff && view.name == "flash") {
    while (!bytes.empty() && bytes.back() == 0xFF) bytes.pop_back();
  }
  ctx.out.err("avrdude: writing output file \"" + item.file + "\"");
  return write_memory_output(item, bytes, ctx.out);
}

Status write_item(RunContext& ctx, SimTarget& target, const MemoryItem& item, const MemoryView& view) {
  ctx.out.err("avrdude: reading input file \"" + item.file + "\"");
  auto loaded = load_memory_input(item, view.size, view.location_width);
  if (!loaded) return std::move(loaded).take_error();
  const HexPairs& pairs = *loaded;
  // A write needs data; a verify of a file without any compares nothing and passes, as avrdude's does.
  if (pairs.empty()) return fail("avrdude: no data for " + item.memory + " memory in input file \"" + item.file + "\"");
  if (!view.writable) return fail("avrdude: memory \"" + view.name + "\" is read-only");
  if (ctx.args.no_write) {
    ctx.out.err("avrdude: -n given: " + view.name + " memory is not written");
    return ok_status();
  }
  // This fault hook comes after the -n return, so a dry run does not reach it, and before the
  // first store, so a failure here leaves the memory as it was.
  PELK_TRY_STATUS(ctx.faults.before_write(view.name));
  ctx.out.err("avrdude: writing " + view.name + " (" + std::to_string(pairs.size()) + " bytes):");

  // Flash cells only lose bits until they are erased again.
  const bool flash = view.name == "flash";
  // before stays fixed while image takes the new bytes. For flash the two are combined with AND:
  // an old 0x0f and a new 0xf0 leave 0x00, which the verify below then reports as a mismatch.
  const auto before = target.read(view);
  auto image = before;
  std::size_t done = 0;
  const auto advance = [&](double fraction) {
    // done only moves forward, so a repeated or smaller fraction applies nothing twice. Rounding
    // up gives 1 of 3 pairs at a fraction of 0.1, and min keeps the index inside pairs.
    const auto upto = std::min(pairs.size(), static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(pairs.size()))));
    for (; done < upto; ++done) {
      const auto [address, value] = pairs[done];
      image[address] = flash ? static_cast<std::uint8_t>(before[address] & value) : value;
    }
    // Storing at every step means that keep_written commits exactly the bytes applied so far.
    target.store(view, image);
  };
  const auto keep_written = [&] { (void)target.commit(); };
  auto written = ctx.bar.run("Writing", view.name, true, advance, keep_written);
  // The commit comes before the bar's result is looked at, so a write that fails part of the way
  // still leaves its bytes in the target. If both fail, the commit's error is the one returned.
  PELK_TRY_STATUS(target.commit());
  PELK_TRY_STATUS(written);
  ctx.out.err("avrdude: " + std::to_string(pairs.size()) + " bytes of " + view.name + " written");
  if (ctx.args.no_verify) return ok_status();
  return verify_pairs(ctx, target, item, view, pairs);
}

Status verify_item(RunContext& ctx, const SimTarget& target, const MemoryItem& item, const MemoryView& view) {
  ctx.out.err("avrdude: reading input file \"" + item.file + "\"");
  auto loaded = load_memory_input(item, view.size, view.location_width);
  if (!loaded) return std::move(loaded).take_error();
  return verify_pairs(ctx, target, item, view, *loaded);
}

}  // namespace

Status erase_chip(RunContext& ctx, SimTarget& target, const char* reason) {
  // With -n the function returns before reason is printed, and the target is neither changed nor
  // committed.
  if (ctx.args.no_write) {
    ctx.out.err("avrdude: -n given: chip erase skipped");
    return ok_status();
  }
  if (reason != nullptr) ctx.out.err_lines(reason);
  ctx.out.err("avrdude: erasing chip");
  // Either source is enough to keep the eeprom. An explicit false in preserve_eeprom does not
  // override a programmed EESAVE.
  const bool keep_eeprom = ctx.ext.preserve_eeprom.value_or(false) || target.eesave_programmed();
  target.chip_erase(keep_eeprom);
  return target.commit();
}

Status run_memory_item(RunContext& ctx, SimTarget& target, const MemoryItem& item) {
  ctx.out.err("avrdude: processing -U " + item.text);
  auto view = target.memory(item.memory);
  if (!view) return std::move(view).take_error();
  switch (item.op) {
    case 'r': return read_item(ctx, target, item, *view);
    case 'w': return write_item(ctx, target, item, *view);
    // Any operation other than r and w is run as a verify.
    default: return verify_item(ctx, target, item, *view);
  }
}

}  // namespace pelk::sim::tool
