/*
 * Checks which downloaded firmware images are accepted for the programmer's application window, by
 * size for raw binaries and by address for Intel HEX. The helper rewrites one file in a temporary
 * folder, loads it and reduces the result to "ok" or the error text.
 */
#include "updates/firmware_update_image.hpp"

#include <gtest/gtest.h>

#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace pelk {
namespace {

using testing_support::TempDir;
using testing_support::write_text;

std::string check(const TempDir& dir, const std::string& content, const char* format) {
  const auto path = dir.path() / "image";
  write_text(path, content);
  auto loaded = load_firmware_update_image(path.string(), format);
  return loaded ? "ok" : loaded.error();
}

TEST(FirmwareUpdateImage, WindowOfTheProgrammersApplication) {
  TempDir dir("pelk-fw-image-");
  // The limit is inclusive: 475136 is 0x74000, so that size and one byte less pass, while one byte
  // more is refused.
  EXPECT_EQ(check(dir, std::string(475135, '\x11'), "raw-bin"), "ok");
  EXPECT_EQ(check(dir, std::string(475136, '\x11'), "raw-bin"), "ok");
  EXPECT_EQ(check(dir, std::string(475137, '\x11'), "raw-bin"), "固件映像长度超过 0x74000 或为空");
  EXPECT_EQ(check(dir, "", "raw-bin"), "固件映像长度超过 0x74000 或为空");
  EXPECT_EQ(check(dir, "x", "hex"), "固件 imageFormat 不受支持");
  // 16-bit data from 0 lies at the window start; after a linear address record of 0 it is absolute.
  EXPECT_EQ(check(dir, ":0400000001020304F2\n:00000001FF\n", "intel-hex"), "ok");
  EXPECT_EQ(check(dir, ":020000040000FA\n:0400000001020304F2\n:00000001FF\n", "intel-hex"),
            "固件地址范围必须位于 0x0800C000..0x0807FFFF");
  EXPECT_EQ(check(dir, ":00000001FF\n", "intel-hex"), "Intel HEX 中没有有效应用数据");
  auto missing = load_firmware_update_image((dir.path() / "missing").string(), "raw-bin");
  ASSERT_FALSE(missing);
  // Compares the prefix alone, since the system's error text follows it.
  EXPECT_EQ(missing.error().rfind("读取固件失败：", 0), 0u);
}

}  // namespace
}  // namespace pelk
