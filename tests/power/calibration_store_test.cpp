/*
 * Saves, reads and damages voltage calibration files in a private directory per test, then checks
 * the set voltage, the error text or the bytes left on disk. The code under test finds its
 * directory through one process-wide application handle, so SetUp must point that handle at a
 * fresh directory before a test touches the store. Most tests go through save(), which also ties
 * an endpoint to a serial; later lookups give the endpoint alone. Some tests then edit the JSON
 * text by hand to imitate a file changed from outside.
 */
#include "power/calibration_store.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/manual_clock.hpp"
#include "power/voltage_samples.hpp"
#include "programmer/discovery_serials.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;

/// The application handle of this test process: its data directory is switched per test.
class TestApp final : public AppHandle {
 public:
  void emit(const std::string&, const Json&) override {}
  Result<fs::path> app_data_dir() const override {
    std::lock_guard lock(mutex_);
    return dir_;
  }
  void set_dir(fs::path dir) {
    std::lock_guard lock(mutex_);
    dir_ = std::move(dir);
  }

 private:
  // Guards dir_, and is mutable because the const getter locks it too; the getter returns a copy
  // made under the lock.
  mutable std::mutex mutex_;
  fs::path dir_;
};

// The static local registers the handle once, on first use. Later calls return the same object, so
// a test changes the directory inside it rather than registering a new handle.
std::shared_ptr<TestApp> test_app() {
  static auto app = [] {
    auto handle = std::make_shared<TestApp>();
    set_app_handle(handle);
    return handle;
  }();
  return app;
}

using test::samples_of;

// Leaves the fit at its initial value: a test that later sees a fit matching f relies on it having
// been worked out from the samples.
VoltageCalibration calibration_for(const std::string& serial, const std::function<double(double)>& f) {
  VoltageCalibration c;
  c.serial_number = serial;
  c.samples = samples_of(f);
  c.created_at = 1700000000000;
  return c;
}

ProgrammerDevice programmer(const std::string& endpoint, const std::string& serial) {
  ProgrammerDevice device;
  device.id = "id-" + endpoint;
  device.endpoint = endpoint;
  device.serial_number = serial;
  return device;
}

// The digits after the prefix are what the cross-brand test repeats in upper case, so the two
// constants must change together.
const std::string kSerial = "pelk-0123456789abcdef01234567";

class CalibrationStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps parallel runs apart. The removal below clears leftovers of
    // an earlier process that had the same id.
    dir_ = fs::temp_directory_path() / ("pelk-calibration-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    test_app()->set_dir(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path store() const { return dir_ / "voltage-calibration.json"; }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next call reads it.
  void write_store(const std::string& text) const { std::ofstream(store(), std::ios::binary) << text; }
  std::string read_store() const {
    std::ifstream in(store(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  /// Saves a calibration for the serial through the save path and records the endpoint.
  void save(const std::string& endpoint, const std::string& serial, const std::function<double(double)>& f) {
    auto saved = run_save_voltage_calibration(*test_app(), programmer(endpoint, serial), calibration_for(serial, f));
    // A failed ASSERT leaves this helper only; the calling test carries on with the failure
    // recorded.
    ASSERT_TRUE(saved.ok()) << saved.error();
  }

  fs::path dir_;
};

TEST_F(CalibrationStoreTest, WithoutStoredFitTheDefaultCompensationApplies) {
  remember_programmer_serial(programmer("ep-default", kSerial));
  EXPECT_EQ(*stored_calibration_set_voltage("ep-default", 5.0F), 5.7F);
  EXPECT_EQ(*stored_calibration_set_voltage("ep-never-seen", 5.0F), 5.7F);
  EXPECT_EQ(stored_calibration_set_voltage("ep-default", 6.01F).error(), "目标电压必须在 1.8-6.0 V 范围内");
  EXPECT_FALSE(fs::exists(store()));
}

TEST_F(CalibrationStoreTest, StoredSamplesAreInvertedWithinTheFittedRange) {
  // Settings up to 6.0 V measure up to 5.3 V, so a wanted 5.0 V inverts to 5.0 + 0.7 = 5.7 V.
  save("ep-linear", kSerial, [](double s) { return s - 0.7; });
  EXPECT_EQ(*stored_calibration_set_voltage("ep-linear", 5.0F), 5.7F);
  // A hair above the 5.3 V end, as float rounding can produce: it must be accepted and give about
  // 6.0 V, while 5.31 below is refused.
  auto edge = stored_calibration_set_voltage("ep-linear", 5.3000005F);
  ASSERT_TRUE(edge.ok()) << edge.error();
  EXPECT_NEAR(*edge, 6.0F, 1e-5);
  EXPECT_EQ(stored_calibration_set_voltage("ep-linear", 5.31F).error(),
            "目标电压超出拟合实测范围 2.30-5.30 V，请恢复默认补偿或重新采样");
}

TEST_F(CalibrationStoreTest, StoredSamplesThatNoLongerFitFailInsteadOfFallingBack) {
  save("ep-bad", kSerial, [](double s) { return s + 0.7; });
  std::string text = read_store();
  const auto at = text.find("\"setVoltage\": 6.0");
  ASSERT_NE(at, std::string::npos);
  // 17 is the length of the replaced text, and the new text is equally long. The file stays valid
  // JSON, so the failure comes from the samples and not from parsing.
  text.replace(at, 17, "\"setVoltage\": 7.0");
  write_store(text);
  // A fallback would have answered 5.7 V here and hidden that the stored calibration is unusable.
  EXPECT_EQ(stored_calibration_set_voltage("ep-bad", 5.0F).error(), "电压采样缺失或反馈不稳定，请检查连接和负载");
}

TEST_F(CalibrationStoreTest, SaveNullRemovesTheEntryAndTheDefaultReturns) {
  save("ep-remove", kSerial, [](double s) { return s - 0.5; });
  // With this fit 5.0 V needs 5.5 V, which proves the entry was in use before it is removed.
  EXPECT_NE(*stored_calibration_set_voltage("ep-remove", 5.0F), 5.7F);
  auto removed = run_save_voltage_calibration(*test_app(), programmer("ep-remove", kSerial), std::nullopt);
  ASSERT_TRUE(removed.ok()) << removed.error();
  // The outer result is success; the optional inside it is empty because nothing is stored any
  // more.
  EXPECT_FALSE(*removed);
  EXPECT_EQ(*stored_calibration_set_voltage("ep-remove", 5.0F), 5.7F);
}

// The two serials differ in prefix and letter case but share their digits, and count as one
// programmer. The second save must replace the first entry and take the spelling the programmer
// reports.
TEST_F(CalibrationStoreTest, SaveMatchesTheProgrammerIdentityAcrossBrands) {
  const std::string other_brand = "zorvik-0123456789ABCDEF01234567";
  save("ep-brand", other_brand, [](double s) { return s - 0.5; });  // stored under the zorvik form
  auto saved = run_save_voltage_calibration(*test_app(), programmer("ep-brand", kSerial),
                                            calibration_for(other_brand, [](double s) { return s - 0.6; }));
  ASSERT_TRUE(saved.ok()) << saved.error();
  ASSERT_TRUE(*saved);
  EXPECT_EQ((*saved)->serial_number, kSerial);
  auto file = read_calibration_file(store());
  ASSERT_TRUE(file.ok()) << file.error();
  // Two entries here would mean the one under the other spelling was left behind.
  ASSERT_EQ(file->devices.size(), 1U);
  EXPECT_EQ(file->devices.begin()->first, kSerial);
}

TEST_F(CalibrationStoreTest, SaveRefusesAnotherProgrammersCalibrationAndBlankSerials) {
  save("ep-own", kSerial, [](double s) { return s - 0.5; });
  const std::string before = read_store();
  auto foreign = run_save_voltage_calibration(*test_app(), programmer("ep-own", kSerial),
                                              calibration_for("pelk-ffffffffffffffffffffffff", [](double s) { return s; }));
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error(), "拟合结果属于其他烧录器，请重新采样");
  // Comparing the whole text shows that a refused save does not even rewrite the file.
  EXPECT_EQ(read_store(), before);

  // Spaces and a tab count as no serial. The call is refused even though it asks for a removal,
  // since there is no key to remove.
  auto blank = run_save_voltage_calibration(*test_app(), programmer("ep-own", "  \t"), std::nullopt);
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "烧录器未返回序列号，不能保存电压拟合");
}

TEST_F(CalibrationStoreTest, ReadAnswersTheFitRecomputedFromSamples) {
  save("ep-read", kSerial, [](double s) { return s + 0.7; });
  std::string text = read_store();
  const auto at = text.find("\"linear\": 1.0");
  ASSERT_NE(at, std::string::npos);
  // Samples of s + 0.7 have slope 1, so a stored slope of 9.0 contradicts them; reading must
  // answer 1.0 again.
  text.replace(at, 13, "\"linear\": 9.0");
  write_store(text);
  auto read = run_read_voltage_calibration(*test_app(), programmer("ep-read", kSerial));
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_TRUE(*read);
  EXPECT_NEAR((*read)->fit.linear, 1.0, 1e-12);
  // A serial without an entry is a successful read of an empty optional, not an error.
  EXPECT_FALSE(*run_read_voltage_calibration(*test_app(), programmer("ep-read", "pelk-other")));
}

TEST_F(CalibrationStoreTest, WrittenFileLayout) {
  save("ep-layout", kSerial, [](double s) { return s + 0.7; });
  const std::string text = read_store();
  // 27 characters reach from the opening brace to the serial's prefix, which pins the two-space
  // indentation.
  EXPECT_EQ(text.substr(0, 27), "{\n  \"devices\": {\n    \"pelk-");
  EXPECT_NE(text.find("\"setVoltage\": 6.0,"), std::string::npos);
  EXPECT_NE(text.find("\"degree\": 1,"), std::string::npos);
  EXPECT_NE(text.find("\"createdAt\": 1700000000000"), std::string::npos);
  // The file ends at the closing brace, without a newline.
  EXPECT_EQ(text.back(), '}');
  // No temporary file is left beside the store; the lock file between instances stays.
  std::set<std::string> files;
  for (const auto& item : fs::directory_iterator(dir_)) files.insert(item.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"voltage-calibration.json", "voltage-calibration.json.lock"}));
}

TEST_F(CalibrationStoreTest, LenientAndStrictReading) {
  // An unknown member is skipped, and below an array stands for the struct with its members in
  // order. Neither counts as damage.
  write_store(R"({"devices":{},"extra":1})");
  auto lenient = read_calibration_file(store());
  ASSERT_TRUE(lenient.ok()) << lenient.error();
  EXPECT_TRUE(lenient->devices.empty());

  write_store(R"([{}])");
  EXPECT_TRUE(read_calibration_file(store()).ok());
}

TEST_F(CalibrationStoreTest, DamagedFileIsKeptAsideReportedAndANewSaveWorks) {
  ManualClock clock;
  // The clock value becomes the suffix of the damaged file's name, so the expected message can be
  // written out in full.
  clock.set_unix_millis(1234);
  const struct {
    const char* text;
    const char* reader_error;
  } cases[] = {
      {R"({"devices":{}} x)", "trailing characters at line 1 column 16"},
      {R"({"devices":{},"devices":{}})", "duplicate field `devices` at line 1 column 23"},
      {R"([])", "invalid length 0, expected struct CalibrationFile with 1 element at line 1 column 2"},
      {R"({})", "missing field `devices` at line 1 column 2"},
  };
  for (const auto& c : cases) {
    // Reading moved the previous case's file away, so the store is written anew for this one.
    write_store(c.text);
    auto read = read_calibration_file(store(), clock);
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error(), std::string("电压拟合文件损坏：") + c.reader_error +
                                "，已另存为 voltage-calibration.json.damaged-1234");
    EXPECT_FALSE(fs::exists(store()));
    std::ifstream kept(dir_ / "voltage-calibration.json.damaged-1234");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), c.text);
    // The clock stands still, so the next case would use the same name.
    fs::remove(dir_ / "voltage-calibration.json.damaged-1234");
  }

  // A save over a damaged store succeeds; the damaged file stays beside it.
  write_store("not json");
  save("ep-damaged", kSerial, [](double s) { return s + 0.7; });
  EXPECT_TRUE(read_calibration_file(store()).ok());
  int kept = 0;
  // This save runs without the manual clock, so the suffix is unknown and files are counted by the
  // fixed part of the name.
  for (const auto& item : fs::directory_iterator(dir_)) kept += item.path().filename().string().find(".damaged-") != std::string::npos;
  EXPECT_EQ(kept, 1);
}

// A repeated struct member is damage, whereas a repeated serial in the devices map, tested next,
// is not.
TEST_F(CalibrationStoreTest, DuplicateMemberInsideACalibrationIsDamage) {
  write_store(R"({"devices":{"s":{"serialNumber":"a","serialNumber":"b","samples":[],"fit":[1,0,1,0,0,0,0,0],"createdAt":1}}})");
  auto read = read_calibration_file(store());
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().find("duplicate field `serialNumber`"), std::string::npos);
}

TEST_F(CalibrationStoreTest, RepeatedSerialKeepsTheLaterEntry) {
  // Both calibrations use the array form: serial, samples, fit, creation time. Empty samples pass
  // here because parsing does not judge them.
  write_store(R"({"devices":{"s":["a",[],[1,0,1,0,0,0,0,0],1],"s":["b",[],[1,0,1,0,0,0,0,0],2]}})");
  auto read = read_calibration_file(store());
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->devices.at("s").serial_number, "b");
}

}  // namespace
}  // namespace pelk

namespace pelk {
namespace {

// Two instances of the application saving at the same time once lost each other's entries:
// the store's lock was one of the process. Two processes now save into one store and every
// entry survives.
TEST_F(CalibrationStoreTest, TwoProcessesSavingTogetherLoseNothing) {
  constexpr int kSaves = 60;
  // Runs in a child process, so failure is reported as an exit code; a gtest failure there would
  // not reach the parent.
  const auto save_all = [](char who) {
    for (int i = 0; i < kSaves; ++i) {
      // The letter and number make the serials distinct, so no save may replace another and a
      // missing entry means a lost one.
      const std::string serial = std::string("pelk-") + who + "-" + std::to_string(i);
      auto saved = run_save_voltage_calibration(*test_app(), programmer("ep", serial),
                                                calibration_for(serial, [](double v) { return v * 1.01 + 0.2; }));
      if (!saved) return 1;
    }
    return 0;
  };
  pid_t children[2] = {};
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    ASSERT_GE(children[c], 0);
    // _exit ends the child at once, without TearDown, which would delete the directory while the
    // other process still saves into it.
    if (children[c] == 0) ::_exit(save_all(c == 0 ? 'a' : 'b'));
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WIFEXITED comes first because the exit code has a meaning only if the child was not ended by
    // a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto file = read_calibration_file(store());
  ASSERT_TRUE(file) << file.error();
  // 2 processes times 60 saves give 120 entries.
  EXPECT_EQ(file->devices.size(), 2u * kSaves);
}

}  // namespace
}  // namespace pelk
