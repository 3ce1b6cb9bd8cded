/*
 * Sorts a finished tool run into the outcome class that decides what becomes of its reserved
 * rolling-code value, going by the runner's error kind alone.
 */
#include "operations/program_rolling_code.hpp"

namespace pelk {

ProgramRunOutcome program_run_outcome(const AvrdudeRunResult& run) {
  if (run.ok()) return ProgramRunOutcome::Success;
  switch (run.error().kind) {
    case AvrdudeRunErrorKind::NotStarted:
      return ProgramRunOutcome::NotStarted;
    case AvrdudeRunErrorKind::Interrupted:
      return ProgramRunOutcome::Undetermined;
    case AvrdudeRunErrorKind::Failed:
      break;
  }
  return ProgramRunOutcome::ToolFailure;
}

}  // namespace pelk
