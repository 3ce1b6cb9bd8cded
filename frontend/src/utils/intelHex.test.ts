import { describe, expect, it } from 'vitest'
import { parseIntelHex, writeIntelHex } from './intelHex'

const file = (...lines: string[]) => new TextEncoder().encode(lines.join('\n'))
const EOF_RECORD = ':00000001FF'

describe('parseIntelHex', () => {
  it('reads data records with extended segment and linear bases, CR LF and blanks', () => {
    const image = parseIntelHex(file(
      ':0400000001020304F2\r',
      '  ',
      ':020000021000EC',
      ':0100000011EE',
      ':020000040001F9',
      ':01001000AA45',
      EOF_RECORD,
      '',
      '   ',
    ))
    expect([...image]).toEqual([[0, 1], [1, 2], [2, 3], [3, 4], [0x10000, 0x11], [0x10010, 0xaa]])
  })

  it('accepts the same byte twice and ignores start-address records', () => {
    const image = parseIntelHex(file(':0100000011EE', ':0100000011EE', ':0400000300003800C1', ':04000005000000CD2A', EOF_RECORD))
    expect([...image]).toEqual([[0, 0x11]])
  })

  it.each([
    ['no end record', [':0100000011EE'], 'INVALID_INTEL_HEX_EOF'],
    ['data after the end record', [EOF_RECORD, ':0100000011EE'], 'INVALID_INTEL_HEX_TRAILING_DATA'],
    ['a line without a colon', ['0100000011EE', EOF_RECORD], 'INVALID_INTEL_HEX'],
    ['a non-hexadecimal character', [':01000000G1EE', EOF_RECORD], 'INVALID_INTEL_HEX'],
    ['a short line', [':00000001F', EOF_RECORD], 'INVALID_INTEL_HEX'],
    ['a count that does not match the line', [':0200000011ED', EOF_RECORD], 'INVALID_INTEL_HEX_LENGTH'],
    ['an end record with data', [':0100000111ED'], 'INVALID_INTEL_HEX_RECORD'],
    ['an end record with an offset', [':00000101FE'], 'INVALID_INTEL_HEX_RECORD'],
    ['a linear base of one byte', [':0100000401FA', EOF_RECORD], 'INVALID_INTEL_HEX_RECORD'],
    ['a bad checksum', [':0100000011EF', EOF_RECORD], 'INVALID_INTEL_HEX_CHECKSUM'],
    ['two values for one address', [':0100000011EE', ':0100000022DD', EOF_RECORD], 'INVALID_INTEL_HEX_CONFLICT'],
    // Base 0xFFFF0000 + offset 0xFFFF + 1 passes the 32-bit address space.
    ['an address beyond 32 bits', [':02000004FFFFFC', ':02FFFF00AABB9B', EOF_RECORD], 'INVALID_INTEL_HEX_RECORD'],
  ])('refuses %s', (_name, lines, code) => {
    expect(() => parseIntelHex(file(...lines))).toThrow(code)
  })

  it('keeps the last address of the 32-bit space', () => {
    expect([...parseIntelHex(file(':02000004FFFFFC', ':01FFFF00AA57', EOF_RECORD))]).toEqual([[0xffffffff, 0xaa]])
  })
})

describe('writeIntelHex', () => {
  it('splits at 64 KiB boundaries with an extended linear address record', () => {
    const image = new Map([[0xfffe, 1], [0xffff, 2], [0x10000, 3], [0x10001, 4]])
    expect(writeIntelHex(image)).toBe([':02FFFE000102FE', ':020000040001F9', ':020000000304F7', EOF_RECORD, ''].join('\n'))
  })

  it('writes 16-byte records, breaks at gaps and reads back to the same image', () => {
    const image = new Map<number, number>()
    for (let address = 0; address < 40; address += 1) image.set(address, address)
    image.set(0x810000, 0xee)
    const text = writeIntelHex(image)
    expect(text.split('\n').filter((line) => line.startsWith(':10'))).toHaveLength(2)
    expect(text).toContain(':020000040081')
    expect(parseIntelHex(new TextEncoder().encode(text))).toEqual(image)
  })

  it('writes only the end record for an empty image', () => {
    expect(writeIntelHex(new Map())).toBe(`${EOF_RECORD}\n`)
  })
})
