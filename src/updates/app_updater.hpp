#pragma once
// The application's own updater, as the self-update uses it: obtained for the running
// application, asked whether its endpoint offers a version, and told to install an offered
// update from package bytes (which replaces the installed application and starts the new one).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace pelk {

struct OfferedUpdate {
  std::string version;
  std::string url;
  std::string signature;  // Base64 of the package's minisign signature file
};

class AppUpdater {
 public:
  virtual ~AppUpdater() = default;
  /// What the endpoint offers over the running version; none when nothing newer is published.
  virtual Result<std::optional<OfferedUpdate>> check() = 0;
  /// Installs the offered update from `package`; may end the process (a relaunch).
  virtual Status install(const OfferedUpdate& update, ByteView package) = 0;
};

using AppUpdaterFactory = std::function<Result<std::unique_ptr<AppUpdater>>()>;

}  // namespace pelk
