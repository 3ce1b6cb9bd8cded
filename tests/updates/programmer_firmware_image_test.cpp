// Firmware files into image blocks of the programmer's application window: BIN padding and
// size limit, HEX offsets, window, conflicts and gap filling, the package description, and the
// window check of downloaded images.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "common/sha256.hpp"
#include "support/intel_hex_text.hpp"
#include "support/temp_dir.hpp"
#include "updates/programmer_firmware_image.hpp"

namespace pelk {
namespace {

namespace fs = std::filesystem;
using testing_support::intel_hex_record;
using testing_support::intel_hex_text;

// An extended linear address record for the upper 16 address bits.
std::string linear_address_record(std::uint16_t upper) {
  // Adds the record's length 2, its type 4 and the two data bytes; the address bytes are zero. For
  // an upper half of 0 the sum is 6 and the checksum 0x100 - 6 = 0xFA; for 0x0800 the sum is 14
  // and the checksum 0xF2. The outer mask turns 0x100 into 00 when the sum's low byte is zero.
  const unsigned sum = 2 + 4 + (upper >> 8) + (upper & 0xFF);
  char text[32];
  std::snprintf(text, sizeof text, ":02000004%04X%02X\n", upper, (0x100 - (sum & 0xFF)) & 0xFF);
  return text;
}

// The end-of-file record. Tests that join records by hand append it once, at the end.
const std::string kEnd = ":00000001FF\n";

// Steps of 13 wrap at 256, so neighbouring bytes differ and a shifted or swapped byte is noticed:
// seed 1 gives 1, 14, 27, 40.
Bytes pattern(std::size_t size, std::uint8_t seed = 1) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
  return bytes;
}

// Data at an absolute 32-bit address, with its linear address record.
std::string absolute_records(std::uint32_t address, const Bytes& data) {
  // Cuts the end record off the generated text, so that several pieces can be joined into one
  // file; the caller has to add kEnd after the last piece.
  return linear_address_record(static_cast<std::uint16_t>(address >> 16)) +
         intel_hex_text(address & 0xFFFF, data).substr(0, intel_hex_text(address & 0xFFFF, data).size() - kEnd.size());
}

class FirmwareFiles : public testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content) {
    const fs::path path = dir.path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  // Converts bytes to text for the overload above. An empty file is written with an explicit
  // std::string(), which selects that overload directly.
  std::string write(const std::string& name, const Bytes& content) {
    return write(name, std::string(content.begin(), content.end()));
  }

  testing_support::TempDir dir{"pelk-firmware-image-"};
};

TEST_F(FirmwareFiles, BinImagesArePaddedToEvenLengthAndLimitedToTheWindow) {
  struct Case {
    std::size_t file_size;
    std::uint64_t image_size;
    bool loads;
  };
  // 475136 bytes (0x74000) fill the window exactly and 475135 reach that size with one padding
  // byte. 475137 bytes would be 475138 after padding and are refused.
  for (const Case c : {Case{475136, 475136, true}, Case{475135, 475136, true}, Case{475137, 475138, false},
                       Case{1, 2, true}}) {
    SCOPED_TRACE(c.file_size);
    const Bytes content = pattern(c.file_size);
    auto loaded = load_programmer_firmware_file(write("app.bin", content));
    if (!c.loads) {
      ASSERT_FALSE(loaded.ok());
      EXPECT_EQ(loaded.error(), "BIN 固件过大，应用区最多 475136 字节");
      continue;
    }
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    ASSERT_EQ(loaded->blocks.size(), 1U);
    EXPECT_EQ(loaded->blocks[0].address, kFirmwareWindowStart);
    EXPECT_EQ(loaded->package.size, c.image_size);
    // An odd file ends in the padding byte 0xFF, the value of erased flash; an even one keeps its
    // own last byte.
    EXPECT_EQ(loaded->blocks[0].data.back(), c.file_size % 2 ? 0xFF : content.back());
    // The end address is inclusive: the one-byte file is padded to 2 bytes and ends at 0x0800C001.
    EXPECT_EQ(loaded->package.end_address, kFirmwareWindowStart + c.image_size - 1);
    // The digest is the file's, before any padding.
    EXPECT_EQ(loaded->package.sha256, sha256_hex(content));
  }
}

TEST_F(FirmwareFiles, PackageDescribesTheFileInItsFixedOrder) {
  // The mixed-case extension checks that the type is recognised whatever its case while the name
  // is reported as written.
  const std::string path = write("Firmware.Hex", intel_hex_text(0x0000, pattern(32)));
  auto loaded = load_programmer_firmware_file(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  const Json json = programmer_firmware_package_json(loaded->package);
  // Compares the serialized text, so the order of the keys is part of the check. 134266880 is
  // 0x0800C000, where the records at 0 were moved to, and 134266911 is the last of the 32 bytes.
  EXPECT_EQ(json.dump(),
            "{\"updateId\":\"" + fs::canonical(path).string() +
                "\",\"name\":\"Firmware.Hex\",\"format\":\"HEX\",\"size\":32,\"sha256\":\"" +
                loaded->package.sha256 +
                "\",\"startAddress\":134266880,\"endAddress\":134266911,\"blockCount\":1,"
                "\"target\":\"STM32F103VET6\",\"bootloader\":\"STK500v2\",\"transport\":\"winusb\",\"verified\":true,"
                "\"warning\":\"本地固件未经过发布签名验证，请确认文件来源可信。\"}");
}

TEST_F(FirmwareFiles, HexOffsetsWindowAndConflicts) {
  struct Case {
    const char* name;
    std::string hex;
    std::string error;  // empty: loads
    std::uint32_t start = 0;
  };
  // Records without a linear address are moved to the window start when they fit in 16 bits. 32
  // bytes from 0xFFF0 end at 0x1000F, so they are taken as absolute and fall outside. In the
  // conflict case offset 2 holds 3 and then 9, and the error names the moved address, 0x0800C002.
  const std::vector<Case> cases = {
      {"16-bit image at 0 is relative to the window", intel_hex_text(0x0000, pattern(16)), "", kFirmwareWindowStart},
      {"same data after a linear record of 0 is absolute", linear_address_record(0) + intel_hex_text(0x0000, pattern(16)),
       "HEX 地址 0x00000000 超出烧录器应用区 0x0800C000–0x0807FFFF"},
      {"16-bit image running past 0xFFFF is absolute",
       intel_hex_record(0xFFF0, pattern(32)) + kEnd,
       "HEX 地址 0x0000FFF0 超出烧录器应用区 0x0800C000–0x0807FFFF"},
      {"absolute data inside the window", absolute_records(0x0800C100, pattern(8)) + kEnd, "", 0x0800C100},
      {"absolute data past the window", absolute_records(0x08080000, pattern(8)) + kEnd,
       "HEX 地址 0x08080000 超出烧录器应用区 0x0800C000–0x0807FFFF"},
      {"repeated equal bytes are accepted",
       intel_hex_record(0x0000, {1, 2, 3}) + intel_hex_record(0x0001, {2}) + kEnd, "", kFirmwareWindowStart},
      {"a repeated address with another value conflicts",
       intel_hex_record(0x0000, {1, 2, 3}) + intel_hex_record(0x0002, {9}) + kEnd,
       "HEX 地址 0x0800C002 存在冲突数据"},
      {"no data", kEnd, "Intel HEX 中没有有效数据"},
      {"the reader's own errors pass", ":0100000001FF\n" + kEnd, "Intel HEX 校验和错误（记录地址 0x0000）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file is overwritten for each case, so a verdict belongs to the records just
    // written.
    auto loaded = load_programmer_firmware_file(write("image.hex", c.hex));
    if (!c.error.empty()) {
      ASSERT_FALSE(loaded.ok());
      EXPECT_EQ(loaded.error(), c.error);
      continue;
    }
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded->package.start_address, c.start);
  }
}

TEST_F(FirmwareFiles, GapsUpTo1024BytesAreFilledAndLargerOnesStartABlock) {
  const Bytes first = pattern(256, 3);
  // Another seed than the first piece's, so the two pieces cannot be mistaken for each other in
  // the joined block.
  const Bytes second = pattern(20, 90);
  // 0x0800C000..0x0800C0FF, then data from 0x0800C500: a gap of exactly 1024 bytes.
  auto joined = load_programmer_firmware_file(
      write("joined.hex", absolute_records(0x0800C000, first) + absolute_records(0x0800C500, second) + kEnd));
  ASSERT_TRUE(joined.ok()) << joined.error();
  ASSERT_EQ(joined->blocks.size(), 1U);
  Bytes expected = first;
  // The 256 data bytes end at offset 0x100 and the next begin at 0x500, so 0x400 bytes of 0xFF lie
  // between them.
  expected.resize(0x500, 0xFF);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(joined->blocks[0].data, expected);

  auto split = load_programmer_firmware_file(
      write("split.hex", absolute_records(0x0800C000, first) + absolute_records(0x0800C501, second) + kEnd));
  ASSERT_TRUE(split.ok()) << split.error();
  ASSERT_EQ(split->blocks.size(), 2U);
  // One address further the gap is 1025 bytes, and the second block keeps its own start instead of
  // being joined by filler.
  EXPECT_EQ(split->blocks[1], (FirmwareImageBlock{0x0800C501, second}));
  EXPECT_EQ(split->package.block_count, 2U);
  // The size counts the data of the blocks, 276 bytes, and leaves the gap out; the end address
  // below still spans it: 0x0800C501 + 19 = 0x0800C514.
  EXPECT_EQ(split->package.size, 256U + 20U);
  EXPECT_EQ(split->package.end_address, 0x0800C501U + 19);
}

TEST_F(FirmwareFiles, PathAndExtensionChecksComeFirst) {
  // The folder's name has no firmware extension either, so this text shows that the file type is
  // checked before the extension.
  EXPECT_EQ(load_programmer_firmware_file(dir.path().string()).error(), "固件路径不是文件");
  EXPECT_EQ(load_programmer_firmware_file((dir.path() / "missing.bin").string()).error(),
            "无法访问固件文件：No such file or directory (os error 2)");
  // std::filesystem treats ".hex" as a plain name with a leading dot and no extension, so it is
  // refused like "firmware".
  for (const char* name : {"firmware", "firmware.elf", ".hex"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(load_programmer_firmware_file(write(name, pattern(4))).error(), "烧录器固件必须是 .bin 或 .hex 文件");
  }
  EXPECT_EQ(load_programmer_firmware_file(write("empty.BIN", std::string())).error(), "固件文件为空");
}

TEST_F(FirmwareFiles, HostileFilesAreRefusedWithoutBeingRead) {
  // A NUL byte would end the name at "app.bin" and describe that file under this path.
  const std::string app = write("app.bin", pattern(16));
  // The NUL is added as a one-character string because a literal would end at it. The path still
  // ends in .bin, so the extension cannot be the reason for the refusal.
  EXPECT_EQ(load_programmer_firmware_file(app + std::string(1, '\0') + "/../x.bin").error(),
            "无法访问固件文件：Invalid argument (os error 22)");
  // Sparse files far larger than the window: refused by their size, nothing is read.
  const fs::path huge_bin = dir.path() / "huge.bin";
  const fs::path huge_hex = dir.path() / "huge.hex";
  // resize_file needs an existing file, so one byte is written first; the growth then leaves a
  // hole that takes no disk space.
  std::ofstream(huge_bin, std::ios::binary).put('\0');
  std::ofstream(huge_hex, std::ios::binary).put('\0');
  // The 64-bit type is needed, as 6 << 30 does not fit in an int.
  fs::resize_file(huge_bin, std::uintmax_t{6} << 30);
  // One byte above the limit. The 7602176 in the message is 16 times the window's 475136 bytes.
  fs::resize_file(huge_hex, kMaxFirmwareHexFileBytes + 1);
  EXPECT_EQ(load_programmer_firmware_file(huge_bin.string()).error(), "BIN 固件过大，应用区最多 475136 字节");
  EXPECT_EQ(load_programmer_firmware_file(huge_hex.string()).error(), "HEX 固件文件过大，最多 7602176 字节");
  // A FIFO is no file; without a writer it must not hold the caller.
  const fs::path fifo = dir.path() / "pipe.hex";
  // Opening a FIFO for reading normally blocks until a writer appears, so a mistake here would
  // hang the test. The .hex name takes the extension out of the question.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(load_programmer_firmware_file(fifo.string()).error(), "固件路径不是文件");
}

TEST_F(FirmwareFiles, DownloadedImagesAreCheckedByTheirExtentOnly) {
  EXPECT_TRUE(load_firmware_update_image(write("p.bin", pattern(475135)), "raw-bin").ok());
  EXPECT_EQ(load_firmware_update_image(write("zero.bin", std::string()), "raw-bin").error(),
            "固件映像长度超过 0x74000 或为空");
  // The format argument decides, not the file's name or content: "hex" is unknown here, though the
  // file holds valid Intel HEX records.
  EXPECT_EQ(load_firmware_update_image(write("p.hex", intel_hex_text(0, pattern(4))), "hex").error(),
            "固件 imageFormat 不受支持");
  // Conflicting bytes are not examined here; the extent is.
  const std::string conflicting = intel_hex_record(0x0000, {1, 2}) + intel_hex_record(0x0001, {9}) + kEnd;
  EXPECT_TRUE(load_firmware_update_image(write("c.hex", conflicting), "intel-hex").ok());
  EXPECT_EQ(load_firmware_update_image(write("e.hex", kEnd), "intel-hex").error(), "Intel HEX 中没有有效应用数据");
  EXPECT_EQ(load_firmware_update_image(write("o.hex", absolute_records(0x08000000, pattern(4)) + kEnd), "intel-hex")
                .error(),
            "固件地址范围必须位于 0x0800C000..0x0807FFFF");
  EXPECT_EQ(load_firmware_update_image((dir.path() / "none.bin").string(), "raw-bin").error(),
            "读取固件失败：No such file or directory (os error 2)");
}

TEST(FirmwareWindow, RangeCheckInItsOrder) {
  // The arguments are the size and then the start. One byte at 0x0807FFFF is the last that fits;
  // two bytes would end at 0x08080000.
  EXPECT_TRUE(check_firmware_image_range(1, 0x0807FFFF).ok());
  EXPECT_EQ(check_firmware_image_range(2, 0x0807FFFF).error(), "固件地址范围必须位于 0x0800C000..0x0807FFFF");
  // 0xFFFFFFF8 + 0x10 passes the end of the 32-bit address space. Such a range also lies outside
  // the window, so the text shows that overflow is reported first.
  EXPECT_EQ(check_firmware_image_range(0x10, 0xFFFFFFF8).error(), "固件地址溢出");
  EXPECT_EQ(check_firmware_image_range(0, kFirmwareWindowStart).error(), "固件映像长度超过 0x74000 或为空");
  // This range would leave the window too, but the size is checked first and gives the more
  // specific text.
  EXPECT_EQ(check_firmware_image_range(0x74001, kFirmwareWindowStart).error(), "固件映像长度超过 0x74000 或为空");
  EXPECT_TRUE(check_firmware_image_range(0x74000, kFirmwareWindowStart).ok());
  EXPECT_EQ(check_firmware_image_range(1, kFirmwareWindowStart - 1).error(),
            "固件地址范围必须位于 0x0800C000..0x0807FFFF");
}

}  // namespace
}  // namespace pelk
