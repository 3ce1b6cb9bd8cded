import { describe, expect, it } from 'vitest'
import type { TargetReadResult } from '@/backend/records'
import { requireChip } from './chips'
import { bytesToBase64 } from './codecs'
import { parseIntelHex } from './intelHex'
import { buildUnifiedHex } from './unifiedHex'

function readOf(sizes: Record<string, number>, complete = true): TargetReadResult {
  const regions: TargetReadResult['regions'] = {}
  for (const [id, size] of Object.entries(sizes)) {
    const data = bytesToBase64(Uint8Array.from({ length: size }, (_, index) => (index + id.length) % 256))
    regions[id] = { id, label: id, kind: id, size, validLength: size, crc32: '', data }
  }
  return {
    deviceId: 'd', chipId: 'c', detectedName: '', identity: { kind: 'none', value: null, matches: null, candidateDeviceIds: [] },
    readAt: 0, complete, regions, warnings: [],
  }
}

const sizesOf = (chipId: string) => Object.fromEntries(requireChip(chipId).memoryRegions.map((region) => [region.id, region.size]))
const image = (text: string) => parseIntelHex(new TextEncoder().encode(text))

describe('buildUnifiedHex', () => {
  const avr = requireChip('pelk6f346b')
  const avrRegions = { flash: 32768, eeprom: 1024, lfuse: 1, hfuse: 1, efuse: 1, lock: 1 }

  it('lays an AVR read out as the programming tool reads it', () => {
    const hex = image(buildUnifiedHex(readOf(avrRegions), avr))
    expect(hex.get(0)).toBe(5)
    expect(hex.get(0x810000)).toBe(6)
    expect([hex.get(0x820000), hex.get(0x820001), hex.get(0x820002), hex.get(0x830000)]).toEqual([5, 5, 5, 4])
    expect(hex.size).toBe(32768 + 1024 + 4)
  })

  it.each([
    ['an incomplete read', readOf(avrRegions, false), 'TARGET_DATA_READ_INCOMPLETE'],
    ['a read without efuse', readOf({ ...avrRegions, efuse: 0 }), 'TARGET_REGION_SIZE_MISMATCH:efuse'],
    ['a read that lacks efuse', readOf(Object.fromEntries(Object.entries(avrRegions).filter(([id]) => id !== 'efuse'))), 'TARGET_REGION_NOT_READ:efuse'],
  ])('refuses %s', (_name, read, code) => {
    expect(() => buildUnifiedHex(read, avr)).toThrow(code)
  })

  it('places a PelkB EEPROM one byte per word and configuration words at twice their address', () => {
    const withEeprom = requireChip('pelk1f1840')
    const read = readOf(sizesOf('pelk1f1840'))
    const hex = image(buildUnifiedHex(read, withEeprom))
    expect(hex.get(0x1e000)).toBe(6)
    expect(hex.get(0x1e001)).toBeUndefined()
    expect(hex.get(0x1e002)).toBe(7)
    expect(hex.get(0x1000e)).toBe(7)

    const older = requireChip('pelk1f647')
    const olderHex = image(buildUnifiedHex(readOf(sizesOf('pelk1f647')), older))
    expect([olderHex.get(0x400e), olderHex.get(0x400f)]).toEqual([6, 7])
    expect(olderHex.get(0x4200)).toBe(6)
  })
})
