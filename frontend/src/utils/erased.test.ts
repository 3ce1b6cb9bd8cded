import { describe, expect, it } from 'vitest'
import { requireChip } from './chips'
import { erasedFill, erasedSpec, isBlankRegion, validDataLength } from './erased'

const regionOf = (chipId: string, id: string) => requireChip(chipId).memoryRegions.find((region) => region.id === id)!
const words = (...values: number[]) => Uint8Array.from(values.flatMap((value) => [value & 0xff, value >> 8]))

describe('erased values', () => {
  const flash14 = regionOf('pelk1f1840', 'flash')
  const userid12 = regionOf('pelk0f218', 'userid')

  it('reads PelkB flash words modulo the core width and USERID over all 16 bits', () => {
    expect(erasedSpec(flash14)).toEqual({ width: 2, valueRange: 0x4000, erasedValue: 0x3fff })
    expect(erasedSpec(userid12)).toEqual({ width: 2, valueRange: 0x10000, erasedValue: 0x0fff })
    expect(isBlankRegion(new Uint8Array(flash14.size).fill(0xff), flash14)).toBe(true)
    expect(isBlankRegion(words(0x0fff, 0x0fff, 0x0fff, 0x0fff), userid12)).toBe(true)
    expect(isBlankRegion(words(0xffff, 0x0fff, 0x0fff, 0x0fff), userid12)).toBe(false)
  })

  it('is never blank for empty or short data', () => {
    const eeprom = regionOf('pelk6f346b', 'eeprom')
    expect(isBlankRegion(new Uint8Array(0), eeprom)).toBe(false)
    expect(isBlankRegion(new Uint8Array(eeprom.size - 1).fill(0xff), eeprom)).toBe(false)
    expect(isBlankRegion(new Uint8Array(eeprom.size).fill(0xff), eeprom)).toBe(true)
  })

  it('fills with the erased pattern from an offset and measures the data in use', () => {
    expect([...erasedFill(flash14, 3, 1)]).toEqual([0x3f, 0xff, 0x3f])
    expect(() => erasedFill(flash14, -1)).toThrow('存储区擦除数据长度无效')
    expect(() => erasedFill({ ...flash14, bytesPerLocation: 5 })).toThrow('存储区擦除值定义无效')
    expect(validDataLength(words(0x1234, 0x3fff, 0xffff), flash14)).toBe(2)
    expect(validDataLength(words(0x3fff, 0xffff), flash14)).toBe(0)
    expect(validDataLength(new Uint8Array(3), flash14)).toBe(3)
  })
})
