// The udev rule installation with a stand-in for pkexec (which runs the install script
// without root) and for udevadm: the rule is installed byte for byte and udev reloaded; each
// failure gives its text; the shipped rule grants access to 16C0:05DF and nothing else.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "support/temp_dir.hpp"
#include "updates/driver_install.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;

// The rule and script come straight from the source tree, so these tests exercise the real files
// and not copies of them.
const fs::path kShippedDriver = fs::path(PELK_SOURCE_DIR) / "resources" / "driver";

// A file that cannot be opened gives an empty string and no exception, so a missing rule or log
// shows up as a content mismatch in the comparison.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is closed at the end of its statement, before the script can be started;
// Linux refuses to execute a file that is still open for writing.
void write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

class DriverInstall : public testing::Test {
 protected:
  // Runs more than once in the table test below, so it must be repeatable: existing folders are
  // accepted, the scripts are overwritten and the setup fields assigned afresh. The logs are
  // appended to and not cleared here.
  void SetUp() override {
    fs::create_directories(rules_dir());
    // pkexec's stand-in: logs its arguments, then runs them (as this user) or exits as told.
    write_script(dir.path() / "fake-pkexec",
                 "echo \"$@\" >> '" + (dir.path() / "pkexec.log").string() + "'\n"
                 "code=$(cat '" + (dir.path() / "pkexec.code").string() + "' 2>/dev/null)\n"
                 "[ -n \"$code\" ] && exit \"$code\"\nexec \"$@\"\n");
    // When udevadm.code is missing, cat fails and echo supplies 0, so success is the default and a
    // test needs a code file only to make udevadm fail.
    write_script(dir.path() / "fake-udevadm",
                 "echo \"$@\" >> '" + (dir.path() / "udevadm.log").string() + "'\n"
                 "exit $(cat '" + (dir.path() / "udevadm.code").string() + "' 2>/dev/null || echo 0)\n");
    // The first root does not exist unless a test creates it, so by default the rule is found in
    // the second one, the shipped folder.
    setup.driver_roots = {dir.path() / "installed" / "driver", kShippedDriver};
    setup.elevation_command = {(dir.path() / "fake-pkexec").string()};
    setup.rules_dir = rules_dir();
    setup.udevadm = (dir.path() / "fake-udevadm").string();
  }
  fs::path rules_dir() const { return dir.path() / "rules.d"; }
  // The code stays in force for later runs of that script until its file is removed.
  void set_code(const std::string& program, int code) { std::ofstream(dir.path() / (program + ".code")) << code; }
  std::string log(const std::string& program) const { return read_all(dir.path() / (program + ".log")); }

  testing_support::TempDir dir{"pelk-driver-install-"};
  DriverInstallSetup setup;
};

TEST_F(DriverInstall, TheShippedRuleIsInstalledByteForByteAndUdevReloaded) {
  ASSERT_TRUE(install_winusb_driver(setup).ok());
  EXPECT_EQ(read_all(rules_dir() / kDriverRuleFile), read_all(kShippedDriver / kDriverRuleFile));
  EXPECT_EQ(log("pkexec"), (kShippedDriver / kDriverInstallScript).string() + " " +
                               (kShippedDriver / kDriverRuleFile).string() + " " + rules_dir().string() + " " +
                               setup.udevadm + "\n");
  // Two calls, one log line each. The reload has to precede the trigger, because the replayed
  // events are matched against the rules loaded at that time.
  EXPECT_EQ(log("udevadm"),
            "control --reload-rules\ntrigger --action=change --subsystem-match=usb --subsystem-match=hidraw "
            "--subsystem-match=tty\n");
  EXPECT_FALSE(fs::exists(rules_dir() / (std::string(kDriverRuleFile) + ".tmp")));
}

TEST_F(DriverInstall, TheResourceFolderComesBeforeTheBuildTree) {
  const fs::path installed = dir.path() / "installed" / "driver";
  fs::create_directories(installed);
  fs::copy_file(kShippedDriver / kDriverInstallScript, installed / kDriverInstallScript);
  // Both roots now hold a rule of the same name; the different content tells which of them was
  // used.
  std::ofstream(installed / kDriverRuleFile) << "# installed copy\n";
  ASSERT_TRUE(install_winusb_driver(setup).ok());
  EXPECT_EQ(read_all(rules_dir() / kDriverRuleFile), "# installed copy\n");
}

TEST_F(DriverInstall, EachFailureHasItsText) {
  // The arrange step is a function because it must run after SetUp has rebuilt the defaults; run
  // any earlier, its change would be overwritten.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no rule anywhere", [&] { setup.driver_roots = {dir.path() / "nothing"}; },
       "未找到内置 udev 规则 60-pelk-programmer.rules"},
      {"a folder named like the rule does not count",
       [&] {
         const fs::path root = dir.path() / "odd";
         // A plain existence test would accept this folder, so the search has to ask for a regular
         // file.
         fs::create_directories(root / kDriverRuleFile);
         fs::copy_file(kShippedDriver / kDriverInstallScript, root / kDriverInstallScript);
         setup.driver_roots = {root};
       },
       "未找到内置 udev 规则 60-pelk-programmer.rules"},
      {"no pkexec", [&] { setup.elevation_command = {(dir.path() / "no-pkexec").string()}; },
       "未找到 pkexec，无法请求管理员权限"},
      {"an elevation program that cannot run",
       [&] {
         // Created without an execute bit, so starting it fails with EACCES (13), which is told
         // apart from a program that does not exist.
         std::ofstream(dir.path() / "not-executable") << "x";
         setup.elevation_command = {(dir.path() / "not-executable").string()};
       },
       "无法启动驱动安装程序：Permission denied (os error 13)"},
      {"the prompt dismissed", [&] { set_code("pkexec", 126); }, "已取消管理员授权，udev 规则未安装"},
      {"not authorised", [&] { set_code("pkexec", 127); }, "已取消管理员授权，udev 规则未安装"},
      {"the rule cannot be written", [&] { setup.rules_dir = dir.path() / "missing-dir"; },
       "无法写入 udev 规则到 " + (dir.path() / "missing-dir").string()},
      {"udev does not reload", [&] { set_code("udevadm", 1); },
       "重新加载 udev 规则失败：" + (dir.path() / "fake-udevadm").string() + " exited with an error"},
      {"any other exit code", [&] { set_code("pkexec", 5); }, "驱动安装程序退出，返回码 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // A code left by the previous case would decide this one: 127 from "not authorised" would stop
    // the script before it could meet the missing folder. Removing a file that is not there is no
    // error.
    fs::remove(dir.path() / "pkexec.code");
    fs::remove(dir.path() / "udevadm.code");
    c.arrange();
    auto result = install_winusb_driver(setup);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(DriverRule, GrantsTheLoggedInUserAccessToExactly16C0_05DF) {
  // If the rule file cannot be opened the loop body does not run, and the comparison of the
  // subsystems at the end fails on an empty set.
  std::ifstream in(kShippedDriver / kDriverRuleFile);
  // The custom raw string delimiter is needed because the pattern itself contains a closing
  // parenthesis followed by a quote.
  const std::regex vendor(R"re(ATTRS?\{idVendor\}=="([0-9a-fA-F]{4})")re");
  const std::regex product(R"re(ATTRS?\{idProduct\}=="([0-9a-fA-F]{4})")re");
  std::set<std::string> subsystems;
  for (std::string line; std::getline(in, line);) {
    // Whatever is not blank or a comment counts as a rule and has to name both ids, so a line that
    // matches more devices fails the test.
    if (line.empty() || line[0] == '#') continue;
    SCOPED_TRACE(line);
    std::smatch v;
    std::smatch p;
    ASSERT_TRUE(std::regex_search(line, v, vendor));
    ASSERT_TRUE(std::regex_search(line, p, product));
    // The pattern accepts either case but the value must be lower case: sysfs prints the ids that
    // way and udev compares them case-sensitively.
    EXPECT_EQ(v[1], "16c0");
    EXPECT_EQ(p[1], "05df");
    // The uaccess tag lets logind give the user of the active session access to the node, which
    // makes a MODE setting unnecessary.
    EXPECT_NE(line.find("TAG+=\"uaccess\""), std::string::npos);
    EXPECT_EQ(line.find("MODE="), std::string::npos) << "no world-writable nodes";
    const std::regex subsystem(R"re(SUBSYSTEM=="([a-z]+)")re");
    std::smatch s;
    ASSERT_TRUE(std::regex_search(line, s, subsystem));
    // Several rules for one subsystem collapse in the set; a missing or an additional subsystem
    // fails the comparison below.
    subsystems.insert(s[1]);
  }
  EXPECT_EQ(subsystems, (std::set<std::string>{"usb", "hidraw", "tty"}));
}

}  // namespace
}  // namespace pelk
