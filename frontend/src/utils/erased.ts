import { translateLiteral } from '@/i18n'
import type { CatalogMemoryRegion } from './catalog'

/** How erased locations of a region read: width bytes, a value range and the erased value. */
export interface ErasedSpec {
  width: number
  valueRange: number
  erasedValue: number
}

/** The erased-value spec of a region, or none when its definition does not allow one. */
export function erasedSpec(region: CatalogMemoryRegion | null | undefined): ErasedSpec | undefined {
  if (!region) return undefined
  const width = region.bytesPerLocation
  const bits = region.id === 'userid' ? 8 * width : region.implementedBits
  if (!Number.isInteger(width) || width < 1 || width > 4) return undefined
  if (!Number.isInteger(bits) || bits < 1 || bits > 8 * width) return undefined
  if (!Number.isFinite(region.erasedValue) || region.erasedValue < 0) return undefined
  const valueRange = 2 ** bits
  return { width, valueRange, erasedValue: region.erasedValue % valueRange }
}

const isCount = (value: number) => Number.isInteger(value) && value >= 0

/** Erased bytes of a region: the erased value little-endian, repeated, from a byte offset. */
export function erasedFill(region: CatalogMemoryRegion, length: number = region.size, offset = 0): Uint8Array {
  const spec = erasedSpec(region)
  if (!spec) throw new Error(translateLiteral('存储区擦除值定义无效'))
  if (!isCount(length) || !isCount(offset)) throw new Error(translateLiteral('存储区擦除数据长度无效'))
  const pattern = Array.from({ length: spec.width }, (_, index) => Math.floor(spec.erasedValue / 256 ** index) % 256)
  const bytes = new Uint8Array(length)
  for (let index = 0; index < length; index += 1) bytes[index] = pattern[(offset + index) % spec.width] ?? 0
  return bytes
}

function locationValue(bytes: Uint8Array, start: number, width: number): number {
  let value = 0
  for (let index = width - 1; index >= 0; index -= 1) value = value * 256 + (bytes[start + index] ?? 0)
  return value
}

/** Whether the bytes are the whole region and every location reads erased. */
export function isBlankRegion(bytes: Uint8Array, region: CatalogMemoryRegion | null | undefined): boolean {
  const spec = erasedSpec(region)
  if (!spec || !region || bytes.length === 0 || bytes.length !== region.size || bytes.length % spec.width !== 0) {
    return false
  }
  for (let start = 0; start < bytes.length; start += spec.width) {
    if (locationValue(bytes, start, spec.width) % spec.valueRange !== spec.erasedValue) return false
  }
  return true
}

/** The length of the data from the start up to the last location that does not read erased. */
export function validDataLength(bytes: Uint8Array, region: CatalogMemoryRegion | null | undefined): number {
  const spec = erasedSpec(region)
  if (!spec || bytes.length % spec.width !== 0) return bytes.length
  for (let start = bytes.length - spec.width; start >= 0; start -= spec.width) {
    if (locationValue(bytes, start, spec.width) % spec.valueRange !== spec.erasedValue) return start + spec.width
  }
  return 0
}
