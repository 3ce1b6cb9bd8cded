#pragma once
// The rolling-code part of a programming run, as the run sees it. A request that carries a
// rolling-code reference gets one value of a profile written into the chip together with the
// firmware; the value is reserved in the rolling-code store before the tool starts and settled
// by the run's outcome after it ends. The store, the planning and the images belong to the
// rolling-code subsystem, which implements this interface; the run only calls it at its three
// points, and not at all for a request without a reference.
//
// Threads: one programming run calls one implementation on its worker thread, in the order
// plan, record_reservation, settle. program_run_outcome is pure.

#include <filesystem>
#include <vector>

#include "catalog/catalog_index.hpp"
#include "common/json_value.hpp"
#include "common/result.hpp"
#include "operations/region_images.hpp"
#include "operations/target_requests.hpp"
#include "programmer/tool_runner.hpp"

namespace pelk {

/// How a programming run ended, as far as the rolling-code value it wrote is concerned.
enum class ProgramRunOutcome {
  Success,       ///< the tool exited with status 0: the value is on the chip
  NotStarted,    ///< the tool never reached the chip: the value can be used again
  Undetermined,  ///< the link broke or the run was cut off: only the user can tell
  ToolFailure,   ///< the tool ran and failed: the value may be on the chip
};

/// The outcome class of the tool run's result (the runner has classified every failure).
ProgramRunOutcome program_run_outcome(const AvrdudeRunResult& run);

/// The rolling-code steps of one programming run.
class ProgramRollingCode {
 public:
  virtual ~ProgramRollingCode() = default;

  /// Before anything is written: plans the next value of the referenced profile for the
  /// request's chip and regions, checks it against the stored state and the user's
  /// confirmation, and lays it into `prepared` (replacing or adding the region of its memory;
  /// the image file goes into `temp_dir`). Nothing is saved yet. Answers the allocation as
  /// the run's result carries it.
  virtual Result<Json> plan(const CatalogIndexEntry& entry, const FirmwareActionRequest& request,
                            std::vector<PreparedRegion>& prepared, const std::filesystem::path& temp_dir) = 0;

  /// Right before the tool starts: saves the planned value as the pending reservation.
  virtual Status record_reservation() = 0;

  /// Right after the tool ends: counts, releases or keeps the reservation by `outcome`.
  virtual Status settle(ProgramRunOutcome outcome) = 0;
};

}  // namespace pelk
