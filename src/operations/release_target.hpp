#pragma once
// release_target: lets go of a target that the programmer still holds after a programming run
// with the reset policy "hold" (its supply and reset line), through the programmer's extended
// parameter "release-target". Programming sends the same parameter after a failed held run.
//
// Threads: the worker runs on a blocking-pool thread inside a device operation; it is not
// cancellable and goes to the tool's end.

#include <string_view>

#include "common/result.hpp"

namespace pelk {

/// The programmer's extended parameter that releases a held target.
inline constexpr const char* kReleaseTargetParameter = "release-target";

/// Sends "release-target" to the programmer `device_id`. Fails with the programmer lookup's
/// text when it is gone, or with the tool's translated error; the tool's output is discarded.
Status run_release_target(std::string_view device_id);

}  // namespace pelk
