// The desktop application's start-up failures end the process with exit code 101 and a line
// on standard error that says why, before any window is shown.

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

TEST(StartUp, NoDisplayEndsWithCode101) {
  const pelk::testing_support::TempDir temp("pelk-start-");
  const std::string err = (temp.path() / "err.txt").string();
  // In the sanitizer build the leak check stays off for the child: GTK keeps its own
  // allocations until the process ends, as the desktop suites that skip that build show.
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u GDK_BACKEND ASAN_OPTIONS=detect_leaks=0 XDG_DATA_HOME=" +
                              (temp.path() / "data").string() + " XDG_RUNTIME_DIR=" + temp.path().string() + " " +
                              PELK_BUILD_DIR + "/pelk-programmer < /dev/null > /dev/null 2> " + err;
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  std::ifstream in(err);
  const std::string message((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(message.find("error while running Pelk Programmer: cannot open the display"), std::string::npos)
      << message;
}

}  // namespace
