/*
 * Checks how the raw text printed by avrdude becomes one message. Two parameterised suites share a
 * row type: the first feeds output that the translator recognises and expects a fixed text, the
 * second feeds output it does not recognise and expects the tool's own error lines, or a generic
 * message naming the endpoint when no line qualifies. Whole strings are compared, so a change of
 * wording in the translator has to be made here as well. The last test calls the normalisation
 * step directly.
 */
#include "programmer/tool_errors.hpp"

#include <gtest/gtest.h>

namespace pelk {
namespace {

// One row for either suite. The name becomes part of the test's name, so it must be unique within
// its suite and keep to ASCII letters and digits; output goes to translate_tool_error as it
// stands, and message is the complete expected result, not a part of it.
struct TranslationCase {
  const char* name;
  const char* output;
  const char* message;
};

// Holds no state: a row is judged by a single call, so rows can run alone or in any order.
class TranslationRows : public testing::TestWithParam<TranslationCase> {};

// The endpoint is passed in but appears in none of the expected messages of this suite. That sets
// these rows apart from the fallback rows, where the generic message carries it.
TEST_P(TranslationRows, PicksTheMessageOfTheFirstRowThatHolds) {
  EXPECT_EQ(translate_tool_error(GetParam().output, "/dev/ttyACM0"), GetParam().message);
}

// Some rows surround the code with other text, as in "x pelk_offline_update_unsupported y", so a
// match must not depend on the code standing at the start or the end of the output. Several rows
// share one message because different outputs lead to the same advice: an invalid extended
// parameter gives the same text whether it names power-source or release-target, and an unreadable
// tarnwick.conf the same as an additional configuration file that cannot be opened.
INSTANTIATE_TEST_SUITE_P(
    EveryRow, TranslationRows,
    testing::Values(
        TranslationCase{"FailurePolicy", "avrdude: pelk_offline_rolling_failure_policy_unsupported\n",
                        "当前烧录器固件不支持失败后保留滚码，请升级配套固件后重新录制离线任务。"},
        TranslationCase{"UpdateStale", "pelk_offline_update_stale", "设备中的滚码配置或计数已变化，请重新写入并查看最新差异后确认。"},
        TranslationCase{"UpdateUnsupported", "x pelk_offline_update_unsupported y",
                        "当前固件不支持确认更新滚码配置，请升级配套固件后重试。"},
        TranslationCase{"CountRange", "pelk_offline_count_range", "新号段数量小于设备已预留数量，请重新查看配置和计数差异后确认替换。"},
        TranslationCase{"AddressConfirm", "pelk_offline_rolling_address_confirm_required",
                        "OFFLINE_ROLLING_ADDRESS_CONFIRM_REQUIRED: 离线滚码地址与烧录器中保存的地址不同，请确认修改；原号段和计数将保留。"},
        TranslationCase{"RollingChanged", "pelk_offline_rolling_changed",
                        "滚码配置已改变，请重新查看配置和计数差异后确认替换。旧固件不支持确认替换时，请升级配套固件。"},
        TranslationCase{"StorageFull", "pelk_offline_storage_full", "烧录器离线存储空间不足，无法安全保存完整任务；当前已保存任务保持有效。"},
        TranslationCase{"RecoveryFailed", "pelk_offline_recovery_failed",
                        "烧录器未能完成中断的存储整理，已停止录制以保护任务。请重新连接设备重试；若仍失败，请保留设备数据并检查 Flash。"},
        TranslationCase{"RangeConflict", "pelk_offline_range_conflict",
                        "当前烧录器固件仍限制历史任务号段，任务未提交。请升级配套固件后重试，最新版支持确认后替换当前任务。"},
        TranslationCase{"CaptureFailed", "pelk_offline_capture_failed", "离线录制过程中有命令失败，完整任务未提交；请查看此前的烧录日志定位失败命令。"},
        TranslationCase{"LegacyStorage", "pelk_offline_legacy_storage",
                        "烧录器旧离线包占用了滚码计数日志预留区，需先迁移旧包，才能启用离线滚码；当前旧包不会被覆盖。"},
        TranslationCase{"MetadataInvalid", "pelk_offline_metadata_invalid",
                        "烧录器已保存的离线滚码元数据无效，已停止录制以保护现有计数；请检查烧录器存储状态。"},
        TranslationCase{"FlashFailed", "pelk_offline_flash_failed", "烧录器创建离线包时 Flash 写入或回读校验失败，任务未提交；请检查烧录器供电和存储器。"},
        TranslationCase{"ProgState", "avrdude: Unable to set Pelk programmer state through CMD_SET_PROG_STATE",
                        "烧录器拒绝创建或提交离线任务。请检查已录制任务的滚码配置是否被修改及离线存储空间；升级匹配固件后可获取具体拒绝原因。"},
        TranslationCase{"ZorvikProgState", "Unable to set ZORVIK programmer state through cmd_set_prog_state",
                        "烧录器拒绝创建或提交离线任务。请检查已录制任务的滚码配置是否被修改及离线存储空间；升级匹配固件后可获取具体拒绝原因。"},
        TranslationCase{"PowerParameter", "avrdude: invalid extended parameter 'power-source=programmer'",
                        "当前内置 AVRDUDE 不支持电源策略或离线滚码参数，请先构建并同步 corvane_avrdude 运行时。"},
        TranslationCase{"ReleaseParameter", "avrdude: Invalid Extended Parameter release-target",
                        "当前内置 AVRDUDE 不支持电源策略或离线滚码参数，请先构建并同步 corvane_avrdude 运行时。"},
        TranslationCase{"ExtendedParametersIgnored",
                        "avrdude main() error: programmer does not support extended parameters, -x option(s) ignored",
                        "当前 AVRDUDE 忽略了烧录器扩展参数（-x），请求的供电、复位或离线设置未生效；此功能需要 Pelk Programmer 配套的 AVRDUDE 运行时"},
        TranslationCase{"PicPartMissing", "avrdude: cannot find part PIC16F628A",
                        "当前 AVRDUDE 运行时未包含所选 PelkB 器件定义，请安装包含 avrdude.conf 和 tarnwick.conf 的 Pelk Programmer 运行时。"},
        TranslationCase{"TamselUnknown", "avrdude: unknown part tamsel81",
                        "当前 AVRDUDE 运行时未包含所选 PelkB 器件定义，请安装包含 avrdude.conf 和 tarnwick.conf 的 Pelk Programmer 运行时。"},
        TranslationCase{"TarnwickUnparsable", "error reading /opt/x/tarnwick.conf",
                        "当前 AVRDUDE 运行时文件不完整或 tarnwick.conf 无法解析，请重新安装 Pelk Programmer 运行时。"},
        TranslationCase{"AdditionalConfig", "cannot open Additional Configuration File",
                        "当前 AVRDUDE 运行时文件不完整或 tarnwick.conf 无法解析，请重新安装 Pelk Programmer 运行时。"},
        // Letter case and the zorvik_ prefix are normalised.
        TranslationCase{"ZorvikCapitals", "ERROR ZORVIK_OFFLINE_STORAGE_FULL",
                        "烧录器离线存储空间不足，无法安全保存完整任务；当前已保存任务保持有效。"},
        // Table order decides, not the position in the output.
        TranslationCase{"TableOrder", "pelk_offline_storage_full then pelk_offline_update_stale",
                        "设备中的滚码配置或计数已变化，请重新写入并查看最新差异后确认。"},
        // "pic" matches inside longer words too.
        TranslationCase{"PicInsideWord", "avrdude: unknown part x; see topic list",
                        "当前 AVRDUDE 运行时未包含所选 PelkB 器件定义，请安装包含 avrdude.conf 和 tarnwick.conf 的 Pelk Programmer 运行时。"}),
    [](const testing::TestParamInfo<TranslationCase>& info) { return std::string(info.param.name); });

// A fixture of its own, although the parameter type is the same: the rows of a fixture run through
// each TEST_P written for it. On a shared fixture these rows would also run with the endpoint
// /dev/ttyACM0, and the ones that expect "avrdoper" in the generic message would fail.
class Fallback : public testing::TestWithParam<TranslationCase> {};

// Qualifying lines are trimmed and joined with one blank, in the order they were printed. In
// SeveralLines the line "noise" is dropped and the other three give "Error: one avrdude: two
// Error: three". If nothing qualifies, as in Empty, the generic message with the endpoint is
// returned.
TEST_P(Fallback, ReturnsTheToolsErrorLinesOrTheGenericMessage) {
  EXPECT_EQ(translate_tool_error(GetParam().output, "avrdoper"), GetParam().message);
}

// Many rows sit just beside the rule. LettersAsWritten shows that line starts are matched with
// their case, unlike the recognised codes: "AVRDUDE:" and "error:" do not count. NotAFunctionName
// rejects "(x)" without a name before it, and "errors:". In OwnBuildVerificationMismatch the line
// "0x12 != 0x34" is kept and "0x12 != x" is dropped. The literal in IdeographicIndent is split
// after \x80 because the E of "Error" is a hex digit and would otherwise be read as part of the
// escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, Fallback,
    testing::Values(
        // An extended-parameter error naming none of the six parameters falls through to its line.
        TranslationCase{"UnknownParameter", "avrdude: invalid extended parameter 'foo=1'\n",
                        "avrdude: invalid extended parameter 'foo=1'"},
        // An AVR part error without "pic" anywhere comes back as the tool's lines.
        TranslationCase{"AvrPartMissing", "avrdude: cannot find part m8x\nError: stop\n",
                        "avrdude: cannot find part m8x Error: stop"},
        // An indented error line is taken trimmed; "avrdude" with a blank starts a message line
        // only in avrdude 7.x's "error:"/"warning:" forms.
        TranslationCase{"WarningAndIndented", "avrdude warning: slow\r\n   avrdude: failed  \r\nok\n",
                        "avrdude warning: slow avrdude: failed"},
        TranslationCase{"OtherBlankLine", "avrdude done.  Thank you.\navrdude note: x\n   avrdude: failed\n",
                        "avrdude: failed"},
        // avrdude 7.x: the function that reports, "OS" errors, the mismatch and its detail line.
        TranslationCase{"Avrdude7ProgrammerNotFound",
                        "avrdude: Version 7.1\navrdude programmer_not_found() error: cannot find programmer id x\n",
                        "avrdude: Version 7.1 avrdude programmer_not_found() error: cannot find programmer id x"},
        TranslationCase{"Avrdude7PortError",
                        "avrdude ser_open() OS error: cannot open port /dev/pts/9: No such file or directory\n"
                        "avrdude main() error: unable to open programmer stk500v2 on port /dev/pts/9\n",
                        "avrdude ser_open() OS error: cannot open port /dev/pts/9: No such file or directory "
                        "avrdude main() error: unable to open programmer stk500v2 on port /dev/pts/9"},
        TranslationCase{"Avrdude7VerificationMismatch",
                        "Reading | ### | 100% 0.00s\n\navrdude warning: verification mismatch\n"
                        "        device 0x34 != input 0x35 at addr 0x0002 (error)\n"
                        "avrdude error: verification mismatch\n\navrdude done.  Thank you.\n",
                        "avrdude warning: verification mismatch device 0x34 != input 0x35 at addr 0x0002 (error) "
                        "avrdude error: verification mismatch"},
        // The programmer's own build: the address, then both bytes on a line of their own.
        TranslationCase{"OwnBuildVerificationMismatch",
                        "avrdude: verifying flash memory against app.hex:\n"
                        "avrdude: verification error, first mismatch at byte 0x0010\n"
                        "         0x12 != 0x34\n"
                        "avrdude: verification error; content mismatch\n         0x12 != x\n",
                        "avrdude: verifying flash memory against app.hex: "
                        "avrdude: verification error, first mismatch at byte 0x0010 0x12 != 0x34 "
                        "avrdude: verification error; content mismatch"},
        TranslationCase{"NotAFunctionName", "avrdude (x) error: y\navrdude errors: z\n", "AVRDUDE 操作失败（端点 avrdoper）"},
        TranslationCase{"IdeographicIndent", "\xE3\x80\x80" "Error: 停止\n", "Error: 停止"},
        TranslationCase{"LettersAsWritten", "AVRDUDE: no\nerror: no\n", "AVRDUDE 操作失败（端点 avrdoper）"},
        TranslationCase{"SeveralLines", "Error: one\nnoise\navrdude: two\nError: three", "Error: one avrdude: two Error: three"},
        TranslationCase{"Empty", "", "AVRDUDE 操作失败（端点 avrdoper）"}),
    [](const testing::TestParamInfo<TranslationCase>& info) { return std::string(info.param.name); });

// The name is replaced before an underscore and before a blank alike, so codes and plain sentences
// can both be compared in their pelk form.
TEST(Normalisation, LowerCasesAsciiAndReadsZorvikAsPelk) {
  // The Ä has to stay a capital while the B after it is lowered: only ASCII letters change, so the
  // bytes of multi-byte characters pass through untouched. A locale-aware lower-casing would fail
  // here.
  EXPECT_EQ(normalise_tool_output("ZORVIK_X Zorvik Programmer ÄB"), "pelk_x pelk programmer Äb");
}

}  // namespace
}  // namespace pelk
