/*
 * Simulates the programmer's offline storage: a JSON object in the programmer's extra state with a
 * list of recorded packages and the index of the active one. run_offline_commands answers the
 * "offline=" items, while record_offline_task checks a task, loads its images and adds one package
 * or replaces the one with the same item id. A rolling-code record is kept as the hex text of a
 * 128-byte block, which Meta decodes when a value is needed. Both entry points edit the JSON
 * inside ctx.state in place and finish with commit_programmer when they have changed it.
 */
#include "offline_store.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "common/crc32.hpp"
#include "common/hex.hpp"
#include "common/text.hpp"
#include "memory_files.hpp"

namespace pelk::sim::tool {
namespace {

using nlohmann::json;

constexpr std::uint32_t kSlots = 32;
constexpr std::uint32_t kDefaultTotalBytes = 65536;
// The 128-bit integer is a compiler extension; __extension__ keeps pedantic builds from warning
// about it.
__extension__ using U128 = unsigned __int128;

std::string hex_lower_text(const std::vector<std::uint8_t>& bytes) { return hex_lower(bytes); }

// std::to_string has no 128-bit overload, so the digits are taken from the low end and reversed.
// Zero needs its own case because the loop would produce no digit for it.
std::string u128_hex(U128 value) {
  if (value == 0) return "0";
  std::string digits;
  while (value != 0) {
    digits.push_back("0123456789abcdef"[static_cast<int>(value & 0xF)]);
    value >>= 4;
  }
  return {digits.rbegin(), digits.rend()};
}

// Reads a little-endian number by starting at its last byte: 34 12 gives 0x12, then 0x1234. There
// is no bounds check, so offset + size must lie within b, and N must be wide enough for size
// bytes.
template <typename N>
N le(const std::vector<std::uint8_t>& b, std::size_t offset, std::size_t size) {
  N value = 0;
  for (std::size_t i = size; i-- > 0;) value = static_cast<N>((value << 8) | b[offset + i]);
  return value;
}

// The facts of a stored rolling-code record the reports need.
struct Meta {
  // The accessors below index this block directly, so it must hold the full 128 bytes that
  // valid_meta demands.
  std::vector<std::uint8_t> bytes;
  std::string memory() const {
    static const char* names[] = {"flash", "eeprom", "userid"};
    // A memory code above 2 is reported as flash, which also keeps the index inside the table.
    return bytes[6] <= 2 ? names[bytes[6]] : "flash";
  }
  std::uint32_t offset() const { return le<std::uint32_t>(bytes, 14, 4); }
  U128 start() const { return le<U128>(bytes, 18, 16); }
  std::uint32_t increment() const { return bytes[34]; }
  std::uint64_t total() const { return le<std::uint64_t>(bytes, 35, 8); }
  std::uint32_t crc() const { return le<std::uint32_t>(bytes, 124, 4); }
  std::uint32_t payload_length() const {
    // Byte 5 selects the layout. When it is 0 the length is byte 8 alone; otherwise it is a sum,
    // so bytes 12, 13 and 10 holding 2, 1 and 4 give 7.
    return bytes[5] == 0 ? bytes[8] : static_cast<std::uint32_t>(bytes[12]) + bytes[13] + bytes[10];
  }
};

bool valid_meta(const std::vector<std::uint8_t>& bytes) {
  // The size test has to come first, since it makes the other indexes valid. The checksum covers
  // bytes 0 to 123 and is stored little-endian in the last four.
  if (bytes.size() != 128 || bytes[0] != 'V' || bytes[1] != 'T' || bytes[2] != 'L' || bytes[3] != 'Q') return false;
  return crc32(ByteView(bytes.data(), 124)) == le<std::uint32_t>(bytes, 124, 4);
}

// Returns a reference into ctx.state, so edits take effect in memory at once. A store that is
// absent or not an object is replaced by an empty one; a mere query does not commit that.
json& offline_store(RunContext& ctx) {
  json& extra = ctx.state.programmer.extra;
  if (!extra.contains("offline") || !extra["offline"].is_object()) {
    extra["offline"] = json{{"totalBytes", kDefaultTotalBytes}, {"active", nullptr}, {"packages", json::array()}};
  }
  return extra["offline"];
}

std::uint32_t used_bytes(const json& store) {
  std::uint32_t used = 0;
  // Space is counted in whole packets of 256 bytes, not by a package's size. A package without a
  // count is taken as one packet.
  for (const auto& p : store["packages"]) used += p.value("packets", 1U) * 256U;
  return used;
}

// The pointer refers to an element of the packages array, so it must not be used after a
// push_back, which may move the elements.
json* find_package(json& store, std::uint32_t index) {
  for (auto& p : store["packages"]) {
    if (p.value("index", 0U) == index) return &p;
  }
  return nullptr;
}

std::string printable(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  // A space is below 0x21 and becomes an underscore too, so the description stays a single word in
  // the space-separated report line. An empty one is shown as "-".
  for (const auto b : bytes) text.push_back(b >= 0x21 && b <= 0x7E ? static_cast<char>(b) : '_');
  return text.empty() ? "-" : text;
}

void print_info(RunContext& ctx, json& store) {
  const std::uint32_t total = store.value("totalBytes", kDefaultTotalBytes);
  // Without this limit, a state file whose packages exceed totalBytes would make the unsigned
  // subtraction below wrap round to a huge free size.
  const std::uint32_t used = std::min(used_bytes(store), total);
  const std::string free = std::to_string(total - used);
  ctx.out.line(Stream::Out, "Pelk offline storage: total=" + std::to_string(total) + " used=" + std::to_string(used) +
                                " free=" + free + " largest=" + free);
  const std::string active = store["active"].is_number() ? std::to_string(store["active"].get<std::uint32_t>()) : "none";
  ctx.out.line(Stream::Out, "Pelk offline packages: " + std::to_string(store["packages"].size()) + "/" +
                                std::to_string(kSlots) + ", active=" + active);
}

void print_list(RunContext& ctx, json& store) {
  for (const auto& p : store["packages"]) {
    auto desc = hex_decode(p.value("descHex", std::string()));
    // A description that cannot be decoded is printed as "-", while the raw hex text still appears
    // at the end of the line.
    const std::vector<std::uint8_t> desc_bytes = desc ? *desc : std::vector<std::uint8_t>{};
    std::ostringstream crc;
    crc << std::hex << p.value("crc", 0U);
    ctx.out.line(Stream::Out, "Pelk offline package " + std::to_string(p.value("index", 0U)) +
                                  ": arch=" + std::to_string(p.value("arch", 0U)) +
                                  " device=" + std::to_string(p.value("deviceIndex", 0U)) + " (" +
                                  p.value("device", std::string()) + ") packets=" + std::to_string(p.value("packets", 1U)) +
                                  " size=" + std::to_string(p.value("size", 0U)) + " flash=0x0 crc=0x" + crc.str() +
                                  " itemid=" + p.value("itemId", std::string()) + " itemdesc=" + printable(desc_bytes) +
                                  " itemdescgb2312=" + p.value("descHex", std::string()));
  }
}

Status print_rolling(RunContext& ctx, json& store, std::uint32_t index) {
  json* p = find_package(store, index);
  if (p == nullptr) return fail("avrdude: pelk_offline_metadata_invalid: no offline package " + std::to_string(index));
  const std::string key = "Pelk offline rolling " + std::to_string(index) + ": ";
  // Looking up a missing "meta" on a non-const object inserts null, so a package without the key
  // and one with a null value are both reported as having no metadata.
  if (!(*p)["meta"].is_string()) {
    ctx.out.line(Stream::Out, key + "reserved=0 success=0 remaining=0 metadata=none");
    return ok_status();
  }
  Meta meta{*hex_decode((*p)["meta"].get<std::string>())};
  const std::uint32_t reserved = p->value("reserved", 0U);
  const std::uint32_t success = p->value("success", 0U);
  // Clamped at zero, because the counts are unsigned and reserved may have reached or passed the
  // total.
  const std::uint64_t remaining = meta.total() > reserved ? meta.total() - reserved : 0;
  // userid, and flash of an arch 1 package, are counted in words. Each payload byte then takes two
  // bytes of storage: bytes=4 gives storagebytes=8.
  const bool word = meta.memory() == "userid" || (meta.memory() == "flash" && p->value("arch", 0U) == 1);
  const std::uint32_t bytes = meta.payload_length();
  // The next value to hand out. With start 100, increment 5 and 3 reserved it is 115, printed as
  // 0x73. The cast makes the multiplication 128 bits wide; in 32 bits a large count could
  // overflow.
  const U128 current = meta.start() + static_cast<U128>(meta.increment()) * reserved;
  ctx.out.line(Stream::Out, key + "reserved=" + std::to_string(reserved) + " success=" + std::to_string(success) +
                                " remaining=" + std::to_string(remaining) + " memory=" + meta.memory() + " address=0x" +
                                u128_hex(meta.offset()) + " bytes=" + std::to_string(bytes) +
                                " storagebytes=" + std::to_string(word ? 2 * bytes : bytes) +
                                " unit=" + (word ? "word" : "byte") +
                                " current=" + (remaining == 0 ? std::string("none") : "0x" + u128_hex(current)) +
                                " increment=" + std::to_string(meta.increment()) + " metadata=" + hex_lower_text(meta.bytes));
  return ok_status();
}

std::optional<std::uint32_t> index_after(const std::string& item, const std::string& prefix) {
  const std::string digits = item.substr(prefix.size());
  // The limit of five digits keeps stoul from throwing on an overflow, and the digit test keeps it
  // from throwing on other text or accepting a sign. The caller must already have matched the
  // prefix.
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(std::stoul(digits));
}

std::map<std::string, std::string> offline_items(const RunContext& ctx) {
  std::map<std::string, std::string> items;
  for (const auto& item : ctx.ext.offline) {
    // Only the first '=' separates, so a value may contain more of them. An item without one is
    // stored under its own text, because npos + 1 is 0 and the value becomes the whole item. A
    // repeated key keeps its last value.
    const auto eq = item.find('=');
    items[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return items;
}

Result<std::vector<std::uint8_t>> read_binary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read \"" + path + "\"");
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Looks in ctx.state.knobs, not in the parsed ctx.knobs. A missing knob and one that is not a
// string both give an empty text, which the caller takes as "not set".
std::string knob_text(const RunContext& ctx, const char* name) {
  const auto found = ctx.state.knobs.find(name);
  return found != ctx.state.knobs.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The stored counts after an update confirmation, or the firmware's refusal.
Status apply_update(const std::vector<std::uint8_t>& update, const json* old, const std::optional<Meta>& meta,
                    std::uint32_t& reserved, std::uint32_t& success, std::optional<std::string>& kept_meta) {
  // The confirmation is 15 bytes long: byte 0 must be 1, byte 1 is the mode from 1 to 3, and from
  // byte 3 on come three little-endian 32-bit values: the CRC, the reserved count and the success
  // count.
  if (update.size() != 15 || update[0] != 1 || update[1] < 1 || update[1] > 3) {
    return fail("avrdude: pelk_offline_update_unsupported");
  }
  // This is the CRC of the block as stored, the last four bytes of what "offline=rolling" prints
  // as metadata. Without an old package or without metadata the confirmation has to carry 0 here.
  const std::uint32_t stored_crc =
      old != nullptr && (*old)["meta"].is_string() ? Meta{*hex_decode((*old)["meta"].get<std::string>())}.crc() : 0;
  const std::uint32_t stored_reserved = old != nullptr ? old->value("reserved", 0U) : 0;
  const std::uint32_t stored_success = old != nullptr ? old->value("success", 0U) : 0;
  // All three values must equal the stored ones, so a confirmation made before the counts moved on
  // is refused. If reserved was 3 when it was made and is 4 now, nothing is recorded.
  if (le<std::uint32_t>(update, 3, 4) != stored_crc || le<std::uint32_t>(update, 7, 4) != stored_reserved ||
      le<std::uint32_t>(update, 11, 4) != stored_success) {
    return fail("avrdude: pelk_offline_update_stale");
  }
  switch (update[1]) {
    case 1:  // preserve: the stored configuration and counts stay
      reserved = stored_reserved;
      success = stored_success;
      // kept_meta takes precedence over the block supplied with this run when the package is
      // built, so the old range configuration survives unchanged.
      if (old != nullptr && (*old)["meta"].is_string()) kept_meta = (*old)["meta"].get<std::string>();
      return ok_status();
    case 2:  // keep-count
      if (meta && meta->total() < stored_reserved) return fail("avrdude: pelk_offline_count_range");
      reserved = stored_reserved;
      success = stored_success;
      return ok_status();
    default:  // reset-count
      reserved = 0;
      success = 0;
      return ok_status();
  }
}

// The written images of the run's "-U" items, each with a "Writing" bar; flash gives size and CRC.
Status take_images(RunContext& ctx, SimTarget& target, std::uint64_t& size, std::uint32_t& crc) {
  for (const auto& action : ctx.args.actions) {
    // Reads and verifies are passed over; only what would have been written goes into a package.
    if (!action.memory || action.memory->op != 'w') continue;
    const MemoryItem& item = *action.memory;
    auto view = target.memory(item.memory);
    if (!view) return std::move(view).take_error();
    auto loaded = load_memory_input(item, view->size, view->location_width);
    if (!loaded) return std::move(loaded).take_error();
    if (loaded->empty()) return fail("avrdude: no data for " + item.memory + " memory in input file \"" + item.file + "\"");
    ctx.out.err("avrdude: recording " + item.memory + " (" + std::to_string(loaded->size()) + " bytes) into offline storage");
    // The callbacks are empty because the data goes to offline storage, so the target's memory
    // stays untouched. The bar is still run, and its failure ends the recording before the store
    // is edited.
    PELK_TRY_STATUS(ctx.bar.run("Writing", item.memory, true, [](double) {}, [] {}));
    if (item.memory == "flash") {
      // The pairs are sorted, so the last address gives the length, and gaps are filled with 0xFF.
      // Bytes at 0 and 0x1ff alone give an image of 512 bytes, and the CRC includes the filling.
      // If several items write flash, the last one sets size and CRC.
      std::vector<std::uint8_t> image(loaded->back().first + 1, 0xFF);
      for (const auto& [address, value] : *loaded) image[address] = value;
      size = image.size();
      crc = crc32(image);
    }
  }
  return ok_status();
}

}  // namespace

// Items are handled in the order given, so an "offline=info" after an activation already shows the
// new choice. An item that fails returns at once, ahead of the commit at the end.
Status run_offline_commands(RunContext& ctx) {
  bool changed = false;
  for (const auto& item : ctx.ext.offline) {
    // rfind with position 0 is a prefix test. Items such as "itemid=" are left for
    // record_offline_task.
    if (item.rfind("offline=", 0) != 0) continue;
    json& store = offline_store(ctx);
    if (item == "offline=info") {
      print_info(ctx, store);
    } else if (item == "offline=list") {
      print_list(ctx, store);
    } else if (item.rfind("offline=active:", 0) == 0) {
      const auto index = index_after(item, "offline=active:");
      if (!index || find_package(store, *index) == nullptr) {
        // 15 is the length of "offline=active:", so the message shows the index exactly as it was
        // typed, even if it is not a number.
        return fail("avrdude: pelk_offline_metadata_invalid: no offline package " + item.substr(15));
      }
      // The knob "offlineActivationIgnored" stands for a firmware that answers but keeps its choice.
      const auto ignored = ctx.state.knobs.find("offlineActivationIgnored");
      // The message below is printed in both cases, so a caller learns of an ignored activation
      // only by asking for the active package again.
      if (ignored == ctx.state.knobs.end() || !ignored->is_boolean() || !ignored->get<bool>()) {
        store["active"] = *index;
        changed = true;
      }
      ctx.out.err("avrdude: offline package " + std::to_string(*index) + " is active");
    } else if (item.rfind("offline=rolling:", 0) == 0) {
      const auto index = index_after(item, "offline=rolling:");
      if (!index) return fail("avrdude: stk500v2_parseextparms(): invalid extended parameter '" + item + "'");
      PELK_TRY_STATUS(print_rolling(ctx, store, *index));
    } else {
      return fail("avrdude: stk500v2_parseextparms(): invalid extended parameter '" + item + "'");
    }
  }
  // Pure queries do not commit the state; only an applied activation does.
  return changed ? commit_programmer(ctx) : ok_status();
}

Status record_offline_task(RunContext& ctx, SimTarget& target, const SimPart& part) {
  const auto items = offline_items(ctx);
  const auto item_id = items.count("itemid") != 0 ? items.at("itemid") : std::string();
  // The item id is the key under which a later recording finds its old package. It is compared as
  // text, so leading zeros count.
  if (item_id.size() != 12 || item_id.find_first_not_of("0123456789") != std::string::npos) {
    return fail("avrdude: pelk_offline_metadata_invalid: itemid must be 12 digits");
  }
  const std::string desc_hex = items.count("itemdescgb2312") != 0 ? items.at("itemdescgb2312") : std::string();
  const auto desc = hex_decode(desc_hex);
  // The limit applies to the decoded bytes, so up to 128 hex digits are accepted.
  if (!desc || desc->size() > 64) return fail("avrdude: pelk_offline_metadata_invalid: itemdescgb2312");

  std::optional<Meta> meta;
  if (items.count("offline-meta") != 0) {
    const std::string path = items.at("offline-meta");
    auto bytes = read_binary(path);
    if (!bytes || !valid_meta(*bytes)) return fail("avrdude: pelk_offline_metadata_invalid");
    // Only the presence of this file beside the metadata is checked; its content is not read here.
    if (!std::filesystem::exists(std::filesystem::path(path).parent_path() / "offline-rolling-write.hex")) {
      return fail("avrdude: pelk_offline_capture_failed: offline-rolling-write.hex is missing");
    }
    meta = Meta{std::move(*bytes)};
  }

  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  PELK_TRY_STATUS(take_images(ctx, target, size, crc));
  // The forced failure comes after the images and their bars but before the store is touched, so
  // it leaves the recorded packages as they were.
  if (const auto code = knob_text(ctx, "offlineRecordFailure"); !code.empty()) return fail("avrdude: " + code);

  json& store = offline_store(ctx);
  json* old = nullptr;
  for (auto& p : store["packages"]) {
    if (p.value("itemId", std::string()) == item_id) old = &p;
  }
  if (old != nullptr && meta && (*old)["meta"].is_string()) {
    const Meta stored{*hex_decode((*old)["meta"].get<std::string>())};
    // Byte 123 of the new block is the confirmation for moving a range. If the stored offset is
    // 0x100 and the new one 0x200, a 0 there refuses the recording. Without metadata on both sides
    // there is nothing to compare.
    const bool moved = stored.memory() != meta->memory() || stored.offset() != meta->offset();
    if (moved && meta->bytes[123] == 0) return fail("avrdude: pelk_offline_rolling_address_confirm_required");
  }
  // A task recorded again keeps its range's counts unless an update confirmation says otherwise.
  std::uint32_t reserved = old != nullptr ? old->value("reserved", 0U) : 0;
  std::uint32_t success = old != nullptr ? old->value("success", 0U) : 0;
  std::optional<std::string> kept_meta;
  if (meta && meta->total() < reserved) return fail("avrdude: pelk_offline_count_range");
  if (items.count("offline-update") != 0) {
    auto update = read_binary(items.at("offline-update"));
    if (!update) return fail("avrdude: pelk_offline_update_unsupported");
    PELK_TRY_STATUS(apply_update(*update, old, meta, reserved, success, kept_meta));
  }
  // Rounds up to whole packets: 256 bytes need 1, 257 need 2 and 1000 need 4. A task without flash
  // data has size 0 and still takes one packet.
  const std::uint64_t packets = std::max<std::uint64_t>(1, (size + 255) / 256);
  const std::uint32_t total = store.value("totalBytes", kDefaultTotalBytes);
  // A package that is recorded again gives back its old space before the new size is counted, and
  // it needs no new slot. Otherwise a full store could not even replace a package by one of equal
  // size.
  const std::uint32_t freed = old != nullptr ? old->value("packets", 1U) * 256U : 0;
  if ((old == nullptr && store["packages"].size() >= kSlots) || used_bytes(store) - freed + packets * 256 > total) {
    return fail("avrdude: pelk_offline_storage_full");
  }

  std::optional<std::string> meta_hex = kept_meta;
  if (!meta_hex && meta) {
    std::vector<std::uint8_t> stored = meta->bytes;
    // The move confirmation is valid for one recording, so it is cleared before the block is kept.
    // Byte 123 lies inside the checksummed range, so the CRC has to be computed again or the
    // stored block would no longer match it.
    stored[123] = 0;
    const std::uint32_t fixed = crc32(ByteView(stored.data(), 124));
    for (std::size_t i = 0; i < 4; ++i) stored[124 + i] = static_cast<std::uint8_t>(fixed >> (8 * i));
    meta_hex = hex_lower_text(stored);
  }
  std::uint32_t index = 0;
  if (old != nullptr) {
    // The index stays the same, so a store whose active package is this one still points at it. A
    // new package takes the lowest free index instead: with 0, 1 and 3 in use it gets 2.
    index = old->value("index", 0U);
  } else {
    while (find_package(store, index) != nullptr) ++index;
  }
  // arch is 1 for a PIC part, which is what print_rolling uses to choose words for flash. A null
  // meta is what it reports as metadata=none.
  json package{{"index", index},
               {"arch", part.is_pic() ? 1 : 0},
               {"deviceIndex", 3},
               {"device", part.part_id},
               {"packets", packets},
               {"size", size},
               {"crc", crc},
               {"itemId", item_id},
               {"descHex", text::ascii_lowercase(desc_hex)},
               {"meta", meta_hex ? json(*meta_hex) : json(nullptr)},
               {"reserved", reserved},
               {"success", success}};
  if (old != nullptr) {
    *old = package;
  } else {
    // old is not used past this point, which matters because the append may move the array's
    // elements.
    store["packages"].push_back(package);
  }
  ctx.state.programmer.extra["workmode"] = 1;  // the firmware returns to online mode by itself
  ctx.out.err("avrdude: offline package " + std::to_string(index) + " recorded (itemid " + item_id + ")");
  // Reached only when the checks above have passed, so a refused task does not commit the state
  // from here.
  return commit_programmer(ctx);
}

}  // namespace pelk::sim::tool
