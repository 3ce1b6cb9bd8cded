/**
 * Readers of settings kept in the web view's local storage. Unreadable values fall back to
 * their defaults; a refused storage counts as empty.
 */

export const STORAGE_KEYS = {
  locale: 'corvane-locale',
  theme: 'corvane-theme',
  fontSize: 'corvane-font-size',
  connectionSettings: 'corvane-connection-settings',
  confirmErase: 'corvane-confirm-erase',
  logLevel: 'corvane-log-level',
  taskMode: 'corvane-task-mode',
  debugFeatureEnabled: 'corvane-debug-feature-enabled',
  avrdudeVerbosity: 'corvane-avrdude-verbosity',
  offlineTaskConfigurations: 'corvane-offline-task-configurations',
  taskFolder: 'corvane-task-folder',
} as const

/** Local-storage key of the per-programmer offline recording configurations. */
export const OFFLINE_TASK_CONFIGURATIONS_KEY = STORAGE_KEYS.offlineTaskConfigurations

/** Shown when a low target supply stops an operation and the programmer does not power it. */
export const EXTERNAL_POWER_REQUIRED = '烧录无法完成，请外部提供供电'

export type KeyValueStore = Pick<Storage, 'getItem' | 'setItem'>

/** The page's local storage, or none where it is refused. */
export function browserStorage(): KeyValueStore | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage
  } catch {
    return undefined
  }
}

export function readStored(key: string, storage: KeyValueStore | undefined = browserStorage()): string | null {
  try {
    return storage?.getItem(key) ?? null
  } catch {
    return null
  }
}

export function writeStored(key: string, value: string, storage: KeyValueStore | undefined = browserStorage()): void {
  try {
    storage?.setItem(key, value)
  } catch {
    // A full or refused storage keeps the setting for this page only.
  }
}

/** The tool verbosity 0-4: the stored text read as a decimal integer, clamped; else 1. */
export function readAvrdudeVerbosity(storage?: KeyValueStore): number {
  const parsed = Number.parseInt(readStored(STORAGE_KEYS.avrdudeVerbosity, storage) ?? '1', 10)
  if (Number.isNaN(parsed)) return 1
  return Math.min(4, Math.max(0, parsed))
}

export function readTaskMode(storage?: KeyValueStore): 'single' | 'multi' {
  return readStored(STORAGE_KEYS.taskMode, storage) === 'single' ? 'single' : 'multi'
}

export type AutoPowerMode = 'off' | 'ask' | 'always'

export function parseAutoPowerMode(value: unknown): AutoPowerMode | undefined {
  return value === 'off' || value === 'ask' || value === 'always' ? value : undefined
}

export function debugFeatureEnabled(storage?: KeyValueStore): boolean {
  return readStored(STORAGE_KEYS.debugFeatureEnabled, storage) === 'true'
}
