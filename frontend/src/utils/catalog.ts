/** The records of the device catalog document, as the back end embeds and serves it. */

export type ChipPlatform = 'pic' | 'avr'
export type IdentityKind = 'chipId' | 'signature' | 'none'
export type RegionKind = 'flash' | 'eeprom' | 'userid' | 'chipid' | 'signature' | 'config' | 'fuse' | 'lock'

export interface CatalogIdentity {
  kind: IdentityKind
  value: number | number[] | null
  mask: number | number[] | null
  display?: string | null
  [extra: string]: unknown
}

export interface CatalogMemoryRegion {
  id: string
  label: string
  kind: RegionKind | string
  startAddress: number
  locationCount: number
  size: number
  addressUnit: 'word' | 'byte' | string
  bytesPerLocation: number
  implementedBits: number
  erasedValue: number
  writable: boolean
  [extra: string]: unknown
}

export interface CatalogField {
  id: string
  name: string
  description: { en: string; zhCN: string }
  rawMask: number
  [extra: string]: unknown
}

export interface CatalogRegister {
  id: string
  name: string
  kind: 'config' | 'fuse' | 'lock' | string
  address: number
  widthBits: number
  sizeBytes: number
  defaultValue: number
  directWritable: boolean
  writeOrder: number
  fields: CatalogField[]
  [extra: string]: unknown
}

export interface CatalogConfiguration {
  kind: 'config' | 'fuse' | string
  registers: CatalogRegister[]
  [extra: string]: unknown
}

export interface CatalogElectrical {
  vccMin: number
  vccMax: number
  defaultVoltage: number
  vppMin?: number
  vppMax?: number
  [extra: string]: unknown
}

export interface CatalogProgramming {
  supportsProgramMemoryRead?: boolean
  hasVppFirst?: boolean
  osccalWordAddresses?: number[]
  [extra: string]: unknown
}

export interface CatalogDevice {
  id: string
  name: string
  series: string
  platform: ChipPlatform | string
  identity: CatalogIdentity
  defaultProtocol: string
  backend: { kind: string; partId: string; [extra: string]: unknown }
  capabilities: Record<string, boolean>
  memoryRegions: CatalogMemoryRegion[]
  configuration: CatalogConfiguration
  electrical: CatalogElectrical
  programming: CatalogProgramming
  aliases: string[]
  [extra: string]: unknown
}

export interface CatalogDocument {
  schemaVersion: number
  devices: CatalogDevice[]
  [extra: string]: unknown
}
