import { describe, expect, it } from 'vitest'
import type { RollingCodePending } from '@/backend/records'
import { requireChip } from '../chips'
import { bytesToBase64 } from '../codecs'
import { pendingReadBack } from './readBack'

const avr = requireChip('pelk6f346')
const pic = requireChip('pelk0f218')

const pending = (memory: string, startAddress: number, storageHex: string): RollingCodePending => ({
  profileId: 'task-1', revision: 1, value: '1', displayValue: '1', payloadHex: '', storageHex, memory, addressUnit: 'byte',
  startAddress, locationCount: 4, chipId: 'pelk6f346', startedAt: 0,
})

/** A region read of `size` bytes, erased with `fill`, holding `bytes` at `offset`. */
function read(id: string, size: number, fill: number[], offset: number, bytes: number[]) {
  const data = Uint8Array.from({ length: size }, (_, index) => fill[index % fill.length]!)
  data.set(bytes, offset)
  return { id, label: id, kind: id, size, validLength: size, crc32: '', data: bytesToBase64(data) }
}

describe('reading back the place of a pending rolling code', () => {
  it.each([
    ['the code on an AVR EEPROM', avr, pending('eeprom', 0x10, '01 00 00 00'), read('eeprom', 1024, [0xff], 0x10, [1, 0, 0, 0]),
      { hex: '01 00 00 00', verdict: 'written' }],
    ['an erased AVR EEPROM', avr, pending('eeprom', 0x10, '01 00 00 00'), read('eeprom', 1024, [0xff], 0, []),
      { hex: 'FF FF FF FF', verdict: 'erased' }],
    ['another value in AVR flash', avr, pending('flash', 0x100, '02 00'), read('flash', 32768, [0xff], 0x100, [1, 0]),
      { hex: '01 00', verdict: 'different' }],
    // PelkB flash counts words of two bytes; erased words read 0x0FFF.
    ['RETLW words in PelkB flash', pic, pending('flash', 0x10, '01 08 02 08'), read('flash', 1024, [0xff, 0x0f], 0x20, [1, 8, 2, 8]),
      { hex: '01 08 02 08', verdict: 'written' }],
    ['erased PelkB flash words', pic, pending('flash', 0x10, '01 08 02 08'), read('flash', 1024, [0xff, 0x0f], 0, []),
      { hex: 'FF 0F FF 0F', verdict: 'erased' }],
  ])('%s', (_name, chip, code, region, expected) => {
    expect(pendingReadBack(code, chip, region)).toEqual(expected)
  })

  it.each([
    ['a read of another region', pending('eeprom', 0, '01'), read('flash', 32768, [0xff], 0, [])],
    ['a read that ends before the place', pending('eeprom', 1022, '01 00 00 00'), read('eeprom', 1024, [0xff], 0, [])],
    ['a region the chip does not have', pending('userid', 0, '01'), read('userid', 8, [0xff], 0, [])],
  ])('answers nothing for %s', (_name, code, region) => {
    expect(pendingReadBack(code, avr, region)).toBeNull()
  })
})
