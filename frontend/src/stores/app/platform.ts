import type { BackendInterface } from '@/backend/backendInterface'
import { commandBackend, isDesktopShell, selectBackend, simulatorBackend } from '@/backend/selectBackend'
import { invokeCommand, listenShellEvent } from '@/bridge/shell'
import { browserStorage, type KeyValueStore } from '@/utils/settingsReaders'

/**
 * What the application store takes from the page and the shell, in one place so that tests
 * can replace it: the back-end choice, the shell's events and tool verbosity, local storage,
 * the colour-scheme query and the document root.
 */
export interface AppPlatform {
  isDesktopShell: boolean
  backend(useSimulator: boolean): BackendInterface
  /** The command gateway, for the calls that must reach the real back end. */
  commandBackend: BackendInterface
  listen<T>(event: string, handler: (payload: T) => void): Promise<() => void>
  /** The page's simulator telling that its connected programmer went away; answers the unsubscribe. */
  listenSimulatorProgrammerGone(handler: (deviceId: string) => void): () => void
  setToolVerbosity(level: number): Promise<unknown>
  storage(): KeyValueStore | undefined
  darkSchemeQuery(): MediaQueryList | undefined
  root(): HTMLElement | undefined
}

export const appPlatform: AppPlatform = {
  isDesktopShell,
  backend: selectBackend,
  commandBackend,
  listen: listenShellEvent,
  listenSimulatorProgrammerGone: (handler) => simulatorBackend.onProgrammerGone(handler),
  setToolVerbosity: (level) => invokeCommand('set_avrdude_verbosity', { level }),
  storage: browserStorage,
  darkSchemeQuery: () =>
    typeof window !== 'undefined' && typeof window.matchMedia === 'function'
      ? window.matchMedia('(prefers-color-scheme: dark)')
      : undefined,
  root: () => (typeof document === 'undefined' ? undefined : document.documentElement),
}
