import type { PowerSettings, RollingCodeProfile } from '@/backend/records'
import type { CatalogMemoryRegion } from './catalog'
import { findChip, requireChip, type ChipView } from './chips'
import { normalizePowerOrder } from './powerOrders'
import { defaultRollingProfile, normalizeRollingProfile } from './rolling'
import { cutToUtf8Bytes } from './taskName'
import type { FirmwarePackage, ProgramCounter, ProgramOptions, ProgramTask, UseridLocation } from './taskTypes'

/** The chip whose defaults a task takes when its own chip is unknown. */
export const DEFAULT_CHIP_ID = 'pelk6f346b'

const MAX_COUNTER_LIMIT = 999_999_999

type Loose = Record<string, unknown>

const isRecord = (value: unknown): value is Loose => typeof value === 'object' && value !== null && !Array.isArray(value)
const finiteNumber = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) ? value : undefined

export function emptyFirmwarePackage(): FirmwarePackage {
  return { sources: [], providers: {}, regions: {}, warnings: [] }
}

export function defaultPowerSettings(targetVoltage: number): PowerSettings {
  return { source: 'external', targetVoltage, icspPowerOrder: 'device-default', resetAfterProgramming: 'release' }
}

export function defaultProgramCounter(): ProgramCounter {
  return { enabled: false, limit: 100, completed: 0 }
}

export function normalizeProgramCounter(counter: unknown): ProgramCounter {
  const source = isRecord(counter) ? counter : {}
  const limit = source.limit
  const completed = source.completed
  return {
    enabled: Boolean(source.enabled),
    limit: Number.isSafeInteger(limit) && (limit as number) >= 1 && (limit as number) <= MAX_COUNTER_LIMIT ? (limit as number) : 100,
    completed: Number.isSafeInteger(completed) && (completed as number) >= 0 ? (completed as number) : 0,
  }
}

/** The USERID locations of a catalog "userid" region (none for a missing or unusable one). */
export function useridLocations(region: CatalogMemoryRegion | null | undefined): UseridLocation[] {
  if (!region || !region.writable || region.locationCount <= 0) return []
  return Array.from({ length: region.locationCount }, (_, index) => ({
    id: `userid${index}`,
    name: `USERID${index}`,
    address: region.startAddress + index,
    sizeBytes: region.bytesPerLocation,
    defaultValue: region.erasedValue,
  }))
}

export const useridRegionOf = (chip: ChipView) => chip.memoryRegions.find((region) => region.id === 'userid')

/** Every configuration register and USERID location of a chip with its default value. */
export function defaultConfigValues(chip: ChipView): Record<string, number> {
  const values: Record<string, number> = {}
  for (const register of chip.configuration.registers) values[register.id] = register.defaultValue
  for (const location of useridLocations(useridRegionOf(chip))) values[location.id] = location.defaultValue
  return values
}

export function protocolLabel(protocol: string): string {
  return protocol === 'ICSP' ? 'ICP' : protocol
}

export function defaultProgramOptions(chip: ChipView): ProgramOptions {
  const voltage = chip.electrical.defaultVoltage
  return {
    eraseBeforeWrite: true,
    verifyAfterWrite: true,
    preserveEeprom: true,
    clockKhz: 250,
    ispClockKhz: 250,
    icspClockKhz: 2000,
    targetVoltage: voltage,
    rawConfig: chip.defaultRawConfig,
    power: defaultPowerSettings(voltage),
  }
}

function normalizeOptions(chip: ChipView, stored: unknown): ProgramOptions {
  const defaults = defaultProgramOptions(chip)
  const own = isRecord(stored) ? stored : {}
  const ownPower = isRecord(own.power) ? own.power : {}
  const voltage = finiteNumber(ownPower.targetVoltage) ?? finiteNumber(own.targetVoltage) ?? defaults.targetVoltage
  // A loaded task always starts on the external supply: only a live choice powers the target.
  const power = normalizePowerOrder(chip, { ...defaults.power, ...ownPower, source: 'external', targetVoltage: voltage })
  return { ...defaults, ...own, targetVoltage: voltage, power }
}

function profileFor(chip: ChipView, candidate: unknown): RollingCodeProfile | undefined {
  if (!isRecord(candidate)) return undefined
  const profile = candidate as RollingCodeProfile
  return findChip(profile.chipId)?.id === chip.id ? profile : undefined
}

function rollingProfileOf(task: Loose, chip: ChipView, stateProfile: RollingCodeProfile | undefined): RollingCodeProfile {
  const id = typeof task.id === 'string' ? task.id : chip.id
  const own = profileFor(chip, task.rollingCodeProfile) ?? profileFor(chip, stateProfile)
  if (!own) return defaultRollingProfile(chip, id)
  return { ...normalizeRollingProfile(own), id, chipId: chip.id }
}

function recordedState(task: Loose): string {
  if (typeof task.lastRecordedState === 'string') return task.lastRecordedState
  return isRecord(task.lastRecordedSummary) ? 'confirmed' : 'never'
}

/**
 * The one form in which the front end holds a task: every field filled with its default,
 * older and foreign documents repaired. Fields it does not set are carried along.
 */
export function normalizeTask(task: Loose, stateProfile?: RollingCodeProfile, now: number = Date.now()): ProgramTask {
  const reference = typeof task.chipId === 'string' ? task.chipId : ''
  const found = findChip(reference)
  const chip = found ?? requireChip(DEFAULT_CHIP_ID)
  const createdAt = finiteNumber(task.createdAt) ?? now
  const { rollingCodeProfileId: _id, rollingCodeRevision: _revision, ...rest } = task
  const firmware = isRecord(task.firmwarePackage) ? { ...emptyFirmwarePackage(), ...task.firmwarePackage } : emptyFirmwarePackage()
  return {
    ...rest,
    id: task.id as string,
    // The programmer keeps at most 64 UTF-8 bytes of a name; the page holds what is kept.
    ...(typeof task.name === 'string' ? { name: cutToUtf8Bytes(task.name) } : {}),
    chipId: found ? found.id : reference.trim() === '' ? DEFAULT_CHIP_ID : reference,
    deviceName: found ? found.name : (task.deviceName as string | undefined),
    protocol: typeof task.protocol === 'string' && task.protocol !== '' ? task.protocol : chip.defaultProtocol,
    firmwarePackage: firmware as FirmwarePackage,
    programOptions: normalizeOptions(chip, task.programOptions),
    programCounter: normalizeProgramCounter(task.programCounter),
    configValues: { ...defaultConfigValues(chip), ...(isRecord(task.configValues) ? (task.configValues as Record<string, number>) : {}) },
    programConfigEnabled: typeof task.programConfigEnabled === 'boolean' ? task.programConfigEnabled : chip.capabilities.writeConfig === true,
    createdAt,
    updatedAt: finiteNumber(task.updatedAt) ?? createdAt,
    lastRecordedState: recordedState(task),
    rollingCodeProfile: rollingProfileOf(task, chip, stateProfile),
  }
}
