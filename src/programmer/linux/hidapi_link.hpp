#pragma once
// The programmer's HID interface through hidapi (hidraw backend). hidapi keeps one library
// state per process: it is initialised on first use and left initialised, because shutting
// it down would pull it from under another link that is open at the same time.

#include <memory>
#include <string_view>

#include "programmer/direct_link_hid.hpp"

namespace pelk {

/// The HID interfaces of 16C0:05DF as hidapi lists them, or "初始化 HID 失败：{}".
Result<std::vector<HidDeviceDescription>> list_hid_programmers();

}  // namespace pelk
