#pragma once
// erase_target: one run of the tool with its chip-erase flag. Once the run is being prepared
// it cannot be cancelled.
//
// Threads: the worker runs on a blocking-pool thread.

#include <string>
#include <vector>

#include "catalog/catalog_index.hpp"
#include "common/result.hpp"
#include "core/channel.hpp"
#include "core/operation_manager.hpp"
#include "operations/target_requests.hpp"

namespace pelk {

/// The erase's own flags after the power policy: "-F" (a chip-id device whose mismatch the
/// user accepted), "-e", then the EEPROM preservation items of a PelkB chip with EEPROM.
std::vector<std::string> erase_flags(const CatalogIndexEntry& entry, const TargetActionRequest& request);

/// The worker of erase_target.
Status run_erase_target(const TargetActionRequest& request, const OperationHandle& handle, const ChannelPtr& sink);

}  // namespace pelk
