import type { CatalogRegister } from './catalog'
import type { ChipView } from './chips'
import { bandgapMask } from './bandgap'
import { cleanHexDigits } from './codecs'

/**
 * The entry rule of a configuration register typed as raw hexadecimal: bits above the
 * register's width are dropped and the protected bandgap bits keep the value in force.
 * Answers the new value, or none when the text holds no hexadecimal digit.
 */
export function enteredConfigValue(chip: ChipView, register: CatalogRegister, text: string, current: number): number | undefined {
  const digits = cleanHexDigits(text, 2 * register.sizeBytes)
  if (digits === '') return undefined
  const entered = Number.parseInt(digits, 16)
  const width = 2 ** register.widthBits - 1
  const protectedBits = bandgapMask(chip, register.id)
  // Plain arithmetic on up to 32-bit values: the bitwise operators would go negative at bit 31.
  return ((entered & width & ~protectedBits) | (current & protectedBits)) >>> 0
}

/** A little-endian integer of the first `count` bytes. */
export function littleEndianValue(bytes: ArrayLike<number>, count: number = bytes.length): number {
  let value = 0
  for (let index = Math.min(count, bytes.length) - 1; index >= 0; index -= 1) value = value * 256 + (bytes[index] ?? 0)
  return value
}

/** The catalog's text in the interface language: Chinese when asked for and present, else English. */
export function uiDescription(text: { en: string; zhCN: string } | undefined, language: string): string {
  if (!text) return ''
  return language === 'zh' && text.zhCN !== '' ? text.zhCN : text.en
}

/** A value's bits as a binary text of `width` digits. */
export function binaryText(value: number, width: number): string {
  return value.toString(2).padStart(width, '0')
}
