import type { RollingCodeProfile } from '@/backend/records'
import { translateLiteral } from '@/i18n'
import type { CatalogMemoryRegion } from '../catalog'
import type { ChipView } from '../chips'
import { rollingPayloadLength } from './encoding'

/** Where a payload lands: the bytes stored, their region and the offset inside its image. */
export interface RollingPlacement {
  storage: Uint8Array
  region: CatalogMemoryRegion
  byteOffset: number
  locationCount: number
  addressUnit: string
}

type PlacementProfile = Pick<RollingCodeProfile, 'memory' | 'startAddress' | 'picFlashMode' | 'encoding'>

/** A PelkB device whose catalog says program memory can be read back by the firmware. */
export function supportsRawFlashRolling(chip: ChipView): boolean {
  return chip.platform === 'pic' && chip.programming.supportsProgramMemoryRead === true
}

function writableRegion(chip: ChipView, memory: string): CatalogMemoryRegion | undefined {
  return chip.memoryRegions.find((region) => region.id === memory && region.writable)
}

const osccalWords = (chip: ChipView) => chip.programming.osccalWordAddresses ?? []
const isPicWordMemory = (chip: ChipView, memory: string) =>
  chip.platform === 'pic' && (memory === 'flash' || memory === 'userid')

/** The highest start address at which the profile's payload still fits its region. */
export function lastRollingStartAddress(chip: ChipView, profile: PlacementProfile): number {
  const region = writableRegion(chip, profile.memory)
  if (!region) return -1
  const length = rollingPayloadLength(profile)
  if (!Number.isInteger(length) || length < 1 || length > region.locationCount) return region.startAddress - 1
  let end = region.startAddress + region.locationCount
  if (chip.platform === 'pic' && profile.memory === 'flash') {
    // The factory oscillator calibration word sits at the top of flash and is never covered.
    const calibration = new Set(osccalWords(chip))
    while (end > region.startAddress && calibration.has(end - 1)) end -= 1
  }
  return end - length
}

function picWords(chip: ChipView, region: CatalogMemoryRegion, profile: PlacementProfile, payload: Uint8Array): Uint8Array {
  const memory = profile.memory
  const mode = profile.picFlashMode
  if (mode !== 'retlw' && mode !== 'raw') throw new Error(translateLiteral('PelkB 滚码访问方式无效'))
  if (memory === 'userid' && mode !== 'raw') throw new Error(translateLiteral('PelkB USERID 仅支持原始数据访问方式'))
  const raw = memory === 'userid' || mode === 'raw'
  if (memory === 'flash' && raw && !supportsRawFlashRolling(chip)) {
    throw new Error(translateLiteral('当前型号尚未支持原始数据 Flash 滚码，请使用 RETLW'))
  }
  const flashBits = chip.memoryRegions.find((candidate) => candidate.id === 'flash')?.implementedBits ?? region.implementedBits
  const base = raw ? 0 : flashBits === 12 ? 0x800 : 0x3400
  const widthMask = memory === 'userid' ? 0xffff : 2 ** region.implementedBits - 1
  const storage = new Uint8Array(payload.length * 2)
  payload.forEach((byte, index) => {
    const word = base | byte
    if (word > widthMask) throw new Error(translateLiteral('RETLW 指令超出器件有效字宽'))
    storage[2 * index] = word & 0xff
    storage[2 * index + 1] = word >> 8
  })
  return storage
}

/** Places a payload at the profile's start address; fails with the reason it cannot. */
export function placeRollingPayload(chip: ChipView, profile: PlacementProfile, payload: Uint8Array): RollingPlacement {
  const memory = profile.memory
  const region = writableRegion(chip, memory)
  if (!region) throw new Error(translateLiteral('当前器件没有可写的 {0} 区域', memory.toUpperCase()))
  const start = profile.startAddress
  if (!Number.isInteger(start) || start < region.startAddress) throw new Error(translateLiteral('滚码起始地址无效'))
  const offset = start - region.startAddress
  const outOfRange = () => new Error(translateLiteral('滚码超出 {0} 地址范围', memory.toUpperCase()))

  if (isPicWordMemory(chip, memory)) {
    const wordSized = region.addressUnit === 'word' && region.bytesPerLocation === 2
    if (!wordSized || (memory === 'flash' && region.implementedBits !== 12 && region.implementedBits !== 14)) {
      throw new Error(translateLiteral('PelkB Flash / USERID 字宽定义无效'))
    }
    if (payload.length > 256 || offset + payload.length > region.locationCount) throw outOfRange()
    if (memory === 'flash' && osccalWords(chip).some((word) => word >= start && word < start + payload.length)) {
      throw new Error(translateLiteral('滚码地址范围覆盖 OSCCAL 出厂校准字，请选择其他地址'))
    }
    const storage = picWords(chip, region, profile, payload)
    return { storage, region, byteOffset: offset * 2, locationCount: payload.length, addressUnit: 'word' }
  }

  if (offset + payload.length > region.locationCount) throw outOfRange()
  return {
    storage: payload,
    region,
    byteOffset: offset * region.bytesPerLocation,
    locationCount: payload.length,
    addressUnit: region.addressUnit,
  }
}
