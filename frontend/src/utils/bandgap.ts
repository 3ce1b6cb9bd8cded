import type { TargetReadResult } from '@/backend/records'
import type { CatalogField, CatalogRegister } from './catalog'
import type { ChipView } from './chips'
import { base64ToBytes } from './codecs'

/**
 * The factory bandgap trim of PelkB chips: a field of a configuration word that holds the
 * calibration of the internal voltage reference. No editor ever changes these bits.
 */

export interface BandgapField {
  register: CatalogRegister
  field: CatalogField
}

export interface BandgapReading extends BandgapField {
  rawValue: number | null
  value: number | null
}

/** "Band-gap", "band gap" and "bandgap" name the same thing in catalog descriptions. */
const mentionsBandgap = (text: string) => text.toLowerCase().replace(/[\s-]/g, '').includes('bandgap')

/** The register and field holding the bandgap trim (PelkB chips only), else none. */
export function bandgapField(chip: ChipView | null | undefined): BandgapField | undefined {
  if (!chip || chip.platform !== 'pic') return undefined
  for (const register of chip.configuration.registers) {
    const field = register.fields.find((candidate) => candidate.name === 'BG' && mentionsBandgap(candidate.description.en))
    if (field) return { register, field }
  }
  return undefined
}

/** The protected bits of a register: the bandgap field's mask on its own register, else 0. */
export function bandgapMask(chip: ChipView | null | undefined, registerId: string): number {
  const found = bandgapField(chip)
  return found && found.register.id === registerId ? found.field.rawMask : 0
}

function littleEndian(bytes: Uint8Array): number {
  let value = 0
  for (let index = bytes.length - 1; index >= 0; index -= 1) value = value * 256 + (bytes[index] ?? 0)
  return value
}

function registerBytes(read: TargetReadResult, chip: ChipView, registerId: string): Uint8Array | undefined {
  if (read.chipId !== chip.id || read.identity?.matches === false) return undefined
  const snapshot = read.regions?.[registerId]
  if (!snapshot) return undefined
  try {
    return base64ToBytes(snapshot.data)
  } catch {
    return undefined
  }
}

/** The trim as read from the target (values none when it was not read for this chip). */
export function bandgapReading(chip: ChipView | null | undefined, read: TargetReadResult | null | undefined): BandgapReading | undefined {
  const found = bandgapField(chip)
  if (!found || !chip) return undefined
  const bytes = read ? registerBytes(read, chip, found.register.id) : undefined
  if (!bytes || bytes.length !== found.register.sizeBytes) return { ...found, rawValue: null, value: null }
  const rawValue = littleEndian(bytes) & found.field.rawMask
  const offset = typeof found.field.bitOffset === 'number' ? found.field.bitOffset : 0
  return { ...found, rawValue, value: Math.floor(rawValue / 2 ** offset) }
}
