#pragma once

#include <filesystem>

#include "common/result.hpp"

namespace pelk {

/// The application identifier; also the name of its data folder.
inline constexpr const char* kAppIdentifier = "com.kestrune.programmer";

/// The user's application data directory: $XDG_DATA_HOME (default ~/.local/share) joined with
/// the application identifier. Not created here.
Result<std::filesystem::path> default_app_data_dir();

}  // namespace pelk
