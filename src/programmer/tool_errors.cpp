#include "programmer/tool_errors.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/text.hpp"
#include "programmer/tool_output.hpp"

namespace pelk {
namespace {

// One row holds when every group has at least one of its phrases in the normalised output.
struct TranslationRow {
  std::vector<std::vector<std::string_view>> groups;
  std::string_view message;
};

const std::vector<TranslationRow>& translation_table() {
  static const std::vector<TranslationRow> rows = {
      {{{"pelk_offline_rolling_failure_policy_unsupported"}},
       "当前烧录器固件不支持失败后保留滚码，请升级配套固件后重新录制离线任务。"},
      {{{"pelk_offline_update_stale"}}, "设备中的滚码配置或计数已变化，请重新写入并查看最新差异后确认。"},
      {{{"pelk_offline_update_unsupported"}}, "当前固件不支持确认更新滚码配置，请升级配套固件后重试。"},
      {{{"pelk_offline_count_range"}}, "新号段数量小于设备已预留数量，请重新查看配置和计数差异后确认替换。"},
      {{{"pelk_offline_rolling_address_confirm_required"}},
       "OFFLINE_ROLLING_ADDRESS_CONFIRM_REQUIRED: 离线滚码地址与烧录器中保存的地址不同，请确认修改；原号段和计数将保留。"},
      {{{"pelk_offline_rolling_changed"}},
       "滚码配置已改变，请重新查看配置和计数差异后确认替换。旧固件不支持确认替换时，请升级配套固件。"},
      {{{"pelk_offline_storage_full"}}, "烧录器离线存储空间不足，无法安全保存完整任务；当前已保存任务保持有效。"},
      {{{"pelk_offline_recovery_failed"}},
       "烧录器未能完成中断的存储整理，已停止录制以保护任务。请重新连接设备重试；若仍失败，请保留设备数据并检查 Flash。"},
      {{{"pelk_offline_range_conflict"}},
       "当前烧录器固件仍限制历史任务号段，任务未提交。请升级配套固件后重试，最新版支持确认后替换当前任务。"},
      {{{"pelk_offline_capture_failed"}}, "离线录制过程中有命令失败，完整任务未提交；请查看此前的烧录日志定位失败命令。"},
      {{{"pelk_offline_legacy_storage"}},
       "烧录器旧离线包占用了滚码计数日志预留区，需先迁移旧包，才能启用离线滚码；当前旧包不会被覆盖。"},
      {{{"pelk_offline_metadata_invalid"}}, "烧录器已保存的离线滚码元数据无效，已停止录制以保护现有计数；请检查烧录器存储状态。"},
      {{{"pelk_offline_flash_failed"}}, "烧录器创建离线包时 Flash 写入或回读校验失败，任务未提交；请检查烧录器供电和存储器。"},
      {{{"unable to set pelk programmer state through cmd_set_prog_state"}},
       "烧录器拒绝创建或提交离线任务。请检查已录制任务的滚码配置是否被修改及离线存储空间；升级匹配固件后可获取具体拒绝原因。"},
      {{{"invalid extended parameter"},
        {"power-source=", "power-order=", "reset-after=", "offline-meta=", "target-vdd", "release-target"}},
       "当前内置 AVRDUDE 不支持电源策略或离线滚码参数，请先构建并同步 corvane_avrdude 运行时。"},
      // A stock avrdude does not refuse the vendor's parameters: it ignores them and goes on.
      {{{"-x option(s) ignored"}},
       "当前 AVRDUDE 忽略了烧录器扩展参数（-x），请求的供电、复位或离线设置未生效；此功能需要 Pelk Programmer 配套的 AVRDUDE 运行时"},
      {{{"cannot find part", "unknown part"}, {"pic", "tamsel80", "tamsel81"}},
       "当前 AVRDUDE 运行时未包含所选 PelkB 器件定义，请安装包含 avrdude.conf 和 tarnwick.conf 的 Pelk Programmer 运行时。"},
      {{{"tarnwick.conf", "additional configuration file"}},
       "当前 AVRDUDE 运行时文件不完整或 tarnwick.conf 无法解析，请重新安装 Pelk Programmer 运行时。"},
  };
  return rows;
}

bool row_holds(const TranslationRow& row, std::string_view text) {
  for (const auto& group : row.groups) {
    bool any = false;
    for (std::string_view phrase : group) any = any || text.find(phrase) != std::string_view::npos;
    if (!any) return false;
  }
  return true;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// avrdude 7.x's message lines: "avrdude error: …", "avrdude warning: …", with the reporting
// function between ("avrdude main() error: …") and "OS" before the kind for system errors
// ("avrdude ser_open() OS error: …").
bool is_avrdude7_message(std::string_view line) {
  constexpr std::string_view kTool = "avrdude ";
  if (!line.starts_with(kTool)) return false;
  std::string_view rest = line.substr(kTool.size());
  std::size_t name = 0;
  while (name < rest.size() && is_identifier_char(rest[name])) ++name;
  if (name > 0 && rest.substr(name).starts_with("() ")) rest.remove_prefix(name + 3);
  if (rest.starts_with("OS ")) rest.remove_prefix(3);
  return rest.starts_with("error:") || rest.starts_with("warning:");
}

// The line of a verification mismatch that names the place and both bytes:
// "device 0x34 != input 0x35 at addr 0x0002 (error)".
bool is_mismatch_detail(std::string_view line) {
  return line.starts_with("device 0x") && line.find(" != input 0x") != std::string_view::npos &&
         line.find(" at addr 0x") != std::string_view::npos;
}

bool is_hex_byte(std::string_view text) {
  if (!text.starts_with("0x") || text.size() < 3 || text.size() > 4) return false;
  return std::all_of(text.begin() + 2, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The programmer's own build names both bytes of the first mismatch on the line after its
// address: "         0x12 != 0x34" (the device's byte, then the file's).
bool is_mismatch_bytes(std::string_view line) {
  const std::size_t separator = line.find(" != ");
  return separator != std::string_view::npos && is_hex_byte(line.substr(0, separator)) &&
         is_hex_byte(line.substr(separator + 4));
}

// The tool's own error lines: lines that begin, after their indentation, with "Error:" or
// "avrdude:" (letter case as written), avrdude 7.x's error and warning lines and the detail
// of a verification mismatch (either tool's), trimmed and joined by single blanks.
std::string error_lines(std::string_view output) {
  std::string joined;
  for (std::string_view line : split_tool_lines(output)) {
    const std::string_view trimmed = text::trim_white_space(line);
    if (trimmed.substr(0, 6) != "Error:" && trimmed.substr(0, 8) != "avrdude:" && !is_avrdude7_message(trimmed) &&
        !is_mismatch_detail(trimmed) && !is_mismatch_bytes(trimmed)) {
      continue;
    }
    if (!joined.empty()) joined += ' ';
    joined += trimmed;
  }
  return joined;
}

}  // namespace

std::string normalise_tool_output(std::string_view output) {
  std::string normalised = text::ascii_lowercase(output);
  replace_all(normalised, "zorvik_", "pelk_");
  replace_all(normalised, "zorvik ", "pelk ");
  return normalised;
}

std::string translate_tool_error(std::string_view output, std::string_view endpoint) {
  const std::string normalised = normalise_tool_output(output);
  for (const auto& row : translation_table()) {
    if (row_holds(row, normalised)) return std::string(row.message);
  }
  std::string lines = error_lines(output);
  if (!lines.empty()) return lines;
  return "AVRDUDE 操作失败（端点 " + std::string(endpoint) + "）";
}

}  // namespace pelk
