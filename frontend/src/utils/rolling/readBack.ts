import type { MemoryRegionSnapshot, RollingCodePending } from '@/backend/records'
import type { ChipView } from '../chips'
import { base64ToBytes, bytesToHexText } from '../codecs'
import { erasedFill } from '../erased'

/** What the chip holds where the pending rolling code was to be written. */
export type PendingReadVerdict = 'written' | 'erased' | 'different'

export interface PendingReadBack {
  /** The bytes read at the code's place, as the pending record writes its storage. */
  hex: string
  verdict: PendingReadVerdict
}

const sameBytes = (a: Uint8Array, b: Uint8Array) => a.length === b.length && a.every((byte, index) => byte === b[index])

function erasedAt(region: ChipView['memoryRegions'][number], length: number, offset: number): Uint8Array | undefined {
  try {
    return erasedFill(region, length, offset)
  } catch {
    return undefined
  }
}

/**
 * The bytes of a read region at the pending code's place, compared with the value that was
 * to be written there; none when the read does not cover that place.
 */
export function pendingReadBack(pending: RollingCodePending, chip: ChipView, read: MemoryRegionSnapshot): PendingReadBack | null {
  const region = chip.memoryRegions.find((candidate) => candidate.id === pending.memory)
  if (!region || read.id !== pending.memory) return null
  const expected = Uint8Array.from(pending.storageHex.split(/\s+/).filter(Boolean).map((pair) => Number.parseInt(pair, 16)))
  const offset = (pending.startAddress - region.startAddress) * region.bytesPerLocation
  let bytes: Uint8Array
  try {
    bytes = base64ToBytes(read.data)
  } catch {
    return null
  }
  if (expected.length === 0 || offset < 0 || offset + expected.length > bytes.length) return null
  const found = bytes.slice(offset, offset + expected.length)
  const erased = erasedAt(region, expected.length, offset)
  const verdict: PendingReadVerdict = sameBytes(found, expected) ? 'written' : erased && sameBytes(found, erased) ? 'erased' : 'different'
  return { hex: bytesToHexText(found), verdict }
}
