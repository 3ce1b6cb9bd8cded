#pragma once
// Bounds of every member of a stored task or offline project, from what a real one holds: the
// firmware images by the largest memory of any catalog device, the configuration by the
// registers and USERID locations the catalog names, the firmware files so that a task with two
// of them fits one store, names and free texts as every other store bounds them. A member the front end
// carries beyond these keeps the bound of free texts on each of its texts; the store's total
// size limit bounds the rest. A store that holds only real tasks never meets a bound; one
// request cannot make the store so large that every later load is slow.
//
// Threads: pure functions; the limits are made from the process catalog index once.

#include <cstddef>
#include <string_view>

#include "common/json_value.hpp"
#include "common/result.hpp"

namespace pelk {

/// The limits that depend on the catalog.
struct TaskLimits {
  /// Characters of the Base64 text of the largest memory region of any device.
  std::size_t image_chars = 0;
  /// Region images of one package: the distinct ids of the memory regions and configuration
  /// registers of all devices (a task whose chip changed may keep the earlier chip's).
  std::size_t region_count = 0;
  /// Members of `configValues`: the distinct ids of the configuration registers and USERID
  /// locations of all devices.
  std::size_t config_value_count = 0;
  /// Characters of `rawConfig`: each register of one device as at most 16 hexadecimal digits,
  /// one blank between them.
  std::size_t raw_config_chars = 0;
};

/// The limits of the embedded catalog.
const TaskLimits& task_limits();

/// Firmware files of one package (the front end keeps the last two chosen).
inline constexpr std::size_t kMaxTaskSources = 2;
/// Characters of one firmware file's Base64 text (a file of 4.5 MiB, six times the Intel HEX
/// text of the largest memory): a task with two such files and the full images of the largest
/// chip still fits one store and one task file (16 MiB each).
inline constexpr std::size_t kMaxTaskSourceChars = 6u * 1024u * 1024u;

/// The first member of `entry` beyond its bound, named by its path from the entry
/// ("firmwarePackage.sources[0].data"), refused as "{label}{path} 过长，最多 {n} 个字符"
/// (a text), "{label}{path} 过多，最多 {n} 项" (members or items) or
/// "{label}{path} 的成员名过长，最多 {n} 个字符" (a member name); `label` ends in a blank
/// ("任务 "). A member of another JSON type than the one a task gives it is not judged here.
Status check_task_bounds(const Json& entry, std::string_view label, const TaskLimits& limits = task_limits());

}  // namespace pelk
