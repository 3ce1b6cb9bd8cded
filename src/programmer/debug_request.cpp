/*
 * Turns the JSON form of an avrdude debug request into typed structures and a preview back into
 * JSON, and checks free text and raw arguments. Static record tables pair each JSON key with a
 * member and say whether it is required, optional or defaulted; the request's table hands its
 * operations list to a reader that picks the variant by its "type" tag. Reading stops at the first
 * problem, and the errors made here carry a position in the input.
 */
#include "programmer/debug_request.hpp"

#include <array>

#include "common/json_record.hpp"
#include "common/text.hpp"

namespace pelk {

// The unnamed Tag parameter only selects the overload by type. The table is built on the first
// call and shared afterwards, so the returned reference stays valid.
const strict_json::Record<AvrdudeMemoryOperation>& json_record(strict_json::Tag<AvrdudeMemoryOperation>) {
  using R = AvrdudeMemoryOperation;
  static const auto record = strict_json::Record<R>("AvrdudeMemoryOperation")
                                 .required("memory", &R::memory)
                                 .required("operation", &R::operation)
                                 .required("value", &R::value)
                                 .required("format", &R::format);
  return record;
}

const strict_json::Record<AvrdudeTerminalOperation>& json_record(strict_json::Tag<AvrdudeTerminalOperation>) {
  using R = AvrdudeTerminalOperation;
  static const auto record = strict_json::Record<R>("AvrdudeTerminalOperation").required("command", &R::command);
  return record;
}

namespace {

using strict_json::located;
using strict_json::Value;

// An object tagged by "type"; the variant's fields come from the same object (the tag is a
// key the variant's record skips).
Result<AvrdudeDebugOperation> read_debug_operation(const Value& value) {
  if (!value.is_object()) {
    return fail(located(json_value::invalid_type(value.leaf(), "internally tagged enum AvrdudeDebugOperation"),
                        value.error_position()));
  }
  // A missing tag is reported at the end of the object, a tag of the wrong kind or with an unknown
  // name at the tag itself.
  const Value* tag = value.find("type");
  if (tag == nullptr) return fail(located("missing field `type`", value.end()));
  if (!tag->leaf().is_string()) {
    return fail(located(json_value::invalid_type(tag->leaf(), "variant identifier"), tag->error_position()));
  }
  const auto name = tag->leaf().get<std::string>();
  // Names are compared exactly, so "Memory" is an unknown variant. An object such as
  // {"type":"terminal","command":"part"} is passed on whole and yields an
  // AvrdudeTerminalOperation.
  if (name == "memory") {
    auto memory = strict_json::read<AvrdudeMemoryOperation>(value);
    if (!memory) return std::move(memory).take_error();
    return AvrdudeDebugOperation(std::move(*memory));
  }
  if (name == "terminal") {
    auto terminal = strict_json::read<AvrdudeTerminalOperation>(value);
    if (!terminal) return std::move(terminal).take_error();
    return AvrdudeDebugOperation(std::move(*terminal));
  }
  return fail(located("unknown variant `" + name + "`, expected `memory` or `terminal`", tag->error_position()));
}

// One bad item fails the whole list and the operations read before it are dropped; an empty array
// gives an empty list.
Result<std::vector<AvrdudeDebugOperation>> read_debug_operations(const Value& value) {
  if (!value.is_array()) {
    return fail(located(json_value::invalid_type(value.leaf(), "a sequence"), value.error_position()));
  }
  std::vector<AvrdudeDebugOperation> operations;
  for (const Value& item : value.items()) {
    auto operation = read_debug_operation(item);
    if (!operation) return std::move(operation).take_error();
    operations.push_back(std::move(*operation));
  }
  return operations;
}

const strict_json::Record<AvrdudeDebugRequest>& request_record() {
  using R = AvrdudeDebugRequest;
  // The order of these entries is part of the input format, because the array form is read by
  // position: configMode is the first value and extraArgs the 24th. Moving or inserting an entry
  // changes what existing arrays mean and also affects the two constants below.
  static const auto record = strict_json::Record<R>("AvrdudeDebugRequest")
                                 .required("configMode", &R::config_mode)
                                 .optional("configPath", &R::config_path)
                                 .with_default("additionalConfigPaths", &R::additional_config_paths)
                                 .required("part", &R::part)
                                 .required("programmer", &R::programmer)
                                 .required("port", &R::port)
                                 .optional("baudRate", &R::baud_rate)
                                 .optional("bitClock", &R::bit_clock)
                                 .optional("ispClockDelay", &R::isp_clock_delay)
                                 .with_default("reconnect", &R::reconnect)
                                 .with_default("keepTrailingFf", &R::keep_trailing_ff)
                                 .with_default("noErase", &R::no_erase)
                                 .with_default("force", &R::force)
                                 .with_default("erase", &R::erase)
                                 .with_default("osccal", &R::osccal)
                                 .with_default("testMemory", &R::test_memory)
                                 .with_default("noVerify", &R::no_verify)
                                 .with_default("verbosity", &R::verbosity)
                                 .with_default("quell", &R::quell)
                                 .optional("logFile", &R::log_file)
                                 .with_default("exitSpecs", &R::exit_specs)
                                 .with_default("extendedParams", &R::extended_params)
                                 .with_default("operations", &R::operations, std::vector<AvrdudeDebugOperation>{},
                                               read_debug_operations)
                                 .with_default("extraArgs", &R::extra_args);
  return record;
}

// In the array form only the defaulted fields may be left out; the optional ones have their
// positions too (the last of them is logFile, the 20th value).
constexpr std::size_t kShortestRequestArray = 20;
// Used only in the length error; it has to match the number of entries in request_record.
constexpr std::size_t kRequestFields = 24;

}  // namespace

Result<AvrdudeDebugRequest> read_avrdude_debug_request(const Value& value) {
  // Objects skip this check. An array of 5 values fails with "invalid length 5, expected struct
  // AvrdudeDebugRequest with 24 elements", while one of 20 goes on and may lack only exitSpecs,
  // extendedParams, operations and extraArgs.
  if (value.is_array() && value.items().size() < kShortestRequestArray) {
    return fail(located("invalid length " + std::to_string(value.items().size()) +
                            ", expected struct AvrdudeDebugRequest with " + std::to_string(kRequestFields) +
                            " elements",
                        value.end()));
  }
  return request_record().read(value);
}

Result<AvrdudeDebugRequest> read_avrdude_debug_request_json(const Json& json) {
  return read_avrdude_debug_request(Value::from_json(json));
}

Json to_json(const AvrdudeDebugPreview& preview) {
  Json risk;
  risk["writes"] = preview.risk.writes;
  risk["erases"] = preview.risk.erases;
  risk["force"] = preview.risk.force;
  risk["configWrite"] = preview.risk.config_write;
  Json json;
  json["args"] = preview.args;
  json["commandLine"] = preview.command_line;
  json["warnings"] = preview.warnings;
  json["risk"] = std::move(risk);
  return json;
}

// The label becomes the start of the message shown, so it should be the field's display name.
Status require_non_blank(std::string_view text, std::string_view label) {
  if (text::is_blank(text)) return fail(std::string(label) + "不能为空");
  return ok_status();
}

// Judges one argument by itself, in lower case, in two stages: modes that are not allowed at all,
// then options that the structured request already covers. The two stages give different messages,
// both quoting the argument as it was typed.
Status check_raw_avrdude_arg(std::string_view arg) {
  static constexpr std::array<std::string_view, 10> kNotAllowed = {
      "-t", "-?", "-h", "-n", "--help", "--list", "--version", "--list-parts", "--list-programmers",
      "--list-programmer-types"};
  static constexpr std::array<std::string_view, 8> kOwnedPrefixes = {
      "--config", "--noconfig", "--part", "--programmer", "--port", "--memory", "--terminal", "-c+"};
  static constexpr std::array<std::string_view, 23> kOwnedLongOptions = {
      "--config", "--noconfig", "--part",  "--programmer", "--port",  "--baud",  "--bitclock", "--isp-clock-delay",
      "--reconnect", "--keep-trailing-0xff", "--noerase", "--force", "--erase", "--osccal", "--test-memory",
      "--noverify-memory", "--verbose", "--quell", "--logfile", "--exitspecs", "--extended", "--memory",
      "--terminal"};
  // Lower case is enough because the argument is lowered first: the letter p covers both "-p" and
  // "-P".
  static constexpr std::string_view kOwnedLetters = "abcdefilnopqrtuvx";

  const std::string lowered = text::ascii_lowercase(arg);
  const std::string_view view(lowered);
  for (std::string_view mode : kNotAllowed) {
    // Whole-argument comparison, made before the letter test: "-t" is refused here, whereas "-tx"
    // is not equal to it and is caught below as an owned letter.
    if (view == mode) return fail("原始参数不允许使用 " + std::string(arg));
  }
  // Only the character after the dash counts, so a value attached to the letter is caught too, as
  // in "-b115200". A second dash is not among the letters, which leaves long options to the two
  // lists.
  bool owned = view.size() >= 2 && view[0] == '-' && kOwnedLetters.find(view[1]) != std::string_view::npos;
  // A bare prefix is enough here: "--ports" is caught through "--port".
  for (std::string_view prefix : kOwnedPrefixes) owned = owned || view.starts_with(prefix);
  for (std::string_view option : kOwnedLongOptions) {
    // These need the exact name or the name followed by "=": "--baud=9600" is owned, "--bauds" is
    // not. The starts_with test comes first so that substr never begins past the end, which would
    // throw.
    owned = owned || view == option || (view.starts_with(option) && view.substr(option.size(), 1) == "=");
  }
  if (owned) return fail("参数 " + std::string(arg) + " 已由结构化控件管理");
  return ok_status();
}

}  // namespace pelk
