/*
 * Sends variations of one minimal JSON request through the reader and then the argument builder,
 * and compares the argument list, display line, warnings, risk flags or exact error text that
 * comes out. The helpers chain both stages, so a failed build may carry the reader's error, and
 * the exact text shows which stage refused. The builder consults the file system, so the tests
 * supply a fixture runtime directory and one temporary file shared by a suite. Much of what is
 * pinned is order: of arguments, of warnings, and of the checks when several inputs are bad. The
 * final test calls the raw-argument check directly.
 */
#include "programmer/debug_request.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace pelk {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The PelkB part tests need tarnwick.conf to exist in this directory, because the builder refuses
// such parts when it is missing.
AvrdudeRuntimePaths fixture_runtime() {
  return runtime_paths_for_dir(fs::path(PELK_SOURCE_DIR) / "tests/fixtures/programmer/runtime");
}

// These four keys are enough for reading and building to succeed. They give eight arguments: -C,
// the file, -p, the part, -c, the programmer, -P and the port. Tests that skip 6 or 8 arguments
// depend on that count.
Json minimal_json() {
  return Json::parse(R"({"configMode":"bundled","part":"atmega328pb","programmer":"stk500v2","port":"COM3"})");
}

Result<AvrdudeDebugRequest> read(const Json& json) { return read_avrdude_debug_request_json(json); }

// A reading error is passed on unchanged as the build result, so callers see a single error
// whichever stage failed.
Result<AvrdudeDebugPreview> build(const Json& json) {
  auto request = read(json);
  if (!request) return std::move(request).take_error();
  return build_avrdude_debug_args(*request, fixture_runtime());
}

// Works on its own copy, so the base request can be reused. Keys in `changes` replace whole
// top-level values, arrays included, and a null is stored as null rather than removing the key.
Json with(Json json, const Json& changes) {
  json.update(changes);
  return json;
}

// A file the tests may name as an existing input.
class DebugFiles : public testing::Test {
 protected:
  // Runs once before the first test of the suite. The process id in the directory name keeps test
  // processes running at the same time apart.
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("pelk-debug-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // test names it.
    std::ofstream(dir_ / "app.hex") << ":00000001FF\n";
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static std::string file() { return (dir_ / "app.hex").string(); }
  static std::string directory() { return dir_.string(); }
  // Static because the suite-level setup and teardown have no fixture object to work on.
  static inline fs::path dir_;
};

TEST(DebugRequestReading, ObjectFormDefaultsAndRequiredFields) {
  // `keepTrailingFF` differs from the real key only in the case of its last letter, so it is
  // ignored just like `unknown`.
  auto request = read(with(minimal_json(), {{"unknown", 1}, {"keepTrailingFF", true}}));
  ASSERT_TRUE(request) << request.error();
  EXPECT_FALSE(request->keep_trailing_ff);  // keys are case-sensitive
  EXPECT_FALSE(request->config_path);
  EXPECT_TRUE(request->operations.empty());

  // with() can't take a key away, so the copy is edited directly.
  Json no_port = minimal_json();
  no_port.erase("port");
  EXPECT_EQ(read(no_port).error(), "missing field `port`");
  // 256 is one past the largest u8, so the reader refuses it before the builder can apply its
  // narrower limit of 0 to 4.
  EXPECT_EQ(read(with(minimal_json(), {{"verbosity", 256}})).error(), "invalid value: integer `256`, expected u8");
  // A boolean may be left out but not given as null. The optional fields on the next line accept
  // null as absent.
  EXPECT_EQ(read(with(minimal_json(), {{"reconnect", nullptr}})).error(), "invalid type: null, expected a boolean");
  EXPECT_TRUE(read(with(minimal_json(), {{"baudRate", nullptr}, {"logFile", nullptr}, {"bitClock", nullptr}})));
  EXPECT_EQ(read(with(minimal_json(), {{"baudRate", -1}})).error(), "invalid value: integer `-1`, expected u32");
}

TEST(DebugRequestReading, OperationsAreTaggedByType) {
  auto request = read(with(minimal_json(), Json::parse(R"({"operations":[
      {"type":"memory","memory":"flash","operation":"r","value":"-","format":"i","extra":1},
      {"type":"terminal","command":"dump flash 0 16"}]})")));
  ASSERT_TRUE(request) << request.error();
  ASSERT_EQ(request->operations.size(), 2u);
  // std::get throws when the variant holds the other type, so this also checks that `type` chose
  // the right alternative.
  EXPECT_EQ(std::get<AvrdudeMemoryOperation>(request->operations[0]).memory, "flash");
  EXPECT_EQ(std::get<AvrdudeTerminalOperation>(request->operations[1]).command, "dump flash 0 16");

  // The tag is required even though `command` would hint at a terminal operation.
  EXPECT_EQ(read(with(minimal_json(), Json::parse(R"({"operations":[{"command":"x"}]})"))).error(),
            "missing field `type`");
  EXPECT_EQ(read(with(minimal_json(), Json::parse(R"({"operations":[{"type":"shell"}]})"))).error(),
            "unknown variant `shell`, expected `memory` or `terminal`");
  // `operation`, `value` and `format` are all missing here, and only the first of them is
  // reported.
  EXPECT_EQ(read(with(minimal_json(), Json::parse(R"({"operations":[{"type":"memory","memory":"flash"}]})"))).error(),
            "missing field `operation`");
}

TEST(DebugRequestReading, ArrayFormTakesTheFieldsInOrder) {
  // Holds 20 of the 24 positions, and the last four may be left out. Counting from 0, index 6 is
  // the baud rate 19200, index 9 is `reconnect` and index 17 is the verbosity 1.
  Json values = Json::parse(R"(["none", null, [], "atmega328pb", "usbasp", "usb", 19200, 2, null, true,
                                false, false, false, false, false, false, false, 1, 0, null])");
  auto request = read(values);
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->config_mode, "none");
  EXPECT_EQ(request->baud_rate, 19200u);
  EXPECT_TRUE(request->reconnect);
  EXPECT_EQ(request->verbosity, 1);
  EXPECT_TRUE(request->extra_args.empty());

  Json short_values = values;
  // The removed value was only a null, yet 19 values are refused: a nullable position must still
  // be filled in the array form.
  short_values.erase(short_values.size() - 1);
  EXPECT_EQ(read(short_values).error(), "invalid length 19, expected struct AvrdudeDebugRequest with 24 elements");
  Json long_values = values;
  // Four more values would reach the limit of 24, and the fifth makes 25.
  for (int i = 0; i < 5; ++i) long_values.push_back(Json::array());
  EXPECT_EQ(read(long_values).error(), "invalid length 25, expected fewer elements in array");
}

TEST(DebugArgs, MinimalRequest) {
  auto preview = build(minimal_json());
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->args, (Args{"-C", fixture_runtime().avrdude_conf.string(), "-p", "atmega328pb", "-c", "stk500v2",
                                 "-P", "COM3"}));
  // The display line shortens the configuration path to its file name, while `args` keeps the full
  // path. It is text for people and can't stand in for the arguments.
  EXPECT_EQ(preview->command_line, "avrdude -C avrdude.conf -p atmega328pb -c stk500v2 -P COM3");
  EXPECT_TRUE(preview->warnings.empty());
  EXPECT_FALSE(preview->risk.writes || preview->risk.erases || preview->risk.force || preview->risk.config_write);
  // Comparing the dumped text pins the key names and their order as well as the values.
  EXPECT_EQ(to_json(*preview).dump(),
            "{\"args\":[\"-C\",\"" + fixture_runtime().avrdude_conf.string() +
                "\",\"-p\",\"atmega328pb\",\"-c\",\"stk500v2\",\"-P\",\"COM3\"],\"commandLine\":\"avrdude -C "
                "avrdude.conf -p atmega328pb -c stk500v2 -P COM3\",\"warnings\":[],\"risk\":{\"writes\":false,"
                "\"erases\":false,\"force\":false,\"configWrite\":false}}");
}

TEST(DebugArgs, PelkBPartsLoadTheSecondDefinitionFile) {
  const auto runtime = fixture_runtime();
  // Covers surrounding blanks, a lower-case name and a mixed-case one, so the match must ignore
  // both blanks and case.
  for (const char* part : {"  PIC16F628A \t", "pelk2f646", "TAMSEL80x"}) {
    auto preview = build(with(minimal_json(), {{"part", part}}));
    ASSERT_TRUE(preview) << part << ": " << preview.error();
    // Stops the test here if the list is too short, since the indexing below is unchecked.
    ASSERT_GE(preview->args.size(), 4u);
    EXPECT_EQ(preview->args[2], "-C") << part;
    // In AVRDUDE a leading + adds a configuration file to the one already loaded instead of
    // replacing it.
    EXPECT_EQ(preview->args[3], "+" + runtime.tarnwick_conf.string()) << part;
  }
  // The second -C pair moves the part from index 3 to 5. The part is passed on without its blanks.
  EXPECT_EQ(build(with(minimal_json(), {{"part", "  PIC16F628A "}}))->args[5], "PIC16F628A");
  EXPECT_EQ(build(with(minimal_json(), {{"part", "PIC16F628A"}, {"configMode", "none"}})).error(),
            "PelkB/Pelk 器件必须加载 avrdude.conf 和 tarnwick.conf");
  // build() is tied to the fixture runtime, so this case reads and builds in separate steps to
  // supply another directory.
  auto request = read(with(minimal_json(), {{"part", "PIC16F628A"}}));
  EXPECT_EQ(build_avrdude_debug_args(*request, runtime_paths_for_dir("/nonexistent")).error(),
            "当前 AVRDUDE 运行时文件不完整：缺少 tarnwick.conf（/nonexistent/tarnwick.conf）");
}

TEST_F(DebugFiles, ConfigurationModes) {
  EXPECT_EQ(build(with(minimal_json(), {{"configMode", "Bundled"}})).error(), "未知的配置文件模式");
  // An empty path counts as not given, but a single blank, as in the next refusal, counts as a
  // path and conflicts with this mode.
  auto none = build(with(minimal_json(), {{"configMode", "none"}, {"configPath", ""}}));
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->args.front(), "-N");
  EXPECT_EQ(build(with(minimal_json(), {{"configMode", "none"}, {"configPath", " "}})).error(),
            "不加载配置文件时不能再指定配置文件路径");
  EXPECT_EQ(build(with(minimal_json(), {{"configMode", "none"}, {"additionalConfigPaths", {file()}}})).error(),
            "不加载配置文件时不能再指定配置文件路径");

  // The custom file takes the place of the bundled one, and additional files follow with the +
  // prefix.
  auto custom = build(with(minimal_json(), {{"configMode", "custom"}, {"configPath", file()}, {"additionalConfigPaths", {file()}}}));
  ASSERT_TRUE(custom) << custom.error();
  EXPECT_EQ(custom->args, (Args{"-C", file(), "-C", "+" + file(), "-p", "atmega328pb", "-c", "stk500v2", "-P", "COM3"}));
  EXPECT_EQ(build(with(minimal_json(), {{"configMode", "custom"}})).error(), "自定义配置文件路径不能为空");
  // The directory exists but is still refused, so the check asks for a file and not just for an
  // existing path.
  EXPECT_EQ(build(with(minimal_json(), {{"configMode", "custom"}, {"configPath", directory()}})).error(),
            "配置文件不存在：" + directory());
  EXPECT_EQ(build(with(minimal_json(), {{"additionalConfigPaths", {"/nonexistent/x.conf"}}})).error(),
            "附加配置文件不存在：/nonexistent/x.conf");
  // These bytes are no ASCII blank, yet they give the empty-path text and not the missing-file
  // one, so the blank test reaches beyond ASCII.
  EXPECT_EQ(build(with(minimal_json(), {{"additionalConfigPaths", {"\xE3\x80\x80"}}})).error(), "附加配置文件路径不能为空");
}

TEST(DebugArgs, RequiredTextsAndLevelsFailInOrder) {
  // Part and port are both blank, and the part is reported because it is checked first.
  EXPECT_EQ(build(with(minimal_json(), {{"part", " "}, {"port", ""}})).error(), "器件 Part ID不能为空");
  EXPECT_EQ(build(with(minimal_json(), {{"programmer", "\t"}})).error(), "Programmer不能为空");
  EXPECT_EQ(build(with(minimal_json(), {{"port", ""}})).error(), "端口不能为空");
  // The level checks come before any file is tested.
  EXPECT_EQ(build(with(minimal_json(), {{"verbosity", 5}, {"configMode", "custom"}})).error(),
            "详细输出级别必须在 0 到 4 之间");
  EXPECT_EQ(build(with(minimal_json(), {{"quell", 3}})).error(), "静默级别必须在 0 到 2 之间");
  // Negative zero compares equal to zero, so it is refused like 0. The three fields share one
  // error text.
  for (const Json& bad : {Json{{"baudRate", 0}}, Json{{"bitClock", 0}}, Json{{"bitClock", -0.0}}, Json{{"bitClock", -1}},
                          Json{{"ispClockDelay", 0}}}) {
    EXPECT_EQ(build(with(minimal_json(), bad)).error(), "连接与时序参数必须大于 0") << bad.dump();
  }
}

TEST(DebugArgs, TimingFlagsAndRepeatedLevels) {
  auto preview = build(with(minimal_json(), Json::parse(R"({"port":"  usb","baudRate":115200,"bitClock":0.25,
      "ispClockDelay":3,"reconnect":true,"keepTrailingFf":true,"noErase":true,"force":true,"erase":true,
      "osccal":true,"testMemory":true,"noVerify":true,"verbosity":4,"quell":2,"logFile":" "})")));
  ASSERT_TRUE(preview) << preview.error();
  // Skipping 6 arguments starts the comparison at -P. The port keeps its leading blanks, unlike
  // the part, and the blank log file adds no -l.
  const Args tail(preview->args.begin() + 6, preview->args.end());
  EXPECT_EQ(tail, (Args{"-P", "  usb", "-b", "115200", "-B", "0.25", "-i", "3", "-r", "-A", "-D", "-F", "-e", "-O",
                        "-n", "-V", "-v", "-v", "-v", "-v", "-q", "-q"}));
  // A whole number is written without a decimal part, as 1 and not 1.0.
  EXPECT_EQ(build(with(minimal_json(), {{"bitClock", 1}}))->args.back(), "1");
  auto logged = build(with(minimal_json(), {{"logFile", "/tmp/log file.txt"}}));
  EXPECT_EQ(logged->args.back(), "/tmp/log file.txt");
  // Quotes appear only in the display line. The argument itself stays bare, as the check before
  // this one shows.
  EXPECT_EQ(logged->command_line, "avrdude -C avrdude.conf -p atmega328pb -c stk500v2 -P COM3 -l \"/tmp/log file.txt\"");
}

TEST_F(DebugFiles, MemoryOperationsTheirChecksWarningsAndRisk) {
  // Builds the JSON of one memory operation, whose four fields the builder joins with colons into
  // the value of -U.
  auto op = [](const char* memory, const char* operation, std::string value, const char* format) {
    return Json{{"type", "memory"}, {"memory", memory}, {"operation", operation}, {"value", value}, {"format", format}};
  };
  auto fuse = build(with(minimal_json(), {{"operations", {op("lfuse", "w", "0xE2", "m")}}}));
  ASSERT_TRUE(fuse) << fuse.error();
  EXPECT_EQ(fuse->args.back(), "lfuse:w:0xE2:m");
  // A fuse write raises the general write warning as well as the configuration one, and both risk
  // flags follow.
  EXPECT_EQ(fuse->warnings, (std::vector<std::string>{"命令包含写入操作，中途停止可能造成目标内容不完整。",
                                                       "命令将写入 Fuse、Lock 或 CONFIG。"}));
  EXPECT_TRUE(fuse->risk.writes && fuse->risk.config_write);

  // A dash means the standard stream, so no file has to exist.
  EXPECT_TRUE(build(with(minimal_json(), {{"operations", {op("flash", "w", "-", "i")}}})));
  // For a read the path names the output, so a missing file is accepted.
  EXPECT_TRUE(build(with(minimal_json(), {{"operations", {op("flash", "r", "/nonexistent/out.hex", "i")}}})));
  EXPECT_TRUE(build(with(minimal_json(), {{"operations", {op("flash", "w", file(), "i")}}})));
  // Verifying takes its data from the file just as writing does, so the file must exist.
  EXPECT_EQ(build(with(minimal_json(), {{"operations", {op("flash", "v", "/nonexistent/in.hex", "i")}}})).error(),
            "输入文件不存在：/nonexistent/in.hex");
  EXPECT_EQ(build(with(minimal_json(), {{"operations", {op("flash", "w", directory(), "r")}}})).error(),
            "输入文件不存在：" + directory());
  EXPECT_EQ(build(with(minimal_json(), {{"operations", {op("flash", "W", "-", "i")}}})).error(), "不支持的存储区操作 W");
  // Tries the wrong case, a letter outside the accepted set, two accepted letters joined together,
  // and nothing at all.
  for (const char* format : {"I", "e", "ih", ""}) {
    EXPECT_EQ(build(with(minimal_json(), {{"operations", {op("flash", "r", "-", format)}}})).error(),
              std::string("不支持的存储区格式 ") + format);
  }
  // The colon separates the parts of a -U value, so one inside the name would shift the parts
  // after it.
  EXPECT_EQ(build(with(minimal_json(), {{"operations", {op("a:b", "r", "-", "i")}}})).error(), "存储区名称不能包含冒号");
  EXPECT_EQ(build(with(minimal_json(), {{"operations", {op(" ", "r", "-", "i")}}})).error(), "存储区不能为空");
  EXPECT_EQ(build(with(minimal_json(), {{"operations", {op("flash", "r", "", "i")}}})).error(), "存储区文件或立即数不能为空");

  auto all = build(with(minimal_json(), {{"erase", true}, {"force", true}, {"operations", {op("flash", "w", "-", "i")}}}));
  ASSERT_TRUE(all);
  // The warnings come in a fixed order: erase, write, then force.
  EXPECT_EQ(all->warnings, (std::vector<std::string>{"命令包含整片擦除，目标器件内容将被清除。",
                                                      "命令包含写入操作，中途停止可能造成目标内容不完整。",
                                                      "已启用 -F，将绕过签名或初始检查。"}));
  EXPECT_TRUE(all->risk.erases && all->risk.writes && all->risk.force);
  EXPECT_FALSE(all->risk.config_write);
}

TEST(DebugArgs, ListsInTheirOrderAndRawArgumentsLast) {
  auto preview = build(with(minimal_json(), Json::parse(R"({"exitSpecs":["noreset"],"extendedParams":["vtarg=5"],
      "operations":[{"type":"terminal","command":"dump eeprom"},{"type":"memory","memory":"Config","operation":"r",
      "value":"-","format":"h"}],"extraArgs":["-s","--baudrate"]})")));
  ASSERT_TRUE(preview) << preview.error();
  // Skips the eight arguments of the minimal request. Operations keep the order given, here
  // terminal before memory, and raw arguments follow everything else.
  const Args tail(preview->args.begin() + 8, preview->args.end());
  EXPECT_EQ(tail, (Args{"-E", "noreset", "-x", "vtarg=5", "-T", "dump eeprom", "-U", "Config:r:-:h", "-s", "--baudrate"}));
  EXPECT_TRUE(preview->warnings.empty());  // terminal commands, reads and raw arguments carry no risk
  EXPECT_EQ(build(with(minimal_json(), {{"exitSpecs", {""}}})).error(), "退出规格不能为空");
  EXPECT_EQ(build(with(minimal_json(), {{"extendedParams", {" "}}})).error(), "Programmer 扩展参数不能为空");
  EXPECT_EQ(build(with(minimal_json(), {{"operations", {{{"type", "terminal"}, {"command", ""}}}}})).error(), "终端命令不能为空");
  EXPECT_EQ(build(with(minimal_json(), {{"extraArgs", {""}}})).error(), "原始参数不能为空");
  // One bad raw argument fails the whole build even after a good one, and the text quotes it in
  // full.
  EXPECT_EQ(build(with(minimal_json(), {{"extraArgs", {"-s", "-Uflash:w:x:i"}}})).error(), "参数 -Uflash:w:x:i 已由结构化控件管理");
}

TEST(RawArgumentGuard, RefusesModesAndOwnedOptions) {
  // An empty second text means the argument is accepted. Long names are compared whole, without
  // regard to case or to a value after the equals sign: --BAUD=9600 is refused, but --baudrate
  // passes. Short options are recognised with a value attached, as in -C+x.conf. Blanks are not
  // trimmed, so " -U" passes.
  const std::pair<const char*, const char*> cases[] = {
      {"-U", "参数 -U 已由结构化控件管理"},
      {"--BAUD=9600", "参数 --BAUD=9600 已由结构化控件管理"},
      {"--partition", "参数 --partition 已由结构化控件管理"},
      {"-C+x.conf", "参数 -C+x.conf 已由结构化控件管理"},
      {"-P/dev/ttyACM0", "参数 -P/dev/ttyACM0 已由结构化控件管理"},
      {"--verbose", "参数 --verbose 已由结构化控件管理"},
      {"--noverify-memory=1", "参数 --noverify-memory=1 已由结构化控件管理"},
      {"-N", "原始参数不允许使用 -N"},
      {"--HELP", "原始参数不允许使用 --HELP"},
      {"-?", "原始参数不允许使用 -?"},
      {"-T", "原始参数不允许使用 -T"},
      {"--list-programmer-types", "原始参数不允许使用 --list-programmer-types"},
      {"-s", ""},
      {"-y", ""},
      {"--baudrate", ""},
      {"--force-all", ""},
      {" -U", ""},
      {"-", ""},
  };
  for (const auto& [arg, error] : cases) {
    const Status status = check_raw_avrdude_arg(arg);
    if (*error == '\0') {
      EXPECT_TRUE(status) << arg << ": " << status.error();
    } else {
      EXPECT_EQ(status.error(), error) << arg;
    }
  }
}

}  // namespace
}  // namespace pelk
