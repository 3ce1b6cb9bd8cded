import type {
  FirmwareRegion,
  RollingCodeAllocation,
  RollingCodeConflict,
  RollingCodePreview,
  RollingCodeProfile,
  RollingCodeValue,
} from '@/backend/records'
import { translateLiteral } from '@/i18n'
import type { ChipView } from '../chips'
import { base64ToBytes, bytesToHexText, sha256Hex } from '../codecs'
import { renderRollingValue } from './encoding'
import { placeRollingPayload, type RollingPlacement } from './placement'
import { validateRollingProfile } from './profile'

export interface RollingPreviewInput {
  profile: RollingCodeProfile
  regions?: readonly FirmwareRegion[]
  count?: number
}

const hex = (value: number, digits: number) => '0x' + value.toString(16).toUpperCase().padStart(digits, '0')

function firmwareBytes(regions: readonly FirmwareRegion[], memory: string): Map<number, number> {
  const bytes = new Map<number, number>()
  const region = regions.find((candidate) => candidate.id === memory && candidate.enabled)
  if (!region) return bytes
  base64ToBytes(region.data).forEach((byte, index) => bytes.set(region.startAddress + index, byte))
  return bytes
}

function wordConflicts(placement: RollingPlacement, profile: RollingCodeProfile, firmware: Map<number, number>): RollingCodeConflict[] {
  const mask = profile.memory === 'userid' ? 0xffff : 2 ** placement.region.implementedBits - 1
  const erased = placement.region.erasedValue & mask
  const conflicts: RollingCodeConflict[] = []
  for (let index = 0; index < placement.locationCount; index += 1) {
    const at = placement.byteOffset + 2 * index
    const low = firmware.get(at) ?? erased & 0xff
    const high = firmware.get(at + 1) ?? (erased >> 8) & 0xff
    const original = (low | (high << 8)) & mask
    const replacement = (placement.storage[2 * index] ?? 0) | ((placement.storage[2 * index + 1] ?? 0) << 8)
    if (original !== erased && original !== replacement) {
      conflicts.push({ address: profile.startAddress + index, originalHex: hex(original, 4), replacementHex: hex(replacement, 4) })
    }
  }
  return conflicts
}

function byteConflicts(placement: RollingPlacement, profile: RollingCodeProfile, firmware: Map<number, number>): RollingCodeConflict[] {
  const erased = placement.region.erasedValue & 0xff
  const conflicts: RollingCodeConflict[] = []
  placement.storage.forEach((replacement, index) => {
    const original = firmware.get(placement.byteOffset + index)
    if (original !== undefined && original !== erased && original !== replacement) {
      conflicts.push({ address: profile.startAddress + index, originalHex: hex(original, 2), replacementHex: hex(replacement, 2) })
    }
  })
  return conflicts
}

/** The next values of a profile, where they land, and the firmware bytes they would overwrite. */
export async function buildRollingPreview(input: RollingPreviewInput, chip: ChipView): Promise<RollingCodePreview> {
  const { profile } = input
  const regions = input.regions ?? []
  if (profile.schemaVersion !== 1 || typeof profile.id !== 'string' || profile.id.trim() === '' || profile.chipId !== chip.id) {
    throw new Error(translateLiteral('滚码配置与当前任务不匹配'))
  }
  const { start, increment, total, used } = validateRollingProfile(profile)
  const remaining = total - used
  const exhausted = remaining === 0n
  const wanted = BigInt(Math.min(5, Math.max(1, Math.trunc(input.count ?? 5) || 1)))
  const count = exhausted ? 0 : Number(remaining < wanted ? remaining : wanted)

  const values: RollingCodeValue[] = []
  let placement: RollingPlacement | undefined
  for (let index = 0; index < count; index += 1) {
    const value = start + (used + BigInt(index)) * increment
    const rendered = renderRollingValue(profile, value)
    const placed = placeRollingPayload(chip, profile, rendered.payload)
    placement ??= placed
    values.push({
      value: value.toString(),
      displayValue: rendered.displayValue,
      payloadHex: bytesToHexText(rendered.payload),
      storageHex: bytesToHexText(placed.storage),
    })
  }
  placement ??= placeRollingPayload(chip, profile, renderRollingValue(profile, start).payload)

  let conflicts: RollingCodeConflict[] = []
  if (!exhausted) {
    const firmware = firmwareBytes(regions, profile.memory)
    const words = chip.platform === 'pic' && (profile.memory === 'flash' || profile.memory === 'userid')
    conflicts = words ? wordConflicts(placement, profile, firmware) : byteConflicts(placement, profile, firmware)
  }
  const preview: RollingCodePreview = {
    profileId: profile.id,
    revision: profile.revision,
    memory: profile.memory,
    addressUnit: placement.addressUnit,
    startAddress: profile.startAddress,
    endAddress: profile.startAddress + placement.locationCount - 1,
    locationCount: placement.locationCount,
    remainingCount: remaining.toString(),
    exhausted,
    values,
    conflicts,
  }
  if (conflicts.length > 0) preview.conflictToken = await conflictToken(profile, regions, conflicts)
  return preview
}

/** A digest of what the user confirms: the profile, the firmware it meets and the conflicts. */
function conflictToken(profile: RollingCodeProfile, regions: readonly FirmwareRegion[], conflicts: RollingCodeConflict[]): Promise<string> {
  const reduced = regions.map(({ id, startAddress, crc32, data, enabled }) => ({ id, startAddress, crc32, data, enabled }))
  return sha256Hex(JSON.stringify({ profile, regions: reduced, conflicts }))
}

/** The value a programming run writes: the first of a preview that is not exhausted. */
export function takeRollingAllocation(preview: RollingCodePreview): RollingCodeAllocation | undefined {
  const first = preview.values[0]
  if (!first || preview.exhausted) return undefined
  return {
    profileId: preview.profileId,
    revision: preview.revision,
    value: first.value,
    displayValue: first.displayValue,
    payloadHex: first.payloadHex,
    storageHex: first.storageHex,
    memory: preview.memory,
    addressUnit: preview.addressUnit,
    startAddress: preview.startAddress,
    locationCount: preview.locationCount,
  }
}
