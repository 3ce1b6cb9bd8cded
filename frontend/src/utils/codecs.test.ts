import { describe, expect, it } from 'vitest'
import { base64ToBytes, bytesToBase64, bytesToHexText, cleanHexDigits, crc32Hex, hexByte, hexValue, sha256Hex } from './codecs'

const ascii = (text: string) => new TextEncoder().encode(text)

describe('Base64', () => {
  // RFC 4648, section 10.
  it.each([
    ['', ''], ['f', 'Zg=='], ['fo', 'Zm8='], ['foo', 'Zm9v'], ['foob', 'Zm9vYg=='], ['fooba', 'Zm9vYmE='], ['foobar', 'Zm9vYmFy'],
  ])('encodes %j as %j and back', (text, encoded) => {
    expect(bytesToBase64(ascii(text))).toBe(encoded)
    expect([...base64ToBytes(encoded)]).toEqual([...ascii(text)])
  })

  it('encodes images larger than one chunk as one unbroken text', () => {
    const image = Uint8Array.from({ length: 256 * 1024 + 7 }, (_, index) => (index * 31 + 7) % 256)
    const text = bytesToBase64(image)
    // Compared as booleans: a mismatch of two 350 kB texts would flood the report.
    expect(text === Buffer.from(image).toString('base64')).toBe(true)
    expect(Buffer.from(base64ToBytes(text)).equals(Buffer.from(image))).toBe(true)
  })

  it.each(['Zm9v!', 'Zm 9v', 'Zm9-', 'Zm9v_w==', 'Z'])('refuses %j', (text) => {
    expect(() => base64ToBytes(text)).toThrow()
  })
})

describe('CRC-32 and SHA-256', () => {
  it.each([
    ['', '00000000'], ['abc', '352441C2'], ['123456789', 'CBF43926'],
    ['The quick brown fox jumps over the lazy dog', '414FA339'],
  ])('CRC-32 of %j is %s', (text, crc) => {
    expect(crc32Hex(ascii(text))).toBe(crc)
  })

  it('writes SHA-256 of bytes and of UTF-8 text in lower case', async () => {
    expect(await sha256Hex('')).toBe('e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855')
    expect(await sha256Hex(ascii('abc'))).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad')
    expect(await sha256Hex('滚码')).toBe(await sha256Hex(Uint8Array.from([0xe6, 0xbb, 0x9a, 0xe7, 0xa0, 0x81])))
  })
})

describe('hexadecimal texts', () => {
  it('pads and never cuts', () => {
    expect(hexByte(0x0a)).toBe('0A')
    expect(hexValue(0x1f, 2)).toBe('001F')
    expect(hexValue(0x12345, 1)).toBe('12345')
    expect(hexValue(255n, 4)).toBe('000000FF')
    expect(bytesToHexText([0x1e, 0x95, 0x16])).toBe('1E 95 16')
  })

  it.each([
    [' 0xab ', 2, 'AB'], ['0Xf7', 2, 'F7'], ['g1h2', 2, '12'], ['0x0x12', 4, '012'], ['abcdef', 4, 'ABCD'],
  ])('cleanHexDigits(%j, %d) is %j', (text, length, expected) => {
    expect(cleanHexDigits(text, length)).toBe(expected)
  })
})
