import type { ProgrammerDevice } from '@/backend/records'
import { OFFLINE_TASK_CONFIGURATIONS_KEY, readStored, writeStored } from '@/utils/settingsReaders'
import { appPlatform } from './platform'

/**
 * What the store remembers of each recording, since the programmer's package list carries
 * none of it: the options and configuration values, per programmer and item id.
 */
export interface RememberedConfiguration {
  programOptions?: unknown
  configValues?: unknown
  programConfigEnabled?: unknown
}

type DeviceKeyFields = Pick<ProgrammerDevice, 'id' | 'vid' | 'pid' | 'serialNumber'>

/** The key of a programmer's remembered recordings: vid:pid:serial, else its device id. */
export function programmerConfigKey(device: DeviceKeyFields): string {
  const serial = device.serialNumber?.trim() ?? ''
  return serial !== '' ? `${device.vid}:${device.pid}:${serial}` : device.id
}

/** The keys tried in order, including the two brand forms of a long serial number. */
export function programmerConfigKeys(device: DeviceKeyFields): string[] {
  const keys = [programmerConfigKey(device)]
  const match = /^(?:PELK|ZORVIK)-([0-9a-f]{24})$/i.exec(device.serialNumber?.trim() ?? '')
  if (match) {
    const digits = (match[1] ?? '').toUpperCase()
    keys.push(`${device.vid}:${device.pid}:PELK-${digits}`, `${device.vid}:${device.pid}:ZORVIK-${digits}`)
  }
  return keys
}

function rememberedConfigurations(): Record<string, RememberedConfiguration> {
  try {
    const parsed: unknown = JSON.parse(readStored(OFFLINE_TASK_CONFIGURATIONS_KEY, appPlatform.storage()) ?? '{}')
    return typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed) ? (parsed as Record<string, RememberedConfiguration>) : {}
  } catch {
    return {}
  }
}

/** The configuration remembered for an item id on a programmer, under the first key that has one. */
export function rememberedConfiguration(device: DeviceKeyFields, itemId: string): RememberedConfiguration | undefined {
  const remembered = rememberedConfigurations()
  return programmerConfigKeys(device).map((key) => remembered[`${key}:${itemId}`]).find(Boolean)
}

/** Remembers a recording's configuration; a storage that refuses the write is ignored. */
export function rememberConfiguration(device: DeviceKeyFields, itemId: string, configuration: RememberedConfiguration): void {
  const remembered = rememberedConfigurations()
  remembered[`${programmerConfigKey(device)}:${itemId}`] = configuration
  writeStored(OFFLINE_TASK_CONFIGURATIONS_KEY, JSON.stringify(remembered), appPlatform.storage())
}
