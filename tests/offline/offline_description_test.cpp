// The identity rules of an offline task: the item id, the UTF-8 length and the display
// encoding (GBK rows the programmer's font holds), and the stored description decoded back.

#include <gtest/gtest.h>

#include "common/hex.hpp"
#include "offline/offline_description.hpp"

namespace pelk {
namespace {

// The count is in pieces, not bytes: 21 times a three-byte hanzi gives 63 bytes.
std::string repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

struct IdentityCase {
  const char* name;
  std::string item_id;
  std::string item_desc;
  const char* error;  // empty: accepted
};

TEST(OfflineIdentity, ItemIdLengthAndDisplayRulesInOrder) {
  // The description limit is 64 bytes of UTF-8: 21 hanzi take 63 and pass, 22 take 66 and fail.
  // "id before description" breaks both rules and must report the id. Greek, Cyrillic, kana and
  // pinyin letters do have GB2312 codes and are refused all the same, so being encodable is not
  // enough.
  const IdentityCase cases[] = {
      {"leading zeros", "000000000001", "", ""},
      {"eleven digits", "00000000001", "", kOfflineItemIdInvalid},
      {"thirteen digits", "0000000000001", "", kOfflineItemIdInvalid},
      {"letter", "00000000000a", "", kOfflineItemIdInvalid},
      {"blank first", " 00000000001", "", kOfflineItemIdInvalid},
      {"full-width digits", repeat("１", 12), "", kOfflineItemIdInvalid},
      {"id before description", "1", repeat("x", 65), kOfflineItemIdInvalid},
      {"21 hanzi", "123456789012", repeat("测", 21), ""},
      {"22 hanzi fail by UTF-8 length", "123456789012", repeat("测", 22), kOfflineDescriptionTooLong},
      {"64 letters", "123456789012", repeat("a", 64), ""},
      {"65 letters", "123456789012", repeat("a", 65), kOfflineDescriptionTooLong},
      {"tab", "123456789012", "a\tb", kOfflineDescriptionUnsupported},
      {"line feed", "123456789012", "a\nb", kOfflineDescriptionUnsupported},
      {"delete", "123456789012", "a\x7f", kOfflineDescriptionUnsupported},
      {"euro", "123456789012", "€", kOfflineDescriptionUnsupported},
      {"greek", "123456789012", "α", kOfflineDescriptionUnsupported},
      {"cyrillic", "123456789012", "Ж", kOfflineDescriptionUnsupported},
      {"kana", "123456789012", "あ", kOfflineDescriptionUnsupported},
      {"pinyin", "123456789012", "ā", kOfflineDescriptionUnsupported},
      {"emoji", "123456789012", "\xF0\x9F\x98\x80", kOfflineDescriptionUnsupported},
      {"GBK-only hanzi", "123456789012", "丂", kOfflineDescriptionUnsupported},
      {"full-width punctuation", "123456789012", "！（）", ""},
      {"box drawing", "123456789012", "┌─┐", ""},
      {"double box drawing outside row A9", "123456789012", "╔", kOfflineDescriptionUnsupported},
      {"empty", "123456789012", "", ""},
  };
  for (const auto& c : cases) {
    const auto checked = validate_offline_task_identity(c.item_id, c.item_desc);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(checked.ok()) << c.name << ": " << checked.error();
    } else {
      // A case that is wrongly accepted is reported by name here, and its error is not read,
      // because there is none; the loop then goes on with the remaining rows.
      EXPECT_FALSE(checked.ok()) << c.name;
      if (!checked.ok()) {
        EXPECT_EQ(checked.error(), c.error) << c.name;
      }
    }
  }
}

TEST(OfflineDescriptionEncoding, GbkBytesOfTheWhatwgTable) {
  // ASCII stays one byte per character and the others take two, so "AB 1" becomes four bytes. The
  // full-width letter in the table lands in row A3 at its ASCII code plus 0x80: 0x61 becomes e1.
  struct Case {
    std::string text;
    std::string hex;
  };
  // U+00B7 and U+2014 are where glibc's GB2312 table differs from the GBK that WHATWG names.
  const Case cases[] = {{"测试", "b2e2cad4"}, {"AB 1", "41422031"}, {"·", "a1a4"}, {"—", "a1aa"}, {"", ""},
                        {"ａ", "a3e1"},       {"┌─", "a9b0a9a4"}};
  for (const auto& c : cases) {
    const auto bytes = encode_offline_description_gb2312(c.text);
    ASSERT_TRUE(bytes.ok()) << c.text << ": " << bytes.error();
    EXPECT_EQ(hex_lower(*bytes), c.hex) << c.text;
  }
}

TEST(OfflineDescriptionDecoding, ByteOrderMarksAndGbkWithReplacement) {
  struct Case {
    std::string hex;
    std::string text;
  };
  // A byte order mark decides the encoding: EF BB BF for UTF-8, FF FE and FE FF for the two orders
  // of UTF-16, where 4B 6D and 6D 4B both mean U+6D4B. Without a mark the bytes are read as GBK.
  // In 41 B2 the lead byte has no partner and becomes U+FFFD after the A.
  const Case cases[] = {{"b2e2cad4", "测试"},           {"efbbbf e6b58b", "测"}, {"fffe4b6d", "测"},
                        {"feff6d4b", "测"},             {"4142", "AB"},         {"41b2", "A\xEF\xBF\xBD"},
                        {"", ""}};
  for (const auto& c : cases) {
    std::string digits;
    for (const char ch : c.hex) {
      // The space in one of the rows is there for the reader and is not passed to hex_decode.
      if (ch != ' ') digits += ch;
    }
    const auto bytes = hex_decode(digits);
    ASSERT_TRUE(bytes.ok()) << c.hex;
    EXPECT_EQ(decode_offline_item_description(*bytes), c.text) << c.hex;
  }
}

}  // namespace
}  // namespace pelk
