import type { RollingCodeEncoding, RollingCodeProfile } from '@/backend/records'
import type { CatalogMemoryRegion } from '@/utils/catalog'
import type { ChipView } from '@/utils/chips'
import { lastRollingStartAddress } from '@/utils/rolling'

/** The sequence fields the rolling-code page edits as decimal text, with their ranges. */
export type SequenceField = 'startValue' | 'increment' | 'totalCount'

export const SEQUENCE_LIMITS: Record<SequenceField, { min: bigint; max: bigint; length: number }> = {
  startValue: { min: 0n, max: (1n << 128n) - 1n, length: 39 },
  increment: { min: 1n, max: 255n, length: 3 },
  totalCount: { min: 1n, max: (1n << 64n) - 1n, length: 20 },
}

const ROLLING_MEMORIES = new Set(['flash', 'eeprom', 'userid'])

/** What a keystroke leaves in a sequence field: its decimal digits, cut to the field's length. */
export function typedSequenceText(field: SequenceField, text: string): string {
  return text.replace(/\D/g, '').slice(0, SEQUENCE_LIMITS[field].length)
}

/** A sequence field's text on leaving it: read as an integer (empty counts as the minimum) and clamped. */
export function clampedSequenceText(field: SequenceField, text: string): string {
  const { min, max } = SEQUENCE_LIMITS[field]
  let value = min
  try {
    if (/^\d+$/.test(text.trim())) value = BigInt(text.trim())
  } catch {
    value = min
  }
  if (value < min) value = min
  if (value > max) value = max
  return value.toString()
}

/** The chip's writable regions that can hold a rolling code, in catalog order. */
export function rollingMemoryChoices(chip: ChipView): CatalogMemoryRegion[] {
  return chip.memoryRegions.filter((region) => region.writable && ROLLING_MEMORIES.has(region.id))
}

/** Where the start address may lie for a profile on a chip, and how wide its input is. */
export interface AddressRange {
  region: CatalogMemoryRegion | undefined
  start: number
  last: number
  possible: boolean
  /** Hexadecimal digits of the larger end, at least 1. */
  width: number
}

export function rollingAddressRange(chip: ChipView, profile: RollingCodeProfile): AddressRange {
  const choices = rollingMemoryChoices(chip)
  const region = choices.find((choice) => choice.id === profile.memory) ?? choices[0]
  if (!region) return { region, start: 0, last: -1, possible: false, width: 1 }
  const last = lastRollingStartAddress(chip, { ...profile, memory: region.id })
  const start = region.startAddress
  const larger = Math.max(start, last)
  return { region, start, last, possible: last >= start, width: Math.max(1, larger.toString(16).length) }
}

/** The start address kept inside the range; an address that is not a safe integer becomes the range's start. */
export function clampedStartAddress(range: AddressRange, address: number): number {
  if (!Number.isSafeInteger(address)) return range.start
  return Math.min(Math.max(address, range.start), Math.max(range.start, range.last))
}

/** What a keystroke leaves in the address input: upper-case hexadecimal digits without "0x", cut to the width. */
export function typedAddressText(text: string, width: number): string {
  return text.trim().replace(/^0x/i, '').toUpperCase().replace(/[^0-9A-F]/g, '').slice(0, width)
}

/** The address as the input shows it: upper-case hexadecimal, "0" for anything but a non-negative safe integer. */
export function addressInputText(address: number): string {
  return Number.isSafeInteger(address) && address >= 0 ? address.toString(16).toUpperCase() : '0'
}

/** The share of the planned count already used, in percent with two decimals (truncated). */
export function usedPercent(usedCount: string, totalCount: string): number {
  try {
    const total = BigInt(totalCount)
    if (total <= 0n) return 0
    return Number((BigInt(usedCount) * 10000n) / total) / 100
  } catch {
    return 0
  }
}

/** The encoding a tab starts with. */
export function encodingForTab(kind: 'binary' | 'text'): RollingCodeEncoding {
  return kind === 'binary'
    ? { kind: 'binary', widthBytes: 4, byteOrder: 'little' }
    : { kind: 'text', prefix: '', suffix: '', radix: 10, digits: 8 }
}
