import type { ChipView } from './chips'

/**
 * Which regions of a read an action on the chip may have changed, so that the read is no
 * longer the chip's content there. The answer errs on the side of "changed": a region shown
 * as outdated only asks for a new read, a region wrongly shown as current could be saved or
 * edited as if it were the chip's content.
 */

// Identity and factory calibration are never written by an erase or a programming run.
const NEVER_WRITTEN = new Set(['signature', 'chipid', 'calibration'])

/**
 * A chip erase: every memory region and the lock. A PelkA chip keeps its fuses; a PelkB bulk
 * erase clears its configuration words too.
 */
export function touchedByErase(chip: ChipView, readIds: readonly string[]): string[] {
  const fuses = new Set(chip.platform === 'pic' ? [] : chip.fuseBytes.map((register) => register.id))
  return readIds.filter((id) => !NEVER_WRITTEN.has(id) && !fuses.has(id))
}

/** A programming run: the regions it writes, and with an erase first what the erase clears. */
export function touchedByProgram(chip: ChipView, readIds: readonly string[], writtenIds: readonly string[],
  eraseFirst: boolean): string[] {
  const written = new Set(writtenIds)
  const erased = new Set(eraseFirst ? touchedByErase(chip, readIds) : [])
  return readIds.filter((id) => written.has(id) || erased.has(id))
}

/**
 * A write-back of one region. Flash is written after a chip erase, which clears the other
 * memories too; any other region is written alone.
 */
export function touchedByWriteBack(chip: ChipView, readIds: readonly string[], regionId: string): string[] {
  if (regionId === 'flash') return touchedByErase(chip, readIds)
  return readIds.filter((id) => id === regionId)
}

/** The outdated set after a read: what the read brought is current again. */
export function afterRead(outdated: readonly string[], readIds: readonly string[]): string[] {
  const fresh = new Set(readIds)
  return outdated.filter((id) => !fresh.has(id))
}

/** The union of two sets of region ids, in first-seen order. */
export function withOutdated(outdated: readonly string[], more: readonly string[]): string[] {
  return [...new Set([...outdated, ...more])]
}
