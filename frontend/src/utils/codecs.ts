/**
 * Byte codecs shared with the back end: standard Base64 with "=" padding, the IEEE 802.3
 * CRC-32 as 8 upper-case hexadecimal digits, SHA-256 as 64 lower-case hexadecimal digits,
 * and the upper-case hexadecimal texts of the displays.
 */

const BASE64_CHUNK = 16384

/**
 * Standard Base64. The byte-to-character step works in chunks, so that large images never
 * pass one huge argument list; the text is encoded once, so padding only ever ends it.
 */
export function bytesToBase64(bytes: Uint8Array): string {
  const parts: string[] = []
  for (let start = 0; start < bytes.length; start += BASE64_CHUNK) {
    parts.push(String.fromCharCode(...bytes.subarray(start, start + BASE64_CHUNK)))
  }
  return btoa(parts.join(''))
}

const BASE64_TEXT = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/

/** The bytes of a standard Base64 text; fails on characters outside the alphabet. */
export function base64ToBytes(text: string): Uint8Array {
  if (!BASE64_TEXT.test(text)) throw new Error('Invalid Base64 text')
  const binary = atob(text)
  const bytes = new Uint8Array(binary.length)
  for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index)
  return bytes
}

/** CRC-32 (reflected polynomial 0xEDB88320, zlib's), as 8 upper-case hexadecimal digits. */
export function crc32Hex(bytes: Uint8Array): string {
  return crc32Value(bytes).toString(16).toUpperCase().padStart(8, '0')
}

/** CRC-32 as an unsigned number. */
export function crc32Value(bytes: Uint8Array): number {
  let crc = 0xffffffff
  for (const byte of bytes) {
    crc ^= byte
    for (let bit = 0; bit < 8; bit += 1) crc = crc & 1 ? (crc >>> 1) ^ 0xedb88320 : crc >>> 1
  }
  return (crc ^ 0xffffffff) >>> 0
}

/** SHA-256 of the bytes, or of the UTF-8 bytes of a text, as 64 lower-case hexadecimal digits. */
export async function sha256Hex(data: Uint8Array | string): Promise<string> {
  const bytes = typeof data === 'string' ? new TextEncoder().encode(data) : data
  const digest = await crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>)
  return [...new Uint8Array(digest)].map((byte) => byte.toString(16).padStart(2, '0')).join('')
}

/** One byte as two upper-case hexadecimal digits. */
export function hexByte(byte: number): string {
  return (byte & 0xff).toString(16).toUpperCase().padStart(2, '0')
}

/** A value as upper-case hexadecimal, zero-filled to two digits per byte, never cut. */
export function hexValue(value: number | bigint, byteCount = 1): string {
  return value.toString(16).toUpperCase().padStart(2 * byteCount, '0')
}

/** Hexadecimal digits of typed text: without one "0x", upper case, at most `length` digits. */
export function cleanHexDigits(text: string, length: number): string {
  return text.trim().replace(/^0x/i, '').toUpperCase().replace(/[^0-9A-F]/g, '').slice(0, length)
}

/** Bytes as upper-case pairs separated by single blanks. */
export function bytesToHexText(bytes: Iterable<number>): string {
  return [...bytes].map(hexByte).join(' ')
}
