import { markRaw } from 'vue'
import { translateLiteral } from '@/i18n'
import {
  type CatalogDevice,
  type CatalogMemoryRegion,
  type CatalogRegister,
  type IdentityKind,
} from './catalog'

/** One bit of a configuration register as the editors show it. */
export interface RegisterBitView {
  id: string
  label: string
  description: string
  bit: number
  activeLow: boolean
}

/** One configuration register as the editors show it. */
export interface RegisterView {
  id: string
  label: string
  defaultValue: number
  readOnly: boolean
  bits: RegisterBitView[]
}

/** A catalog device with the fields the interface derives from it. */
export interface ChipView extends CatalogDevice {
  seriesLabel: string
  family: string
  flashSize: number
  eepromSize: number
  configLabel: string
  defaultRawConfig: string
  configFields: never[]
  fuseBytes: RegisterView[]
  lockByte: RegisterView | null
}

/** Registers in write order: `writeOrder` ascending, catalog order among equals. */
export function registersInWriteOrder(registers: readonly CatalogRegister[]): CatalogRegister[] {
  return registers
    .map((register, index) => ({ register, index }))
    .sort((a, b) => a.register.writeOrder - b.register.writeOrder || a.index - b.index)
    .map(({ register }) => register)
}

function registerView(register: CatalogRegister): RegisterView {
  const bits: RegisterBitView[] = []
  for (let bit = 0; bit < register.widthBits; bit += 1) {
    const field = register.fields.find((candidate) => (candidate.rawMask & (1 << bit)) !== 0)
    if (!field) continue
    bits.push({
      id: `${field.id}-${bit}`,
      label: field.name,
      description: field.description.zhCN || field.description.en,
      bit,
      activeLow: register.kind !== 'config',
    })
  }
  return {
    id: register.id,
    label: register.name,
    defaultValue: register.defaultValue,
    readOnly: !register.directWritable,
    bits,
  }
}

function firstRegionSize(device: CatalogDevice, kind: string): number {
  return device.memoryRegions.find((region) => region.kind === kind)?.size ?? 0
}

/** The chip view of one catalog device. */
export function chipViewOf(device: CatalogDevice): ChipView {
  const ordered = registersInWriteOrder(device.configuration.registers)
  const lock = ordered.find((register) => register.kind === 'lock')
  return {
    ...device,
    seriesLabel: device.series,
    family: device.series,
    flashSize: firstRegionSize(device, 'flash'),
    eepromSize: firstRegionSize(device, 'eeprom'),
    configLabel: device.configuration.kind === 'fuse' ? '熔丝 / Lock' : 'CONFIG',
    defaultRawConfig: ordered
      .map((register) => register.defaultValue.toString(16).toUpperCase().padStart(2 * register.sizeBytes, '0'))
      .join(' '),
    configFields: [],
    fuseBytes: ordered.filter((register) => register.kind !== 'lock').map(registerView),
    lockByte: lock ? registerView(lock) : null,
  }
}

/**
 * The selectable chips, in catalog order, filled once at the boot (`loadChipList`). One list
 * object for the life of the page: a replacement rewrites it in place, so every holder sees
 * the new entries. It is marked raw so that stores do not wrap its large records in reactive
 * proxies.
 */
export const chips: ChipView[] = markRaw([])

function isCatalogDocument(value: unknown): value is { devices: CatalogDevice[] } {
  if (typeof value !== 'object' || value === null) return false
  const devices = (value as { devices?: unknown }).devices
  return Array.isArray(devices) && devices.length > 0
}

/** Rebuilds the chip list from a catalog document with at least one device; else false. */
export function replaceChipList(document: unknown): boolean {
  if (!isCatalogDocument(document)) return false
  chips.splice(0, chips.length, ...document.devices.map(chipViewOf))
  chipsByName = namesOf(chips)
  return true
}

// Every name a chip answers to, in lower case, for the first chip in catalog order that has it:
// long lists (the history's rows) look their chips up without walking the catalog.
let chipsByName = new Map<string, ChipView>()

function namesOf(list: readonly ChipView[]): Map<string, ChipView> {
  const byName = new Map<string, ChipView>()
  for (const chip of list) {
    for (const name of [chip.id, chip.name, chip.backend.partId, ...chip.aliases]) {
      const key = name.toLowerCase()
      if (!byName.has(key)) byName.set(key, chip)
    }
  }
  return byName
}

/**
 * Fills the chip list from the back end's catalog document when it is one, else from the
 * front end's own copy, which is only loaded then: inside the desktop shell the page keeps no
 * second catalog beside the one the back end serves.
 */
export async function loadChipList(
  served: unknown,
  builtin: () => Promise<unknown> = async () => (await import('./builtinCatalog')).frontendCatalog,
): Promise<void> {
  try {
    if (replaceChipList(served)) return
  } catch {
    // A document the chip views cannot be made of: the built-in copy instead.
  }
  replaceChipList(await builtin())
}

/** The chip named by id, name, tool part id or alias (trimmed, any letter case). */
export function findChip(reference: string | null | undefined): ChipView | undefined {
  const wanted = (reference ?? '').trim().toLowerCase()
  if (wanted === '') return undefined
  return chipsByName.get(wanted)
}

/** `findChip`, or the error "未知器件：{0}". */
export function requireChip(reference: string | null | undefined): ChipView {
  const chip = findChip(reference)
  if (!chip) throw new Error(translateLiteral('未知器件：{0}', reference ?? ''))
  return chip
}

/** The hexadecimal digits of a text, without "0x" prefixes: "0x1E 95 16" gives "1e9516". */
const hexDigitsOnly = (text: string) => text.replace(/0x/gi, '').replace(/[^0-9a-fA-F]/g, '').toLowerCase()

/** The chips whose catalog identity fits a detected signature or chip id. */
export function chipsForIdentity(kind: IdentityKind | string, text: string | null | undefined): ChipView[] {
  if (!text || kind === 'none') return []
  const digits = hexDigitsOnly(text)
  if (kind === 'signature') {
    return chips.filter((chip) =>
      chip.identity.kind === 'signature' && hexDigitsOnly(chip.identity.display ?? '') === digits)
  }
  if (kind !== 'chipId' || digits === '') return []
  const detected = Number.parseInt(digits, 16)
  if (!Number.isFinite(detected)) return []
  return chips.filter((chip) => {
    const { value, mask } = chip.identity
    if (chip.identity.kind !== 'chipId' || typeof value !== 'number' || typeof mask !== 'number') return false
    return (detected & mask) === (value & mask)
  })
}

/** The size of a region as the interface shows it ("1.5 K words", "2 KB", "1500 B"). */
export function regionSizeLabel(region: CatalogMemoryRegion | null | undefined): string {
  if (!region) return '—'
  if (region.addressUnit === 'word') {
    return region.locationCount >= 1024
      ? `${region.locationCount / 1024} K words`
      : `${region.locationCount} words`
  }
  return region.size >= 1024 && region.size % 1024 === 0 ? `${region.size / 1024} KB` : `${region.size} B`
}
