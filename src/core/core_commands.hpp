#pragma once

#include "core/router.hpp"

namespace pelk {

/// The platform's answer to `transport_status`.
inline constexpr const char* kTransportStatus = "real-linux";

/// cancel_operation, cancel_update, transport_status, verify_update_artifact,
/// set_avrdude_verbosity.
Status register_core_commands(Router& router);

}  // namespace pelk
