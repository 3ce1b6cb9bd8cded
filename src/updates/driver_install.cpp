/*
 * Installs the udev rule by running the shipped script through the elevation command. The setup
 * supplies the candidate folders and command names, the first folder holding both files supplies
 * the script and the rule, and the exit code of the finished process becomes a Status. Nothing is
 * started when no folder qualifies.
 */
#include "updates/driver_install.hpp"

#include <system_error>

#include "programmer/tool_runtime.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;

// pkexec's own exit codes: the user dismissed the prompt, or was not authorised.
constexpr std::int32_t kElevationDismissed = 126;
constexpr std::int32_t kElevationRefused = 127;
// The install script's exit codes.
constexpr std::int32_t kRuleNotInstalled = 3;
constexpr std::int32_t kReloadFailed = 4;

// The error_code overload turns a missing or unreadable path into false instead of an exception,
// so the search simply moves on to the next root.
bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::optional<fs::path> find_driver_root(const std::vector<fs::path>& roots) {
  for (const auto& root : roots) {
    // Both files must come from the same root; a folder with only one of them is skipped, so a
    // rule is never paired with another folder's script.
    if (is_file(root / kDriverRuleFile) && is_file(root / kDriverInstallScript)) return root;
  }
  return std::nullopt;
}

}  // namespace

DriverInstallSetup default_driver_install_setup() {
  DriverInstallSetup setup;
  // An installed resource folder is optional, and pushing it first gives it precedence over the
  // build tree.
  if (const auto resources = installed_resource_dir()) setup.driver_roots.push_back(*resources / "driver");
  setup.driver_roots.push_back(build_time_source_dir() / "resources" / "driver");
  return setup;
}

Status install_winusb_driver(const DriverInstallSetup& setup) {
  const auto root = find_driver_root(setup.driver_roots);
  if (!root) return fail("未找到内置 udev 规则 60-pelk-programmer.rules");

  // With the defaults this becomes: pkexec, script, rule file, /etc/udev/rules.d, udevadm. The
  // script receives its arguments by position, so their order matters.
  std::vector<std::string> argv = setup.elevation_command;
  argv.push_back(path_text(*root / kDriverInstallScript));
  argv.push_back(path_text(*root / kDriverRuleFile));
  argv.push_back(path_text(setup.rules_dir));
  argv.push_back(setup.udevadm);

  const ElevatedRun run = run_and_wait(argv);
  if (!run.exit_code) {
    if (run.not_found) return fail("未找到 pkexec，无法请求管理员权限");
    return fail("无法启动驱动安装程序：" + run.start_error);
  }
  // pkexec passes on the exit code of the program it ran, so its own codes and the script's arrive
  // in one number and must stay distinct.
  switch (*run.exit_code) {
    case 0: return ok_status();
    case kElevationDismissed:
    case kElevationRefused: return fail("已取消管理员授权，udev 规则未安装");
    case kRuleNotInstalled: return fail("无法写入 udev 规则到 " + path_text(setup.rules_dir));
    case kReloadFailed: return fail("重新加载 udev 规则失败：" + setup.udevadm + " exited with an error");
    default: return fail("驱动安装程序退出，返回码 " + std::to_string(*run.exit_code));
  }
}

}  // namespace pelk
