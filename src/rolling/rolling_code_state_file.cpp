/*
 * Loads the rolling-code state into a frame whose profiles and pending record stay JSON values,
 * and turns that frame back into JSON for a command result. Loading runs in a fixed order: read
 * the text, parse the frame, check the version, then replace chip references in the returned
 * document.
 */
#include "rolling/rolling_code_state_file.hpp"

#include <system_error>

#include "catalog/catalog_lookup.hpp"
#include "common/file_io.hpp"
#include "common/json_record.hpp"
#include "rolling/task_store.hpp"

namespace pelk {

const strict_json::Record<RollingCodeStateDocument>& json_record(strict_json::Tag<RollingCodeStateDocument>) {
  using R = RollingCodeStateDocument;
  static const auto record = strict_json::Record<R>("RollingCodeState")
                                 .required("schemaVersion", &R::schema_version)
                                 .required("profiles", &R::profiles)
                                 .optional("pending", &R::pending);
  return record;
}

namespace {

// Changes the record in place. A record that is no object, or whose `chipId` is missing or not a
// string, is left as it is, and so is a chip reference that does not resolve.
void normalise_chip(Json& record) {
  if (!record.is_object()) return;
  auto chip = record.find("chipId");
  if (chip == record.end() || !chip->is_string()) return;
  if (const auto* device = resolve_device_entry(chip->get_ref<const std::string&>())) *chip = device->id;
}

}  // namespace

Result<std::filesystem::path> rolling_code_state_path(const AppHandle* app) {
  return app_data_file_path(app, kRollingCodeStateFileName);
}

Result<RollingCodeStateDocument> load_rolling_code_state_file(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload returns false on a file-system error instead of throwing, so a missing
  // file gives the defaults: version 1, no profiles, nothing pending.
  if (!std::filesystem::is_regular_file(path, error)) return RollingCodeStateDocument{};
  auto text = read_text_file(path);
  if (!text) return fail("读取滚码状态失败：" + text.error());
  auto state = strict_json::read_text<RollingCodeStateDocument>(*text);
  if (!state) return fail("滚码状态文件损坏：" + state.error());
  if (state->schema_version != 1) return fail("滚码状态 schemaVersion 必须为 1");
  for (auto& [id, profile] : state->profiles) normalise_chip(profile);
  if (state->pending) normalise_chip(*state->pending);
  return state;
}

Result<RollingCodeStateDocument> load_rolling_code_state_tracked(TaskEditGuard& guard,
                                                                 const std::filesystem::path& path) {
  return load_tracked<RollingCodeStateDocument>(guard, path, load_rolling_code_state_file);
}

Json serialize_rolling_code_state(const RollingCodeStateDocument& state) {
  Json out = Json::object();
  out["schemaVersion"] = state.schema_version;
  Json profiles = Json::object();
  // std::map iterates by key, so the profiles are added in ascending id order, whatever order the
  // file had.
  for (const auto& [id, profile] : state.profiles) profiles[id] = profile;
  out["profiles"] = std::move(profiles);
  if (state.pending) out["pending"] = *state.pending;
  return out;
}

}  // namespace pelk
