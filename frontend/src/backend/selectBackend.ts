import { isDesktopShell } from '@/bridge/shell'
import type { BackendInterface } from './backendInterface'
import { CommandBackend } from './commandBackend'
import { SimulatorBackend } from './simulator/simulatorBackend'

/** The two back ends, one each for the life of the page. */
export const commandBackend: BackendInterface = new CommandBackend()
export const simulatorBackend = new SimulatorBackend()

/**
 * The back end that serves one call: the simulator when it is asked for or when the page
 * runs outside the desktop shell, else the command gateway. Callers ask at every call, so a
 * change of the simulator setting takes effect at the next operation.
 */
export function selectBackend(useSimulator: boolean): BackendInterface {
  return useSimulator || !isDesktopShell ? simulatorBackend : commandBackend
}

export { isDesktopShell }
