#pragma once
// The image test of a downloaded programmer firmware package.

#include <string_view>

#include "common/result.hpp"

namespace pelk {

/// Loads the firmware image at `path` in `image_format` ("raw-bin", "intel-hex") and checks
/// that it fits the programmer's application window.
Status load_firmware_update_image(std::string_view path, std::string_view image_format);

}  // namespace pelk
