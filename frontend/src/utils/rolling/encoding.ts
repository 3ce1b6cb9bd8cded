import type { RollingCodeEncoding, RollingCodeProfile } from '@/backend/records'
import { translateLiteral } from '@/i18n'

/** A rolling value as bytes to write and as the text shown. */
export interface RenderedRollingValue {
  payload: Uint8Array
  displayValue: string
}

const MAX_PAYLOAD = 256
const isAscii = (text: unknown) => typeof text === 'string' && /^[\x00-\x7f]*$/.test(text)
const maxDigits = (radix: number) => (radix === 16 ? 32 : 39)

function renderBinary(value: bigint, widthBytes: unknown, byteOrder: unknown): RenderedRollingValue {
  if (typeof widthBytes !== 'number' || !Number.isInteger(widthBytes) || widthBytes < 1 || widthBytes > 16) {
    throw new Error(translateLiteral('二进制滚码宽度必须为 1-16 字节'))
  }
  if (value > (1n << BigInt(8 * widthBytes)) - 1n) throw new Error(translateLiteral('滚码值无法放入 {0} 字节', widthBytes))
  const payload = new Uint8Array(widthBytes)
  for (let index = 0; index < widthBytes; index += 1) {
    const byte = Number((value >> BigInt(8 * index)) & 0xffn)
    payload[byteOrder === 'little' ? index : widthBytes - 1 - index] = byte
  }
  return { payload, displayValue: '0x' + value.toString(16).toUpperCase().padStart(2 * widthBytes, '0') }
}

function renderText(value: bigint, encoding: Extract<RollingCodeEncoding, { kind: 'text' }>): RenderedRollingValue {
  const { radix, digits, prefix, suffix } = encoding
  if (radix !== 10 && radix !== 16) throw new Error(translateLiteral('文本滚码进制必须为 10 或 16'))
  if (!Number.isInteger(digits) || digits < 1 || digits > maxDigits(radix)) {
    throw new Error(translateLiteral('文本计数宽度必须为 1-{0} 位', maxDigits(radix)))
  }
  if (!isAscii(prefix) || !isAscii(suffix)) throw new Error(translateLiteral('文本滚码前缀和后缀仅支持 ASCII 字符'))
  const counter = value.toString(radix).toUpperCase()
  if (counter.length > digits) throw new Error(translateLiteral('滚码值超过文本计数位数'))
  const text = prefix + counter.padStart(digits, '0') + suffix
  if (text.length > MAX_PAYLOAD) throw new Error(translateLiteral('滚码有效载荷不能超过 256 字节'))
  return { payload: new TextEncoder().encode(text), displayValue: text }
}

/** The payload and display text of one value under the profile's encoding. */
export function renderRollingValue(profile: Pick<RollingCodeProfile, 'encoding'>, value: bigint): RenderedRollingValue {
  const encoding = profile.encoding
  if (encoding.kind === 'text') return renderText(value, encoding)
  return renderBinary(value, encoding.widthBytes, encoding.byteOrder)
}

/** The payload length of the profile's encoding; 0 for an unusable text encoding. */
export function rollingPayloadLength(profile: Pick<RollingCodeProfile, 'encoding'>): number {
  const encoding = profile.encoding
  if (encoding.kind !== 'text') return encoding.widthBytes
  const { digits, radix, prefix, suffix } = encoding
  if (!Number.isInteger(digits) || digits < 1 || (radix !== 10 && radix !== 16)) return 0
  if (!isAscii(prefix) || !isAscii(suffix)) return 0
  return prefix.length + digits + suffix.length
}
