// Libraries opened on first use: the loader's message for a missing library or function, and
// functions that can be called; libcurl and libarchive are found by their sonames.

#include "updates/linux/shared_library.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "updates/linux/archive_library.hpp"
#include "updates/linux/curl_library.hpp"

namespace pelk {
namespace {

TEST(SharedLibrary, MissingLibraryOrFunctionGivesTheLoadersMessage) {
  auto missing = SharedLibrary::open("libpelk-no-such-library.so.0");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("libpelk-no-such-library.so.0"), std::string::npos) << missing.error();

  auto zlib = SharedLibrary::open("libz.so.1");
  ASSERT_TRUE(zlib.ok()) << zlib.error();
  auto absent = zlib->function<decltype(&::zlibVersion)>("pelk_no_such_function");
  ASSERT_FALSE(absent.ok());
  EXPECT_NE(absent.error().find("pelk_no_such_function"), std::string::npos) << absent.error();

  auto version = zlib->function<decltype(&::zlibVersion)>("zlibVersion");
  ASSERT_TRUE(version.ok()) << version.error();
  EXPECT_STREQ((*version)(), zlibVersion());
}

TEST(SharedLibrary, CurlAndArchiveOpenOnceWithEveryFunction) {
  auto curl = curl_library();
  ASSERT_TRUE(curl.ok()) << curl.error();
  EXPECT_EQ(*curl, *curl_library());
  EXPECT_STREQ((*curl)->easy_strerror(CURLE_OK), "No error");

  auto archive = archive_library();
  ASSERT_TRUE(archive.ok()) << archive.error();
  EXPECT_EQ(*archive, *archive_library());
  ::archive* reader = (*archive)->read_new();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ((*archive)->read_free(reader), ARCHIVE_OK);
}

}  // namespace
}  // namespace pelk
