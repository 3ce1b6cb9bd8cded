#pragma once
// The programmer's "driver" on Linux: a udev rule that gives the logged-in user access to
// 16C0:05DF, installed as root through an elevation command (pkexec) with the shipped install
// script, which also makes udev reload its rules.
//
// Threads: blocks the command thread while the elevation prompt and the script run.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace pelk {

inline constexpr const char* kDriverRuleFile = "60-pelk-programmer.rules";
inline constexpr const char* kDriverInstallScript = "install-udev-rule";

/// Where the shipped files are looked for and how the script is run as root.
struct DriverInstallSetup {
  /// Folders holding the rule and the script, tried in order (the resource folder's "driver",
  /// then the build tree's "resources/driver").
  std::vector<std::filesystem::path> driver_roots;
  /// The elevation program and its leading arguments; the script and its arguments follow.
  std::vector<std::string> elevation_command{"pkexec"};
  std::filesystem::path rules_dir = "/etc/udev/rules.d";
  std::string udevadm = "udevadm";
};

/// The roots and commands of this installation.
DriverInstallSetup default_driver_install_setup();

/// How a started program ended: its exit code, or the system's text when it could not run.
struct ElevatedRun {
  std::optional<std::int32_t> exit_code;
  std::string start_error;
  bool not_found = false;  // the program does not exist
};

/// Runs `argv` (argv[0] looked up on PATH) with inherited standard handles and waits for it
/// (implemented in linux/).
ElevatedRun run_and_wait(const std::vector<std::string>& argv);

/// Installs the rule. Errors:
///   "未找到内置 udev 规则 60-pelk-programmer.rules" (no root holds the rule and the script),
///   "未找到 pkexec，无法请求管理员权限" (the elevation program does not exist),
///   "无法启动驱动安装程序：{reason}" (it cannot be started for another reason),
///   "已取消管理员授权，udev 规则未安装" (the elevation was refused or dismissed),
///   "无法写入 udev 规则到 {rules folder}" (the script could not write the rule),
///   "重新加载 udev 规则失败：{udevadm} exited with an error" (udev did not reload),
///   "驱动安装程序退出，返回码 {code}" (any other non-zero exit).
Status install_winusb_driver(const DriverInstallSetup& setup);

}  // namespace pelk
