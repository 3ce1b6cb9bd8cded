/*
 * Reads and writes the rolling-code records as JSON. Flat records are tables of member names and
 * fields; the encoding is a tagged choice of two shapes, so it has a hand-written reader and
 * writer, joined in a codec that the profile's `encoding` member goes through. Value readers start
 * from parsed JSON and text readers from a string, and both end in the same descriptions, so a
 * rule changed there holds for both. Errors travel up as failed Results.
 */
#include "rolling/rolling_code_records.hpp"

#include <utility>
#include <vector>

namespace pelk {
namespace {

using strict_json::located;
using strict_json::Member;
using strict_json::Record;
using strict_json::Value;

using Binary = RollingCodeEncoding::Binary;
using Text = RollingCodeEncoding::Text;

constexpr const char* kEncodingExpected = "internally tagged enum RollingCodeEncoding";

const Record<Binary>& binary_record() {
  // The order of these entries matters twice: the members are written in it after `kind`, and the
  // array form is read in it. In ["binary", 2, "little"] the 2 becomes `widthBytes` and "little"
  // becomes `byteOrder`.
  static const auto record = Record<Binary>("variant RollingCodeEncoding::Binary")
                                 .required("widthBytes", &Binary::width_bytes)
                                 .required("byteOrder", &Binary::byte_order);
  return record;
}

const Record<Text>& text_record() {
  static const auto record = Record<Text>("variant RollingCodeEncoding::Text")
                                 .required("prefix", &Text::prefix)
                                 .required("suffix", &Text::suffix)
                                 .required("radix", &Text::radix)
                                 .required("digits", &Text::digits);
  return record;
}

enum class EncodingKind { Binary, Text };

// The variant a `kind` value names; case matters.
Result<EncodingKind> encoding_kind(const Value& tag) {
  // Comes before get_ref, which needs the leaf to hold a string; a number or null as the tag ends
  // here.
  if (!tag.leaf().is_string()) {
    return fail(located(json_value::invalid_type(tag.leaf(), "variant identifier"), tag.error_position()));
  }
  const auto& name = tag.leaf().get_ref<const std::string&>();
  if (name == "binary") return EncodingKind::Binary;
  if (name == "text") return EncodingKind::Text;
  return fail(located("unknown variant `" + name + "`, expected `binary` or `text`", tag.error_position()));
}

// The single `kind` of an encoding object, wherever it stands among the members.
Result<EncodingKind> object_encoding_kind(const Value& object) {
  std::optional<EncodingKind> kind;
  // The loop runs on after the first match so that a repeated `kind` is noticed:
  // {"kind":"text","kind":"text"} fails at the second key although both name the same variant. An
  // unknown name fails at once, before later members are looked at.
  for (const Member& member : object.members()) {
    if (member.key != "kind") continue;
    if (kind) return fail(located("duplicate field `kind`", member.key_position));
    auto named = encoding_kind(member.value);
    if (!named) return std::move(named).take_error();
    kind = *named;
  }
  // A missing member has no position of its own, so the error points to the object's end.
  if (!kind) return fail(located("missing field `kind`", object.end()));
  return *kind;
}

// The variant's members from `fields`: an object (where `kind` is skipped like any key the
// variant does not have) or the array of the values after the tag.
Result<RollingCodeEncoding> read_variant(EncodingKind kind, const Value& fields) {
  if (kind == EncodingKind::Binary) {
    auto binary = binary_record().read(fields);
    // Result<Binary> and Result<RollingCodeEncoding> are different types, so the error is moved
    // out and wrapped anew.
    if (!binary) return std::move(binary).take_error();
    return RollingCodeEncoding{std::move(*binary)};
  }
  auto text = text_record().read(fields);
  if (!text) return std::move(text).take_error();
  return RollingCodeEncoding{std::move(*text)};
}

// The array form [kind, members...]. The members are read from a copy of the elements, so
// their messages carry no place in the text; nothing in the system writes this form.
Result<RollingCodeEncoding> read_encoding_array(const Value& array) {
  const std::vector<Value>& items = array.items();
  // Must come before front(), which is undefined on an empty vector.
  if (items.empty()) return fail(located("missing field `kind`", array.end()));
  auto kind = encoding_kind(items.front());
  if (!kind) return std::move(kind).take_error();
  Json rest = Json::array();
  // Starts at 1 to leave the tag out: ["text", "A", "B", 16, 4] gives ["A", "B", 16, 4], which
  // matches the entries of text_record in turn as prefix, suffix, radix and digits.
  for (std::size_t i = 1; i < items.size(); ++i) rest.push_back(items[i].to_json<Json>());
  return read_variant(*kind, Value::from_json(rest));
}

// `kind`, then the variant's own members in their order.
strict_json::Written write_encoding(const RollingCodeEncoding& encoding) {
  strict_json::Written out = strict_json::Written::object();
  out["kind"] = std::string(encoding.kind());
  // A null binary() is taken to mean that text() is set, since the variant has two alternatives. A
  // third would need a branch here, in encoding_kind, in read_variant and in kind().
  const strict_json::Written members =
      encoding.binary() != nullptr ? binary_record().write(*encoding.binary()) : text_record().write(*encoding.text());
  // The variant's members are added after `kind`, so the tag stands first. A variant member named
  // `kind` would overwrite the tag.
  for (const auto& item : members.items()) out[item.key()] = item.value();
  return out;
}

}  // namespace

std::string_view RollingCodeEncoding::kind() const { return binary() != nullptr ? "binary" : "text"; }

const Record<RollingCodeOfflineReservation>& json_record(strict_json::Tag<RollingCodeOfflineReservation>) {
  using R = RollingCodeOfflineReservation;
  static const auto record = Record<R>("RollingCodeOfflineReservation")
                                 .required("itemId", &R::item_id)
                                 .required("firstValue", &R::first_value)
                                 .required("lastValue", &R::last_value)
                                 .required("reservedAt", &R::reserved_at);
  return record;
}

// Reads a string first, so a non-string value keeps the strict reader's own error, then compares
// exactly: "RETLW" is refused. The profile description hands this function to with_default, so the
// check is part of reading a profile.
Result<std::string> read_pic_flash_mode(const Value& value) {
  auto mode = strict_json::read<std::string>(value);
  if (!mode) return mode;
  if (*mode == "retlw" || *mode == "raw") return mode;
  return fail(located("unknown variant `" + *mode + "`, expected `retlw` or `raw`", value.error_position()));
}

const Record<RollingCodeProfile>& json_record(strict_json::Tag<RollingCodeProfile>) {
  using R = RollingCodeProfile;
  // `encoding` is read and written through json_codec, not through a member table. Absent::Omit
  // applies to `offlineReserved` alone. The number in `schemaVersion` is stored without being
  // compared to a supported version.
  static const auto record = Record<R>("RollingCodeProfile")
                                 .required("schemaVersion", &R::schema_version)
                                 .required("id", &R::id)
                                 .required("chipId", &R::chip_id)
                                 .required("enabled", &R::enabled)
                                 .required("memory", &R::memory)
                                 .required("startAddress", &R::start_address)
                                 .required("startValue", &R::start_value)
                                 .required("increment", &R::increment)
                                 .required("totalCount", &R::total_count)
                                 .required("usedCount", &R::used_count)
                                 .with_default("keepOnFailure", &R::keep_on_failure, false)
                                 .required("revision", &R::revision)
                                 .required("encoding", &R::encoding)
                                 .with_default("picFlashMode", &R::pic_flash_mode, "retlw", read_pic_flash_mode)
                                 .required("updatedAt", &R::updated_at)
                                 .optional("offlineReserved", &R::offline_reserved)
                                 .when_absent(strict_json::Absent::Omit);
  return record;
}

const Record<RollingCodeReference>& json_record(strict_json::Tag<RollingCodeReference>) {
  using R = RollingCodeReference;
  static const auto record = Record<R>("RollingCodeReference")
                                 .required("profileId", &R::profile_id)
                                 .required("revision", &R::revision)
                                 .optional("profile", &R::profile)
                                 .optional("conflictToken", &R::conflict_token);
  return record;
}

const Record<RollingCodeAllocation>& json_record(strict_json::Tag<RollingCodeAllocation>) {
  using R = RollingCodeAllocation;
  static const auto record = Record<R>("RollingCodeAllocation")
                                 .required("profileId", &R::profile_id)
                                 .required("revision", &R::revision)
                                 .required("value", &R::value)
                                 .required("displayValue", &R::display_value)
                                 .required("payloadHex", &R::payload_hex)
                                 .required("storageHex", &R::storage_hex)
                                 .required("memory", &R::memory)
                                 .required("addressUnit", &R::address_unit)
                                 .required("startAddress", &R::start_address)
                                 .required("locationCount", &R::location_count);
  return record;
}

const Record<RollingCodePending>& json_record(strict_json::Tag<RollingCodePending>) {
  using R = RollingCodePending;
  // flatten puts the allocation's members at the same level as `chipId` and `startedAt` instead of
  // under an `allocation` key. The names share one object, so a new allocation member must not
  // reuse either of those two.
  static const auto record = Record<R>("RollingCodePending")
                                 .flatten(&R::allocation)
                                 .required("chipId", &R::chip_id)
                                 .required("startedAt", &R::started_at);
  return record;
}

const strict_json::Codec<RollingCodeEncoding>& json_codec(strict_json::Tag<RollingCodeEncoding>) {
  // Ties the two hand-written functions to the type, so strict_json can use them where an encoding
  // is a member of another record. The reader is the public one below, which keeps nested and
  // standalone encodings under the same rules.
  static const strict_json::Codec<RollingCodeEncoding> codec{read_rolling_code_encoding_value, write_encoding};
  return codec;
}

Result<RollingCodeEncoding> read_rolling_code_encoding_value(const Value& value) {
  if (value.is_array()) return read_encoding_array(value);
  if (!value.is_object()) {
    return fail(located(json_value::invalid_type(value.leaf(), kEncodingExpected), value.error_position()));
  }
  // Two passes over the same object: the first finds `kind`, the second reads the members that
  // variant needs. That is why `kind` may come last, as in
  // {"widthBytes":2,"byteOrder":"big","kind":"binary"}.
  auto kind = object_encoding_kind(value);
  if (!kind) return std::move(kind).take_error();
  return read_variant(*kind, value);
}

Result<RollingCodePending> read_rolling_code_pending_value(const Value& value) {
  return strict_json::read<RollingCodePending>(value);
}

Result<RollingCodeProfile> read_rolling_code_profile(const Json& value) {
  return strict_json::read_json<RollingCodeProfile>(value);
}

Result<RollingCodeEncoding> read_rolling_code_encoding(const Json& value) {
  return read_rolling_code_encoding_value(Value::from_json(value));
}

Result<RollingCodeReference> read_rolling_code_reference(const Json& value) {
  return strict_json::read_json<RollingCodeReference>(value);
}

Result<RollingCodeProfile> read_rolling_code_profile_text(std::string_view text) {
  return strict_json::read_text<RollingCodeProfile>(text);
}

Result<RollingCodeEncoding> read_rolling_code_encoding_text(std::string_view text) {
  // Parsing straight into the strict tree keeps repeated keys and text positions, which the
  // duplicate check on `kind` depends on.
  auto value = strict_json::parse(text);
  if (!value) return std::move(value).take_error();
  return read_rolling_code_encoding_value(*value);
}

Result<RollingCodePending> read_rolling_code_pending_text(std::string_view text) {
  auto value = strict_json::parse(text);
  if (!value) return std::move(value).take_error();
  return read_rolling_code_pending_value(*value);
}

Json rolling_code_encoding_json(const RollingCodeEncoding& encoding) { return strict_json::write(encoding); }

Json rolling_code_profile_json(const RollingCodeProfile& profile) { return strict_json::write(profile); }

Json rolling_code_allocation_json(const RollingCodeAllocation& allocation) { return strict_json::write(allocation); }

Json rolling_code_pending_json(const RollingCodePending& pending) { return strict_json::write(pending); }

nlohmann::json rolling_code_profile_tree(const RollingCodeProfile& profile) {
  if (!profile.offline_reserved) return strict_json::write_as<nlohmann::json>(profile);
  RollingCodeProfile hashed = profile;
  // Works on a copy because `profile` is const. Once the member is reset, Absent::Omit drops it,
  // so two profiles that differ only in their reservation give the same tree. The other members
  // still count, `revision` and `usedCount` included.
  hashed.offline_reserved.reset();
  return strict_json::write_as<nlohmann::json>(hashed);
}

}  // namespace pelk
