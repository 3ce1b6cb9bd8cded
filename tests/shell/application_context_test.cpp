/*
 * Checks the fixed facts the application starts with and the rules by which its update address is
 * built. The context is loaded once per test and compared with the build's own version and window
 * values. Versions are parsed into numbers before they are compared. The updater settings are a
 * pure result of the update settings passed in, which for the loaded context are the built-in
 * ones.
 */
#include "shell/application_context.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace pelk {
namespace {

TEST(ApplicationContext, IdentityWindowAndIcon) {
  const ApplicationContext context = load_application_context();
  EXPECT_EQ(context.identifier, "com.kestrune.programmer");
  // The one version source is the CMake project's, which the build hands this test too.
  EXPECT_EQ(context.version, PELK_PROJECT_VERSION);
  EXPECT_EQ(context.version, application_version());
  SemanticVersion project;
  ASSERT_TRUE(parse_semantic_version(PELK_PROJECT_VERSION, project));
  EXPECT_EQ(context.package.version, project);
  EXPECT_EQ(context.main_window.label, "main");
  EXPECT_EQ(context.main_window.width, 1360);
  EXPECT_EQ(context.main_window.height, 840);
  EXPECT_EQ(context.main_window.min_width, 1024);
  EXPECT_EQ(context.main_window.min_height, 680);
  EXPECT_FALSE(context.main_window.decorations);
  EXPECT_EQ(context.default_window_icon.size(), 4096u);
  EXPECT_EQ(context.bundle_icons.size(), 5u);
}

// Compared as numbers, 3 < 25 < 100 in the last place. Compared as text, "1.1.100" would come
// before "1.1.25" and "1.1.3" after it, and a newer release would look old.
TEST(SemanticVersion, ComparesNumerically) {
  SemanticVersion current;
  ASSERT_TRUE(parse_semantic_version("1.1.25", current));
  SemanticVersion older;
  SemanticVersion newer;
  ASSERT_TRUE(parse_semantic_version("1.1.3", older));
  ASSERT_TRUE(parse_semantic_version("1.1.100", newer));
  EXPECT_LT(older, current);
  EXPECT_LT(current, newer);
  SemanticVersion ignored;
  // The parser takes exactly three numeric parts and the whole text: too few, too many, a letter,
  // a leading "v" and a trailing space are each refused.
  for (const char* bad : {"", "1.1", "1.1.25.0", "1.1.x", "v1.1.25", "1.1.25 "}) {
    EXPECT_FALSE(parse_semantic_version(bad, ignored)) << bad;
  }
}

TEST(UpdaterSettings, ComeFromTheUpdateSettingsAndOnlyOverHttps) {
  UpdateSettings update;
  // The slash at the end must not be doubled when the path is joined on, as the expected endpoint
  // shows.
  update.base_url = "https://updates.example.test/";
  update.updater_public_key = "dW50cnVzdGVk";
  auto settings = updater_settings_from(update);
  ASSERT_EQ(settings.endpoints.size(), 1u);
  EXPECT_EQ(settings.endpoints[0], "https://updates.example.test/v1/public/tools/corvane/updater/stable/latest.json");
  EXPECT_EQ(settings.public_key, "dW50cnVzdGVk");
  // Plain http gives an empty list, not an error, so there is no endpoint to ask for updates.
  update.base_url = "http://updates.example.test";
  EXPECT_TRUE(updater_settings_from(update).endpoints.empty());
}

TEST(UpdaterSettings, TheEnvironmentIsNeverRead) {
  // Set before the context is loaded, so that a loader which looked at these variables would pick
  // them up.
  setenv("PELK_UPDATE_BASE_URL", "https://updates.example.test", 1);
  setenv("PELK_UPDATER_PUBLIC_KEY", "dW50cnVzdGVk", 1);
  const ApplicationContext context = load_application_context();
  // Comparing with the built-in settings, and not with fixed values, keeps the test valid whether
  // or not the build was given an update address.
  EXPECT_EQ(context.updater.public_key, built_in_update_settings().updater_public_key);
  EXPECT_EQ(context.updater.endpoints.empty(), built_in_update_settings().base_url.empty());
  // The variables belong to the whole process, so they are removed to keep them from tests that
  // run later.
  unsetenv("PELK_UPDATE_BASE_URL");
  unsetenv("PELK_UPDATER_PUBLIC_KEY");
}

}  // namespace
}  // namespace pelk
