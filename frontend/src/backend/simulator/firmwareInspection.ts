import type { FirmwareInspection, FirmwareRegion, FirmwareSource, InspectFirmwareRequest } from '@/backend/records'
import type { CatalogMemoryRegion } from '@/utils/catalog'
import { requireChip, type ChipView } from '@/utils/chips'
import { base64ToBytes, bytesToBase64, crc32Hex } from '@/utils/codecs'
import { erasedFill } from '@/utils/erased'
import { parseIntelHex, type AddressMap } from '@/utils/intelHex'
import { addressText, simulatorError } from './messages'

/**
 * The simulator's firmware inspection: a file becomes region images of the chosen chip.
 * Unlike the back end it does not take ELF files apart.
 */

const ENABLED_KINDS = new Set(['flash', 'eeprom', 'userid'])
const OWN_KIND_IDS = new Set(['flash', 'eeprom', 'userid', 'lock'])
const AVR_FUSES = ['lfuse', 'hfuse', 'efuse'] as const
const AVR_FUSE_ADDRESS = { lfuse: 0x820000, hfuse: 0x820001, efuse: 0x820002 } as const
const AVR_EEPROM_BASE = 0x810000
const AVR_LOCK_ADDRESS = 0x830000
const AVR_SECTIONS = 0x800000

type RegionOverrides = Partial<Pick<FirmwareRegion, 'kind' | 'enabled'>>

function regionOf(id: string, bytes: Uint8Array, startAddress: number, source: FirmwareSource, overrides: RegionOverrides = {}): FirmwareRegion {
  return {
    id,
    kind: OWN_KIND_IDS.has(id) ? id : 'fuse',
    sourceId: source.id,
    sourceName: source.name,
    size: bytes.length,
    validLength: bytes.length,
    crc32: crc32Hex(bytes),
    startAddress,
    endAddress: bytes.length > 0 ? startAddress + bytes.length - 1 : startAddress,
    data: bytesToBase64(bytes),
    enabled: ENABLED_KINDS.has(id),
    dangerous: false,
    ...overrides,
  }
}

const ascending = (image: AddressMap) => [...image.keys()].sort((a, b) => a - b)

/** The bytes from the lowest to the highest address inside [start, end), gaps filled with 0xFF. */
function windowBytes(image: AddressMap, start: number, end: number): { bytes: Uint8Array; lowest: number } | undefined {
  const inside = ascending(image).filter((address) => address >= start && address < end)
  const lowest = inside[0]
  const highest = inside[inside.length - 1]
  if (lowest === undefined || highest === undefined) return undefined
  const bytes = new Uint8Array(highest - lowest + 1).fill(0xff)
  for (const address of inside) bytes[address - lowest] = image.get(address) ?? 0xff
  return { bytes, lowest }
}

const capacityOf = (chip: ChipView, slot: string) => (slot === 'flash' ? chip.flashSize : chip.eepromSize)

function answer(source: FirmwareSource, regions: FirmwareRegion[], warnings: string[] = [], assignmentRequired = false): FirmwareInspection {
  return assignmentRequired ? { source, regions, warnings, assignmentRequired } : { source, regions, warnings }
}

function configurationRegions(chip: ChipView, request: InspectFirmwareRequest, bytes: Uint8Array, source: FirmwareSource): FirmwareRegion[] {
  if (request.format !== 'HEX') throw simulatorError('CONFIG_REQUIRES_HEX')
  const image = parseIntelHex(bytes)
  const values = ascending(image).map((address) => image.get(address) ?? 0)
  if (values.length === 0) throw simulatorError('EMPTY_FIRMWARE_REGION')
  const regions: FirmwareRegion[] = []
  if (chip.platform === 'pic') {
    let next = 0
    for (const register of chip.configuration.registers) {
      const part = values.slice(next, next + register.sizeBytes)
      next += register.sizeBytes
      if (part.length === register.sizeBytes) regions.push(regionOf(register.id, Uint8Array.from(part), 0, source, { kind: 'config' }))
    }
  } else {
    const name = request.name.toLowerCase()
    const named = [...AVR_FUSES, 'lock'].find((id) => name.includes(id))
    const candidates = named ? [named] : [...AVR_FUSES, 'lock']
    candidates.forEach((id, index) => {
      const value = values[index]
      if (value !== undefined) regions.push(regionOf(id, Uint8Array.of(value), 0, source))
    })
  }
  if (regions.length === 0) throw simulatorError('EMPTY_FIRMWARE_REGION')
  return regions
}

/** A PelkB EEPROM image: data bytes at even offsets, each followed by a fill byte 0x00 or 0xFF. */
function picEepromBytes(image: AddressMap, base: number, end: number, region: CatalogMemoryRegion): { bytes: Uint8Array; lowest: number } | undefined {
  const data = new Map<number, number>()
  for (const address of ascending(image)) {
    if (address < base || address >= end) continue
    const offset = address - base
    const value = image.get(address) ?? 0
    if (offset % 2 === 1) {
      if (value !== 0x00 && value !== 0xff) throw simulatorError('PelkB EEPROM HEX 地址 0x{0} 的填充高字节应为 0x00 或 0xFF', addressText(address))
      if (!image.has(address - 1)) throw simulatorError('PelkB EEPROM HEX 地址 0x{0} 缺少数据低字节', addressText(address))
      continue
    }
    data.set(offset / 2, value)
  }
  return filledRange(data, region)
}

/** Bytes from the lowest to the highest offset, gaps filled with the region's erased pattern. */
function filledRange(data: Map<number, number>, region: CatalogMemoryRegion): { bytes: Uint8Array; lowest: number } | undefined {
  const offsets = [...data.keys()].sort((a, b) => a - b)
  const lowest = offsets[0]
  const highest = offsets[offsets.length - 1]
  if (lowest === undefined || highest === undefined) return undefined
  const bytes = erasedFill(region, highest - lowest + 1, lowest)
  for (const offset of offsets) bytes[offset - lowest] = data.get(offset) ?? 0
  return { bytes, lowest }
}

function explicitSlot(chip: ChipView, request: InspectFirmwareRequest, bytes: Uint8Array, source: FirmwareSource): FirmwareRegion[] {
  const slot = request.assignment
  const capacity = capacityOf(chip, slot)
  let placed: { bytes: Uint8Array; lowest: number } | undefined
  if (request.format === 'HEX') {
    const image = parseIntelHex(bytes)
    const addresses = ascending(image)
    const eeprom = chip.memoryRegions.find((region) => region.id === 'eeprom')
    const flashRegion = chip.memoryRegions.find((region) => region.id === 'flash')
    const picBase = eeprom ? eeprom.startAddress * (flashRegion?.bytesPerLocation ?? 2) : 0
    if (chip.platform === 'pic' && slot === 'eeprom' && eeprom && addresses.every((address) => address >= picBase)) {
      const end = picBase + 2 * eeprom.size
      const outside = addresses.find((address) => address >= end)
      if (outside !== undefined) throw simulatorError('EEPROM HEX 地址 0x{0} 超出当前器件容量', addressText(outside))
      placed = picEepromBytes(image, picBase, end, eeprom)
    } else {
      const start = slot === 'eeprom' && addresses.some((address) => address >= AVR_SECTIONS) ? AVR_EEPROM_BASE : 0
      const outside = addresses.find((address) => address < start || address >= start + capacity)
      if (outside !== undefined) throw simulatorError('{0} 地址 0x{1} 超出当前槽位容量', slot.toUpperCase(), addressText(outside))
      const found = windowBytes(image, start, start + capacity)
      placed = found ? { bytes: found.bytes, lowest: found.lowest - start } : undefined
    }
  } else {
    if (bytes.length > capacity) throw simulatorError('{0} 数据 {1} 字节超出当前槽位 {2} 字节容量', slot.toUpperCase(), bytes.length, capacity)
    placed = { bytes, lowest: 0 }
  }
  if (!placed || placed.bytes.length === 0) throw simulatorError('EMPTY_FIRMWARE_REGION')
  return [regionOf(slot, placed.bytes, placed.lowest, source)]
}

interface PicWindow { region: CatalogMemoryRegion; start: number; end: number; eeprom: boolean }

function picWindows(chip: ChipView): PicWindow[] {
  const flash = chip.memoryRegions.find((region) => region.id === 'flash')
  if (!flash) throw simulatorError('PIC_FLASH_REGION_MISSING')
  return chip.memoryRegions
    .filter((region) => region.writable && region.id !== 'chipid' && region.id !== 'signature')
    .map((region) => {
      const eeprom = region.id === 'eeprom'
      const start = eeprom ? region.startAddress * flash.bytesPerLocation
        : region.addressUnit === 'word' ? region.startAddress * region.bytesPerLocation
          : region.startAddress
      return { region, start, end: start + (eeprom ? 2 * region.size : region.size), eeprom }
    })
}

function picImage(chip: ChipView, image: AddressMap, source: FirmwareSource): FirmwareInspection {
  const windows = picWindows(chip)
  const outside = ascending(image).find((address) => !windows.some((w) => address >= w.start && address < w.end))
  if (outside !== undefined) throw simulatorError('固件地址 0x{0} 不属于当前器件的有效存储区', addressText(outside))
  const regions: FirmwareRegion[] = []
  for (const window of windows) {
    let placed: { bytes: Uint8Array; lowest: number } | undefined
    if (window.eeprom) {
      placed = picEepromBytes(image, window.start, window.end, window.region)
    } else {
      const data = new Map<number, number>()
      for (const address of ascending(image)) {
        if (address >= window.start && address < window.end) data.set(address - window.start, image.get(address) ?? 0)
      }
      placed = filledRange(data, window.region)
    }
    if (!placed) continue
    regions.push(regionOf(window.region.id, placed.bytes, placed.lowest, source, {
      kind: window.region.kind, enabled: window.region.writable,
    }))
  }
  if (regions.length === 0) throw simulatorError('EMPTY_FIRMWARE_PACKAGE')
  if (regions.every((region) => region.id === 'flash')) return answer(source, [], [], true)
  return answer(source, regions)
}

function avrImage(chip: ChipView, image: AddressMap, source: FirmwareSource): FirmwareInspection {
  const addresses = ascending(image)
  if (!addresses.some((address) => address >= AVR_SECTIONS)) {
    const beyond = addresses.find((address) => address >= chip.flashSize)
    if (beyond !== undefined) throw simulatorError('FLASH 地址 0x{0} 超出器件容量', addressText(beyond))
    return answer(source, [], [], true)
  }
  const windows = [
    { id: 'flash', start: 0, end: chip.flashSize },
    { id: 'eeprom', start: AVR_EEPROM_BASE, end: AVR_EEPROM_BASE + chip.eepromSize },
    { id: 'lock', start: AVR_LOCK_ADDRESS, end: AVR_LOCK_ADDRESS + 1 },
  ]
  const fuseStart = AVR_FUSE_ADDRESS.lfuse
  const fuseEnd = AVR_FUSE_ADDRESS.efuse + 1
  const outside = addresses.find((address) =>
    !windows.some((w) => address >= w.start && address < w.end) && !(address >= fuseStart && address < fuseEnd))
  if (outside !== undefined) throw simulatorError('固件地址 0x{0} 不属于当前器件的有效存储区', addressText(outside))
  const regions: FirmwareRegion[] = []
  for (const window of windows) {
    const found = windowBytes(image, window.start, window.end)
    if (found) regions.push(regionOf(window.id, found.bytes, found.lowest - window.start, source))
  }
  const fuses = windowBytes(image, fuseStart, fuseEnd)
  if (fuses) {
    for (const id of AVR_FUSES) {
      // Only the fuses between the lowest and the highest fuse address of the file.
      const value = fuses.bytes[AVR_FUSE_ADDRESS[id] - fuses.lowest]
      if (value !== undefined) regions.push(regionOf(id, Uint8Array.of(value), 0, source))
    }
  }
  if (regions.length === 0) throw simulatorError('EMPTY_FIRMWARE_PACKAGE')
  return answer(source, regions)
}

/** The simulated inspection of one firmware file for one chip. */
export function inspectFirmwareFile(request: InspectFirmwareRequest): FirmwareInspection {
  const chip = requireChip(request.chipId)
  const bytes = base64ToBytes(request.data)
  const source: FirmwareSource = {
    id: request.sourceId,
    name: request.name,
    size: bytes.length,
    format: request.format,
    checksum: crc32Hex(bytes),
    modifiedAt: request.modifiedAt,
    data: request.data,
    assignment: request.assignment,
  }
  // Said as it is, before a format reader reports what an empty file lacks (a HEX end record).
  if (bytes.length === 0) throw simulatorError('固件文件为空')
  const assignment = request.assignment
  if (assignment === 'auto' && request.format === 'BIN') return answer(source, [], [], true)
  if (assignment === 'config') return answer(source, configurationRegions(chip, request, bytes, source))
  if (assignment !== 'auto') return answer(source, explicitSlot(chip, request, bytes, source))
  if (request.format === 'ELF') {
    return answer(source, [regionOf('flash', bytes, 0, source)], ['模拟模式仅验证 ELF 的 Flash 映像；桌面端由 AVRDUDE 拆分全部区域。'])
  }
  if (request.format !== 'HEX') throw simulatorError('UNSUPPORTED_FILE')
  const image = parseIntelHex(bytes)
  return chip.platform === 'pic' ? picImage(chip, image, source) : avrImage(chip, image, source)
}
