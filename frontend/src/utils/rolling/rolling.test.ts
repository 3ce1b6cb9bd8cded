import { describe, expect, it } from 'vitest'
import type { FirmwareRegion, OfflineRollingCodeMetadata, RollingCodeProfile } from '@/backend/records'
import { requireChip } from '../chips'
import { bytesToBase64 } from '../codecs'
import {
  buildRollingPreview,
  defaultRollingProfile,
  lastRollingStartAddress,
  normalizeRollingProfile,
  offlineRollingMetadata,
  parseDecimalText,
  placeRollingPayload,
  renderRollingValue,
  rollingCountPolicy,
  rollingNextValueText,
  rollingRangeText,
  rollingSettingsDiffer,
  sameRollingConfiguration,
  takeRollingAllocation,
  validateRollingProfile,
} from '.'

const avr = requireChip('pelk6f346b')
const pic14 = requireChip('pelk1f1840') // 14-bit core, reads its program memory
const pic14Osccal = requireChip('pelk1f647') // 14-bit core, OSCCAL word at 0x3FF
const pic12 = requireChip('pelk0f218') // 12-bit core, OSCCAL word at 0xFF

const profileOf = (chipId: string, fields: Partial<RollingCodeProfile> = {}): RollingCodeProfile =>
  ({ ...defaultRollingProfile(requireChip(chipId), 'task-1', 0), enabled: true, ...fields })
const hex = (bytes: Uint8Array) => [...bytes].map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ')
const textEncoding = (fields: Record<string, unknown>) => ({ encoding: { kind: 'text', prefix: '', suffix: '', radix: 16, digits: 6, ...fields } as RollingCodeProfile['encoding'] })

describe('rendering', () => {
  it('renders the default profile little-endian in four bytes', () => {
    const rendered = renderRollingValue(defaultRollingProfile(avr), 1n)
    expect(hex(rendered.payload)).toBe('01 00 00 00')
    expect(rendered.displayValue).toBe('0x00000001')
  })

  it.each([
    [{ kind: 'binary', widthBytes: 16, byteOrder: 'big' }, (1n << 128n) - 1n, 'FF '.repeat(16).trim(), '0x' + 'F'.repeat(32)],
    [{ kind: 'binary', widthBytes: 2, byteOrder: 'big' }, 0x1234n, '12 34', '0x1234'],
    [{ kind: 'text', prefix: 'SN', suffix: '', radix: 16, digits: 6 }, 255n, '53 4E 30 30 30 30 46 46', 'SN0000FF'],
    [{ kind: 'text', prefix: '', suffix: '-A', radix: 10, digits: 3 }, 7n, '30 30 37 2D 41', '007-A'],
  ])('renders %j', (encoding, value, payload, display) => {
    const rendered = renderRollingValue({ encoding: encoding as RollingCodeProfile['encoding'] }, value)
    expect(hex(rendered.payload)).toBe(payload)
    expect(rendered.displayValue).toBe(display)
  })

  it.each([
    [{ kind: 'binary', widthBytes: 1, byteOrder: 'little' }, 256n, '滚码值无法放入 1 字节'],
    [{ kind: 'binary', widthBytes: 17, byteOrder: 'little' }, 1n, '二进制滚码宽度必须为 1-16 字节'],
    [{ kind: 'text', prefix: '编号', suffix: '', radix: 16, digits: 6 }, 1n, '文本滚码前缀和后缀仅支持 ASCII 字符'],
    [{ kind: 'text', prefix: '', suffix: '', radix: 8, digits: 6 }, 1n, '文本滚码进制必须为 10 或 16'],
    [{ kind: 'text', prefix: '', suffix: '', radix: 16, digits: 33 }, 1n, '文本计数宽度必须为 1-32 位'],
    [{ kind: 'text', prefix: '', suffix: '', radix: 10, digits: 2 }, 100n, '滚码值超过文本计数位数'],
    [{ kind: 'text', prefix: 'x'.repeat(250), suffix: '', radix: 10, digits: 7 }, 1n, '滚码有效载荷不能超过 256 字节'],
  ])('refuses %j for %s', (encoding, value, message) => {
    expect(() => renderRollingValue({ encoding: encoding as RollingCodeProfile['encoding'] }, value)).toThrow(message)
  })
})

describe('validation', () => {
  it.each([
    [{ startValue: '01' }, '起始值必须是非负十进制整数'],
    [{ startValue: '-1' }, '起始值必须是非负十进制整数'],
    [{ totalCount: '18446744073709551616' }, '计划数量超出支持范围'],
    [{ increment: '0' }, '递增量必须为 1-255'],
    [{ increment: '256' }, '递增量必须为 1-255'],
    [{ totalCount: '0' }, '计划数量必须大于 0'],
    [{ usedCount: '1001' }, '已使用数量不能超过计划数量'],
    [{ startValue: ((1n << 128n) - 1n).toString(), totalCount: '2' }, '滚码序列终值超出 128-bit 范围'],
    [{ totalCount: '300', encoding: { kind: 'binary', widthBytes: 1, byteOrder: 'little' } }, '滚码值无法放入 1 字节'],
  ])('refuses %j', (fields, message) => {
    expect(() => validateRollingProfile(profileOf(avr.id, fields as Partial<RollingCodeProfile>))).toThrow(message)
  })

  it('keeps 128-bit values exact', () => {
    const start = (1n << 127n) + 12345678901234567890n
    const numbers = validateRollingProfile(profileOf(avr.id, { startValue: start.toString(), encoding: { kind: 'binary', widthBytes: 16, byteOrder: 'little' } }))
    expect(numbers.start).toBe(start)
    expect(parseDecimalText('340282366920938463463374607431768211455', '起始值')).toBe((1n << 128n) - 1n)
  })

  it('normalises older profiles and tells which changes need a counter reset', () => {
    const older = { ...profileOf(avr.id), offlineStartValue: '5', offlineRevision: 2 } as RollingCodeProfile
    delete (older as Partial<RollingCodeProfile>).picFlashMode
    const normalised = normalizeRollingProfile(older)
    expect(normalised).not.toHaveProperty('offlineStartValue')
    expect(normalised.picFlashMode).toBe('retlw')
    const base = profileOf(avr.id)
    expect(rollingSettingsDiffer(base, { ...base, totalCount: '5000', startAddress: 8 })).toBe(false)
    expect(rollingSettingsDiffer(base, { ...base, increment: '2' })).toBe(true)
    expect(rollingSettingsDiffer(base, { ...base, encoding: { kind: 'binary', widthBytes: 4, byteOrder: 'big' } })).toBe(true)
    expect(rollingSettingsDiffer(base, { ...base, picFlashMode: 'raw' })).toBe(true)
  })
})

describe('placement', () => {
  const payload = Uint8Array.of(0x41)

  it.each([
    [pic14, 'retlw', 'flash', '41 34'],
    [pic12, 'retlw', 'flash', '41 08'],
    [pic14, 'raw', 'flash', '41 00'],
    [pic14, 'raw', 'userid', '41 00'],
  ])('stores a PelkB byte as a word (%#)', (chip, picFlashMode, memory, storage) => {
    const startAddress = memory === 'userid' ? chip.memoryRegions.find((r) => r.id === 'userid')!.startAddress : 0
    const placed = placeRollingPayload(chip, { ...profileOf(chip.id), memory, picFlashMode, startAddress }, payload)
    expect(hex(placed.storage)).toBe(storage)
    expect(placed.addressUnit).toBe('word')
  })

  it.each([
    [pic14, { memory: 'userid', startAddress: 0x8000, picFlashMode: 'retlw' }, 'PelkB USERID 仅支持原始数据访问方式'],
    [pic14Osccal, { picFlashMode: 'raw' }, '当前型号尚未支持原始数据 Flash 滚码，请使用 RETLW'],
    [pic14, { picFlashMode: 'other' }, 'PelkB 滚码访问方式无效'],
    [pic12, { startAddress: 252 }, '滚码地址范围覆盖 OSCCAL 出厂校准字，请选择其他地址'],
    [pic12, { startAddress: 254 }, '滚码超出 FLASH 地址范围'],
    [avr, { memory: 'signature' }, '当前器件没有可写的 SIGNATURE 区域'],
    [avr, { memory: 'userid' }, '当前器件没有可写的 USERID 区域'],
    [avr, { startAddress: -1 }, '滚码起始地址无效'],
    [avr, { memory: 'eeprom', startAddress: 1022 }, '滚码超出 EEPROM 地址范围'],
  ])('refuses %#', (chip, fields, message) => {
    expect(() => placeRollingPayload(chip, { ...profileOf(chip.id), ...fields }, Uint8Array.of(1, 2, 3, 4))).toThrow(message)
  })

  it('ends the last start address below the OSCCAL word', () => {
    expect(lastRollingStartAddress(pic12, profileOf(pic12.id))).toBe(255 - 4)
    expect(lastRollingStartAddress(avr, profileOf(avr.id, { memory: 'eeprom' }))).toBe(1020)
    expect(lastRollingStartAddress(avr, profileOf(avr.id, { memory: 'userid' }))).toBe(-1)
  })
})

function firmwareRegion(id: string, bytes: number[], startAddress = 0): FirmwareRegion {
  return {
    id, kind: id, sourceId: 's', sourceName: 'f.hex', size: bytes.length, validLength: bytes.length, crc32: '00000000',
    startAddress, endAddress: startAddress + bytes.length - 1, data: bytesToBase64(Uint8Array.from(bytes)), enabled: true, dangerous: false,
  }
}

describe('preview and allocation', () => {
  it('shows the next values up to the remaining count', async () => {
    const preview = await buildRollingPreview({ profile: profileOf(avr.id, { usedCount: '998' }) }, avr)
    expect(preview.values.map((value) => value.value)).toEqual(['999', '1000'])
    expect(preview.remainingCount).toBe('2')
    expect(preview.values[0]).toMatchObject({ displayValue: '0x000003E7', payloadHex: 'E7 03 00 00', storageHex: 'E7 03 00 00' })
    expect(takeRollingAllocation(preview)).toMatchObject({ value: '999', startAddress: 0, locationCount: 4, addressUnit: 'byte' })
  })

  it('reports an exhausted profile with its address range and no values', async () => {
    const preview = await buildRollingPreview({ profile: profileOf(avr.id, { usedCount: '1000', startAddress: 16 }) }, avr)
    expect(preview).toMatchObject({ exhausted: true, values: [], conflicts: [], startAddress: 16, endAddress: 19, remainingCount: '0' })
    expect(preview.conflictToken).toBeUndefined()
    expect(takeRollingAllocation(preview)).toBeUndefined()
  })

  it('refuses a profile of another task or chip', async () => {
    await expect(buildRollingPreview({ profile: profileOf(avr.id, { id: ' ' }) }, avr)).rejects.toThrow('滚码配置与当前任务不匹配')
    await expect(buildRollingPreview({ profile: profileOf(pic14.id) }, avr)).rejects.toThrow('滚码配置与当前任务不匹配')
  })

  it('counts firmware bytes that are neither erased nor the new value as conflicts', async () => {
    const profile = profileOf(avr.id)
    const clean = await buildRollingPreview({ profile, regions: [firmwareRegion('flash', [0x01, 0xff, 0x00, 0x00])] }, avr)
    expect(clean.conflicts).toEqual([])
    const clash = await buildRollingPreview({ profile, regions: [firmwareRegion('flash', [0x01, 0x55], 0)] }, avr)
    expect(clash.conflicts).toEqual([{ address: 1, originalHex: '0x55', replacementHex: '0x00' }])
    expect(clash.conflictToken).toMatch(/^[0-9a-f]{64}$/)
    const again = await buildRollingPreview({ profile, regions: [firmwareRegion('flash', [0x01, 0x55], 0)] }, avr)
    expect(again.conflictToken).toBe(clash.conflictToken)
  })

  it('compares PelkB words masked to the core width, missing bytes read erased', async () => {
    const profile = profileOf(pic14.id, { encoding: { kind: 'binary', widthBytes: 2, byteOrder: 'little' } })
    // Word 0 is erased (0xFFFF masks to 0x3FFF); word 1 holds program data.
    const regions = [firmwareRegion('flash', [0xff, 0xff, 0x12, 0x00])]
    const preview = await buildRollingPreview({ profile, regions }, pic14)
    expect(preview.values[0]?.storageHex).toBe('01 34 00 34')
    expect(preview.conflicts).toEqual([{ address: 1, originalHex: '0x0012', replacementHex: '0x3400' }])
  })
})

describe('offline rolling configurations', () => {
  const metadata = (fields: Partial<OfflineRollingCodeMetadata> = {}): OfflineRollingCodeMetadata =>
    ({ ...offlineRollingMetadata(profileOf(avr.id))!, ...fields })

  it('builds the metadata of enabled profiles only', () => {
    expect(offlineRollingMetadata(profileOf(avr.id, { enabled: false }))).toBeUndefined()
    expect(metadata()).toMatchObject({ schemaVersion: 1, enabled: true, memory: 'flash', startValue: '1', keepOnFailure: false, picFlashMode: 'retlw' })
  })

  it('compares numbers as integers and the access mode by memory', () => {
    expect(sameRollingConfiguration(metadata(), metadata({ totalCount: '1000', revision: 7 }))).toBe(true)
    expect(sameRollingConfiguration(metadata({ memory: 'eeprom', picFlashMode: 'raw' }), metadata({ memory: 'eeprom' }))).toBe(true)
    expect(sameRollingConfiguration(metadata(), metadata({ picFlashMode: 'raw' }))).toBe(false)
    expect(sameRollingConfiguration(metadata(), metadata({ encoding: textEncoding({}).encoding }))).toBe(false)
    expect(sameRollingConfiguration(undefined, metadata({ enabled: false }))).toBe(true)
    expect(sameRollingConfiguration(undefined, metadata())).toBe(false)
  })

  it('writes ranges and next values', () => {
    expect(rollingRangeText(metadata({ startValue: '10', increment: '3', totalCount: '5' }))).toBe('10 – 22')
    expect(rollingRangeText(undefined)).toBe('—')
    expect(rollingNextValueText(metadata({ startValue: '10', increment: '3', totalCount: '5' }), 2)).toBe('16')
    expect(rollingNextValueText(metadata({ totalCount: '5' }), 5)).toBeUndefined()
    expect(rollingNextValueText(metadata({ enabled: false }), 0)).toBe('—')
  })

  it('keeps the programmer counts only for the same sequence with room for them', () => {
    const stored = metadata()
    const status = { reservedCount: 30, successCount: 28, remainingCount: 970, configuration: stored }
    expect(rollingCountPolicy(true, metadata({ startAddress: 64, totalCount: '2000', keepOnFailure: true }), status)).toBe('keep-count')
    expect(rollingCountPolicy(true, metadata({ totalCount: '20' }), status)).toBe('reset-count')
    expect(rollingCountPolicy(true, metadata({ increment: '2' }), status)).toBe('reset-count')
    expect(rollingCountPolicy(false, metadata(), status)).toBe('reset-count')
    expect(rollingCountPolicy(true, metadata(), { ...status, configuration: null })).toBe('reset-count')
  })
})
