import type { OfflinePackage } from '@/backend/records'
import { findChip } from './chips'

/** The active package, else the last one, else none. */
export function activeOfflinePackage(packages: readonly OfflinePackage[]): OfflinePackage | undefined {
  return packages.find((item) => item.active) ?? packages[packages.length - 1]
}

/** The catalog id of the package's chip, found by its chipId, else by its device name. */
export function packageChipId(item: OfflinePackage | null | undefined): string | undefined {
  if (!item) return undefined
  return (findChip(item.chipId) ?? findChip(item.deviceName))?.id
}

/** Whether the package was recorded for the chip named by either reference. */
export function packageMatchesChip(
  item: OfflinePackage | null | undefined,
  chipReference: string | null | undefined,
  nameReference?: string | null,
): boolean {
  if (!item) return false
  const chip = findChip(chipReference) ?? findChip(nameReference)
  return chip !== undefined && chip.id === packageChipId(item)
}
