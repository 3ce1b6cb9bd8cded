#pragma once
// verify_target: the enabled firmware regions of a request, written to files of the
// operation's temporary directory, compared with the chip region by region in one read-only
// run of the tool. A chip whose flash is read-protected cannot be compared: the protection
// register is read back first and the verify refused with the reason. On a PIC-type chip the
// configuration regions are compared as the one memory "config", from an image laid over the
// chip's own configuration area, so that words the request does not name compare equal.
// Every run of a verify only reads the chip, so the operation stays cancellable throughout.
//
// Threads: the worker runs on a blocking-pool thread (one device operation at a time); the
// planning helpers are pure and may be called from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_index.hpp"
#include "common/bytes.hpp"
#include "common/result.hpp"
#include "core/channel.hpp"
#include "core/operation_manager.hpp"
#include "operations/region_images.hpp"
#include "operations/target_requests.hpp"
#include "programmer/tool_runner.hpp"

namespace pelk {

inline constexpr const char* kVerifyOperation = "verify-target";

/// Which part of the chip is read back before the compare.
enum class VerifyBaseline {
  None,
  LockRegion,  // AVR-type: the lock byte, into "lock-baseline.bin"
  ConfigArea,  // PIC-type: the whole configuration area, into "config-baseline.bin"
};

/// AVR-type chips with a protection register: the lock region when flash is verified.
/// PIC-type chips: the configuration area when a configuration region is verified, or when
/// flash is verified and a register has a protection field. Otherwise none.
VerifyBaseline plan_verify_baseline(const CatalogIndexEntry& entry, const std::vector<PreparedRegion>& prepared);

/// The refusal text when the baseline shows the flash read-protected; only asked when flash is
/// among the regions and the device has protection registers (else none).
std::optional<std::string> verify_protection_refusal(const CatalogIndexEntry& entry,
                                                     const std::vector<PreparedRegion>& prepared, ByteView baseline);

/// The compare's own flags after the power policy: "-F" for a chip-id device whose mismatch
/// the user accepted, then one "-U <id>:v:<file>:i|r" per region in request order. With a
/// written configuration image the first configuration region of a PIC-type chip becomes
/// "-U config:v:<config_hex>:i" and later ones add nothing.
std::vector<std::string> verify_flags(const CatalogIndexEntry& entry, const FirmwareActionRequest& request,
                                      const std::vector<PreparedRegion>& prepared, bool config_image_written,
                                      const std::filesystem::path& config_hex);

/// The compare run: stage "verify", every prepared id as a region, progress 8 to 98, no
/// time-based estimate.
AvrdudeRunSpec verify_run_spec(const std::vector<PreparedRegion>& prepared);

/// The worker of verify_target; answers nothing on a chip that holds the regions.
Status run_verify_target(const FirmwareActionRequest& request, const OperationHandle& handle, const ChannelPtr& sink);

}  // namespace pelk
