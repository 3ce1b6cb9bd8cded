import type { TargetReadResult } from '@/backend/records'
import type { CatalogMemoryRegion } from './catalog'
import type { ChipView } from './chips'
import { base64ToBytes } from './codecs'
import { writeIntelHex, type AddressMap } from './intelHex'

/** Where the programming tool expects each AVR region in one image. */
export const avrHexOffsets: Readonly<Record<string, number>> = {
  eeprom: 0x810000,
  lfuse: 0x820000,
  hfuse: 0x820001,
  efuse: 0x820002,
  lock: 0x830000,
}

function fail(code: string): never {
  throw new Error(code)
}

function regionBytes(read: TargetReadResult, id: string, size: number): Uint8Array {
  const snapshot = read.regions[id]
  if (!snapshot) fail(`TARGET_REGION_NOT_READ:${id}`)
  let bytes: Uint8Array
  try {
    bytes = base64ToBytes(snapshot.data)
  } catch {
    fail(`TARGET_REGION_SIZE_MISMATCH:${id}`)
  }
  if (bytes.length !== size) fail(`TARGET_REGION_SIZE_MISMATCH:${id}`)
  return bytes
}

function place(image: AddressMap, bytes: Uint8Array, base: number, stride: number): void {
  bytes.forEach((byte, index) => {
    const address = base + index * stride
    if (address < 0 || address > 0xffffffff) fail('TARGET_ADDRESS_OUT_OF_RANGE')
    const held = image.get(address)
    if (held !== undefined && held !== byte) {
      fail(`TARGET_REGION_ADDRESS_CONFLICT:0x${address.toString(16).toUpperCase()}`)
    }
    image.set(address, byte)
  })
}

function avrBase(region: CatalogMemoryRegion): number | undefined {
  if (region.kind === 'flash') return region.startAddress
  if (region.kind === 'eeprom') return avrHexOffsets.eeprom! + region.startAddress
  return avrHexOffsets[region.id]
}

function placeAvr(image: AddressMap, read: TargetReadResult, chip: ChipView): void {
  for (const region of chip.memoryRegions) {
    if (!region.writable) continue
    const base = avrBase(region)
    if (base === undefined) continue
    place(image, regionBytes(read, region.id, region.size), base, 1)
  }
}

function placePic(image: AddressMap, read: TargetReadResult, chip: ChipView): void {
  const flash = chip.memoryRegions.find((region) => region.id === 'flash')
  if (!flash) fail('TARGET_FLASH_DEFINITION_MISSING')
  const wordBytes = flash.bytesPerLocation
  for (const region of chip.memoryRegions) {
    if (!region.writable || region.kind === 'config') continue
    const isEeprom = region.id === 'eeprom'
    const base = isEeprom ? region.startAddress * wordBytes
      : region.addressUnit === 'word' ? region.startAddress * region.bytesPerLocation
        : region.startAddress
    const stride = isEeprom && region.addressUnit !== 'word' ? wordBytes : 1
    place(image, regionBytes(read, region.id, region.size), base, stride)
  }
  for (const register of chip.configuration.registers) {
    place(image, regionBytes(read, register.id, register.sizeBytes), register.address * wordBytes, 1)
  }
}

/**
 * One Intel HEX file with every writable region of a complete read, laid out the way the
 * programming tool reads an image of the chip's family. Fails with a TARGET_ code.
 */
export function buildUnifiedHex(read: TargetReadResult, chip: ChipView): string {
  if (!read.complete) fail('TARGET_DATA_READ_INCOMPLETE')
  const image: AddressMap = new Map()
  if (chip.platform === 'pic') placePic(image, read, chip)
  else placeAvr(image, read, chip)
  if (image.size === 0) fail('TARGET_DATA_EMPTY')
  return writeIntelHex(image)
}
