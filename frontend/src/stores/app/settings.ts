import {
  parseAutoPowerMode,
  readAvrdudeVerbosity,
  readStored,
  readTaskMode,
  STORAGE_KEYS,
  type AutoPowerMode,
  type KeyValueStore,
} from '@/utils/settingsReaders'

/**
 * The user's settings as the store holds them, how each is read back from local storage and
 * how the stored connection settings are repaired.
 */

export type DefaultTransport = 'auto' | 'serial' | 'hid' | 'winusb'
export type LogLevel = 'error' | 'info' | 'debug' | string
export type ThemeSetting = 'system' | 'light' | 'dark' | string
export type FontSizeSetting = 'small' | 'standard' | 'large'

/** The ten fields stored together under "corvane-connection-settings", in their stored order. */
export interface ConnectionSettings {
  defaultTransport: DefaultTransport
  enabledSerial: boolean
  enabledHid: boolean
  enabledWinusb: boolean
  autoScan: boolean
  autoConnect: boolean
  autoIdentify: boolean
  autoPowerMode: AutoPowerMode
  autoPowerOnLowVoltage: boolean
  baudRate: number
}

export const CONNECTION_FIELDS = [
  'defaultTransport', 'enabledSerial', 'enabledHid', 'enabledWinusb', 'autoScan',
  'autoConnect', 'autoIdentify', 'autoPowerMode', 'autoPowerOnLowVoltage', 'baudRate',
] as const satisfies readonly (keyof ConnectionSettings)[]

export interface Settings extends ConnectionSettings {
  taskMode: 'multi' | 'single'
  debugFeatureEnabled: boolean
  confirmErase: boolean
  logLevel: LogLevel
  avrdudeVerbosity: number
  /** Not stored: on outside the desktop shell, off inside it at every start. */
  simulator: boolean
}

export interface Appearance {
  theme: ThemeSetting
  locale: string
  fontSize: FontSizeSetting
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value)

function parseObject(text: string | null): Record<string, unknown> {
  if (text === null) return {}
  try {
    const parsed: unknown = JSON.parse(text)
    return isRecord(parsed) ? parsed : {}
  } catch {
    return {}
  }
}

/** Enables the default's transport when none is enabled, then drops a default that is disabled. */
export function repairTransports(settings: ConnectionSettings): ConnectionSettings {
  const repaired = { ...settings }
  if (!repaired.enabledSerial && !repaired.enabledHid && !repaired.enabledWinusb) {
    if (repaired.defaultTransport === 'serial') repaired.enabledSerial = true
    else if (repaired.defaultTransport === 'hid') repaired.enabledHid = true
    else repaired.enabledWinusb = true
  }
  if (!transportEnabled(repaired, repaired.defaultTransport)) repaired.defaultTransport = 'auto'
  return repaired
}

/** Whether a transport is enabled; "auto" always is. */
export function transportEnabled(settings: ConnectionSettings, transport: string): boolean {
  if (transport === 'serial') return settings.enabledSerial
  if (transport === 'hid') return settings.enabledHid
  if (transport === 'winusb') return settings.enabledWinusb
  return true
}

/** The connection settings of a stored text (missing or unreadable: the defaults), repaired. */
export function readConnectionSettings(text: string | null): ConnectionSettings {
  const stored = parseObject(text)
  const transport = stored.defaultTransport
  const autoConnect = stored.autoConnect !== false
  const legacyPower = stored.autoPowerOnLowVoltage
  const autoPowerMode = parseAutoPowerMode(stored.autoPowerMode)
    ?? (typeof legacyPower === 'boolean' ? (legacyPower ? 'ask' : 'off') : 'ask')
  return repairTransports({
    defaultTransport: transport === 'serial' || transport === 'hid' || transport === 'winusb' ? transport : 'auto',
    enabledSerial: stored.enabledSerial === true,
    enabledHid: stored.enabledHid === true,
    enabledWinusb: stored.enabledWinusb !== false,
    autoScan: autoConnect || stored.autoScan !== false,
    autoConnect,
    autoIdentify: stored.autoIdentify === true,
    autoPowerMode,
    autoPowerOnLowVoltage: autoPowerMode !== 'off',
    baudRate: typeof stored.baudRate === 'number' ? stored.baudRate : 115200,
  })
}

/** The stored text of the connection settings: exactly the ten fields, in order. */
export function connectionSettingsText(settings: ConnectionSettings): string {
  const record: Record<string, unknown> = {}
  for (const field of CONNECTION_FIELDS) record[field] = settings[field]
  return JSON.stringify(record)
}

export function defaultSettings(desktopShell: boolean): Settings {
  return {
    taskMode: 'multi',
    debugFeatureEnabled: false,
    confirmErase: true,
    ...readConnectionSettings(null),
    logLevel: 'info',
    avrdudeVerbosity: 1,
    simulator: !desktopShell,
  }
}

export function readSettings(storage: KeyValueStore | undefined, desktopShell: boolean): Settings {
  return {
    taskMode: readTaskMode(storage),
    debugFeatureEnabled: readStored(STORAGE_KEYS.debugFeatureEnabled, storage) === 'true',
    confirmErase: readStored(STORAGE_KEYS.confirmErase, storage) !== 'false',
    ...readConnectionSettings(readStored(STORAGE_KEYS.connectionSettings, storage)),
    logLevel: readStored(STORAGE_KEYS.logLevel, storage) ?? 'info',
    avrdudeVerbosity: readAvrdudeVerbosity(storage),
    simulator: !desktopShell,
  }
}

export function readFontSize(stored: string | null): FontSizeSetting {
  if (stored === 'small' || stored === 'large') return stored
  return stored === 'extra-large' ? 'large' : 'standard'
}

export function readAppearance(storage: KeyValueStore | undefined): Appearance {
  return {
    theme: readStored(STORAGE_KEYS.theme, storage) ?? 'system',
    locale: readStored(STORAGE_KEYS.locale, storage) ?? 'zh',
    fontSize: readFontSize(readStored(STORAGE_KEYS.fontSize, storage)),
  }
}

export function defaultAppearance(): Appearance {
  return { theme: 'system', locale: 'zh', fontSize: 'standard' }
}
