import type { FirmwareRegion } from '@/backend/records'
import type { CatalogMemoryRegion, CatalogRegister } from './catalog'
import { base64ToBytes, bytesToBase64, crc32Hex } from './codecs'
import { useridLocations } from './taskModel'

/** Values with the ids whose value was taken from the firmware image. */
export interface ValuesFromFirmware {
  values: Record<string, number>
  fromFirmware: Set<string>
}

function decoded(region: FirmwareRegion | undefined): Uint8Array | undefined {
  if (!region?.enabled) return undefined
  try {
    const bytes = base64ToBytes(region.data)
    return bytes.length > 0 ? bytes : undefined
  } catch {
    return undefined
  }
}

const littleEndian = (bytes: ArrayLike<number>, count: number) => {
  let value = 0
  for (let index = Math.min(count, bytes.length) - 1; index >= 0; index -= 1) value = value * 256 + (bytes[index] ?? 0)
  return value
}

const bytesOf = (value: number, count: number) =>
  Uint8Array.from({ length: count }, (_, index) => Math.floor(value / 256 ** index) % 256)

/** Configuration register values given by enabled firmware regions of the same id. */
export function configValuesFromFirmware(
  regions: readonly FirmwareRegion[],
  registers: readonly CatalogRegister[],
  current: Readonly<Record<string, number>>,
): ValuesFromFirmware {
  const values = { ...current }
  const fromFirmware = new Set<string>()
  for (const register of registers) {
    const bytes = decoded(regions.find((region) => region.id === register.id && region.enabled))
    if (!bytes) continue
    values[register.id] = littleEndian(bytes, register.sizeBytes)
    fromFirmware.add(register.id)
  }
  return { values, fromFirmware }
}

/** USERID location values given by the firmware's "userid" region, else the current ones. */
export function useridValuesFromFirmware(
  firmwareRegion: FirmwareRegion | null | undefined,
  catalogRegion: CatalogMemoryRegion | null | undefined,
  current: Readonly<Record<string, number>>,
): ValuesFromFirmware {
  const values: Record<string, number> = {}
  const fromFirmware = new Set<string>()
  const bytes = decoded(firmwareRegion ?? undefined)
  useridLocations(catalogRegion).forEach((location, index) => {
    if (!bytes || !firmwareRegion) {
      values[location.id] = current[location.id] ?? location.defaultValue
      return
    }
    const fallback = bytesOf(location.defaultValue, location.sizeBytes)
    const own = Array.from({ length: location.sizeBytes }, (_, j) =>
      bytes[index * location.sizeBytes + j - firmwareRegion.startAddress] ?? fallback[j] ?? 0)
    values[location.id] = littleEndian(own, location.sizeBytes)
    fromFirmware.add(location.id)
  })
  return { values, fromFirmware }
}

const CONFIG_KINDS = new Set(['config', 'fuse', 'lock'])

function builtRegion(id: string, kind: string, bytes: Uint8Array): FirmwareRegion {
  return {
    id,
    kind,
    sourceId: 'advanced-config',
    sourceName: '高级设置',
    size: bytes.length,
    validLength: bytes.length,
    crc32: crc32Hex(bytes),
    startAddress: 0,
    endAddress: bytes.length - 1,
    data: bytesToBase64(bytes),
    enabled: true,
    dangerous: false,
  }
}

/**
 * The regions a verify, program or offline request carries: the enabled firmware regions
 * (without configuration and USERID unless they are programmed), plus, when configuration is
 * programmed, one region per register and one USERID region built from the values where the
 * firmware gives none.
 */
export function programmingRegions(
  enabledRegions: readonly FirmwareRegion[],
  registers: readonly CatalogRegister[],
  programConfig: boolean,
  canWriteConfig: boolean,
  values: Readonly<Record<string, number>>,
  useridRegion: CatalogMemoryRegion | null | undefined,
): FirmwareRegion[] {
  const registerIds = new Set(registers.map((register) => register.id))
  const hasUserid = useridRegion !== null && useridRegion !== undefined
  const seen = new Set<string>()
  const list: FirmwareRegion[] = []
  for (const region of enabledRegions) {
    if (seen.has(region.id)) continue
    const isConfiguration = registerIds.has(region.id) || CONFIG_KINDS.has(region.kind) || (hasUserid && region.id === 'userid')
    if (!programConfig && isConfiguration) continue
    seen.add(region.id)
    list.push(region)
  }
  if (!programConfig || !canWriteConfig) return list
  for (const register of registers) {
    if (enabledRegions.some((region) => region.id === register.id)) continue
    list.push(builtRegion(register.id, register.kind, bytesOf(values[register.id] ?? register.defaultValue, register.sizeBytes)))
  }
  const locations = useridLocations(useridRegion)
  if (locations.length > 0 && !enabledRegions.some((region) => region.id === 'userid')) {
    const bytes = new Uint8Array(locations.flatMap((location) =>
      [...bytesOf(values[location.id] ?? location.defaultValue, location.sizeBytes)]))
    list.push(builtRegion('userid', 'userid', bytes))
  }
  return list
}
