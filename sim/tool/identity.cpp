// The target's identity check: the AVR signature, or the PelkB chip id read over ICSP.

#include <cstdio>

#include "common/hex.hpp"
#include "tool_run.hpp"

namespace pelk::sim::tool {
namespace {

// Four digits is a minimum, not a limit: 0x46 prints as 0x0046, and a larger value prints in full.
std::string hex4(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

std::string display_name(const SimTarget& target, const ConfPart& conf_part) {
  return conf_part.desc.empty() ? target.part().part_id : conf_part.desc;
}

// The signature the chip answers with; a seated chip without one (a PelkB chip on the ISP
// pins) reads as zeros.
std::vector<std::uint8_t> reported_signature(const SimTarget& target) {
  auto sig = target.chip().signature;
  // Any other length is replaced too, so callers can index three bytes without a check.
  if (sig.size() != 3) sig = {0x00, 0x00, 0x00};
  return sig;
}

// Prints what was read before judging it, so the signature line appears even when the check then
// fails. With -F the complaint is printed and the result is still success.
Status check_signature(RunContext& ctx, const SimTarget& target, const ConfPart& conf_part) {
  ctx.out.err("avrdude: AVR device initialized and ready to accept instructions");
  const auto sig = reported_signature(target);
  char text[16];
  std::snprintf(text, sizeof text, "0x%02x%02x%02x", sig[0], sig[1], sig[2]);
  std::string line = std::string("avrdude: Device signature = ") + text;
  if (const auto* known = ctx.conf.find_by_signature(sig)) line += " (probably " + known->id + ")";
  ctx.out.err(line);

  // The target's own signature goes before the one from the configuration. When both are empty
  // there is nothing to compare, and a signature passes unless it is all 00 or all FF.
  auto expected = target.part().signature;
  if (expected.empty()) expected = conf_part.signature;
  // These patterns fail even when they equal the expected signature.
  const bool invalid = (sig[0] == 0 && sig[1] == 0 && sig[2] == 0) || (sig[0] == 0xFF && sig[1] == 0xFF && sig[2] == 0xFF);
  if (!invalid && (expected.empty() || sig == expected)) return ok_status();
  std::string lines;
  if (invalid) lines = "avrdude: Yikes!  Invalid device signature.\n";
  lines += "avrdude: Expected signature for " + display_name(target, conf_part) + " is " + hex_upper(expected, " ");
  if (ctx.args.force) {
    ctx.out.err_lines(lines);
    ctx.out.err("avrdude: signature check overridden with -F");
    return ok_status();
  }
  return fail(lines + (invalid ? "\n         Double check connections and try again, or use -F to override\n"
                                 "         this check."
                               : "\n         Double check chip, or use -F to override this check."));
}

// Compares chip ids under a mask. The knobs only decide which lines are printed; they do not
// change the outcome.
Status check_chip_id(RunContext& ctx, const SimTarget& target, const ConfPart& conf_part) {
  const auto& part = target.part();
  ctx.out.err("avrdude: PelkB device initialized and ready to accept instructions");
  // A part identified some other way, or without a known id, passes here with nothing compared.
  if (part.identity_kind != "chipId" || !part.chip_id) return ok_status();
  const std::uint32_t mask = part.chip_id_mask.value_or(0x3FE0);
  // A chip without an id reads as zero, which then goes through the same comparison.
  const std::uint32_t read = target.chip().chip_id.value_or(0x0000);
  // XOR leaves a 1 in each bit that differs, and the mask drops the bits that do not count. With
  // the default mask the low five bits are ignored: 0x2046 against 0x2040 differs by 0x0006, which
  // masks to 0 and matches, while 0x2060 leaves 0x0020 and does not.
  const bool matches = ((read ^ *part.chip_id) & mask) == 0;
  if (ctx.knobs.icsp_identity_line) {
    ctx.out.err(std::string("avrdude: ICSP deviceid ") + (matches ? "verified" : "mismatch") +
                " (expected=" + hex4(*part.chip_id) + " read=" + hex4(read) + " mask=" + hex4(mask) + ")");
  }
  if (matches) {
    // The index comes from the part's "xml idx" marker, so a definition without one prints no such
    // line even on a match.
    if (ctx.knobs.programmer_identity_line && conf_part.xml_index) {
      ctx.out.err("avrdude: programmer verified device identity family=1 index=" +
                  std::to_string(*conf_part.xml_index));
    }
    return ok_status();
  }
  if (ctx.args.force) {
    ctx.out.err("avrdude: warning: continuing despite the device id check (-F)");
    return ok_status();
  }
  return fail("avrdude: the target's device id does not belong to " + display_name(target, conf_part) +
              "\n         Double check chip, or use -F to override this check.");
}

}  // namespace

// Only one of the two checks runs, chosen by the target part rather than by the configuration
// entry.
Status check_identity(RunContext& ctx, const SimTarget& target, const ConfPart& conf_part) {
  return target.part().is_pic() ? check_chip_id(ctx, target, conf_part) : check_signature(ctx, target, conf_part);
}

}  // namespace pelk::sim::tool
