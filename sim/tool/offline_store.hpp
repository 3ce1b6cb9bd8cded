#pragma once
// The programmer's offline storage as the simulated firmware keeps it: up to 32 recorded
// packages in the state file (`programmer.extra.offline`), the reports of "-x offline=info",
// "offline=list", "offline=active:<n>" and "offline=rolling:<n>", and the recording run that
// "-x workmode=2" turns a programming command line into.
//
// Firmware rules (our own, matching what the application's parsers expect): the rolling-code
// record is stored with its confirmation byte cleared and its CRC recomputed; a changed rolling
// address needs that byte (`pelk_offline_rolling_address_confirm_required`); an update
// confirmation must match the stored state (`pelk_offline_update_stale`); "keep-count" keeps
// the counts (`pelk_offline_count_range` when the new range is smaller); a full storage refuses
// new items (`pelk_offline_storage_full`).

#include "common/result.hpp"
#include "sim_target.hpp"
#include "tool_run.hpp"

namespace pelk::sim::tool {

/// The offline package commands among the run's "-x" items ("offline=..."), in order.
Status run_offline_commands(RunContext& ctx);

/// The recording of a "-x workmode=2" run: the "-U" write items are stored as one package of
/// the part instead of being written into the chip.
Status record_offline_task(RunContext& ctx, SimTarget& target, const SimPart& part);

}  // namespace pelk::sim::tool
