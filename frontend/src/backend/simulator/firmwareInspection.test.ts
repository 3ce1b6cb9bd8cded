import { describe, expect, it } from 'vitest'
import type { InspectFirmwareRequest } from '@/backend/records'
import { base64ToBytes, bytesToBase64 } from '@/utils/codecs'
import { writeIntelHex } from '@/utils/intelHex'
import { inspectFirmwareFile } from './firmwareInspection'

const hexFile = (entries: Array<[number, number[]]>) => {
  const image = new Map<number, number>()
  for (const [start, bytes] of entries) bytes.forEach((byte, index) => image.set(start + index, byte))
  return new TextEncoder().encode(writeIntelHex(image))
}

function request(fields: Partial<InspectFirmwareRequest> & { bytes: Uint8Array }): InspectFirmwareRequest {
  const { bytes, ...rest } = fields
  return { sourceId: 's1', chipId: 'pelk6f346b', name: 'app.hex', format: 'HEX', modifiedAt: 1, assignment: 'auto', data: bytesToBase64(bytes), ...rest }
}

const ids = (inspection: ReturnType<typeof inspectFirmwareFile>) => inspection.regions.map((region) => region.id)
const bytesOf = (inspection: ReturnType<typeof inspectFirmwareFile>, id: string) =>
  [...base64ToBytes(inspection.regions.find((region) => region.id === id)!.data)]

describe('simulated firmware inspection', () => {
  it.each([
    ['a HEX file', { format: 'HEX' }],
    ['a raw file for a slot', { name: 'app.bin', format: 'BIN', assignment: 'flash' }],
    ['a raw file without a slot', { name: 'app.bin', format: 'BIN' }],
    ['a PelkB HEX file', { chipId: 'pelk2f904' }],
  ])('says that %s without a byte is empty', (_name, fields) => {
    expect(() => inspectFirmwareFile(request({ bytes: new Uint8Array(0), ...fields }))).toThrow('固件文件为空')
  })

  it('asks for the slot of a raw file, and checks it against the slot', () => {
    const raw = new Uint8Array(40000)
    const auto = inspectFirmwareFile(request({ bytes: raw, name: 'app.bin', format: 'BIN' }))
    expect(auto).toMatchObject({ regions: [], assignmentRequired: true, source: { id: 's1', name: 'app.bin', size: 40000 } })
    expect(() => inspectFirmwareFile(request({ bytes: raw, name: 'app.bin', format: 'BIN', assignment: 'flash' })))
      .toThrow('FLASH 数据 40000 字节超出当前槽位 32768 字节容量')
    const fits = inspectFirmwareFile(request({ bytes: raw.subarray(0, 100), format: 'BIN', assignment: 'eeprom' }))
    expect(fits.regions[0]).toMatchObject({ id: 'eeprom', kind: 'eeprom', size: 100, startAddress: 0, endAddress: 99, enabled: true })
  })

  it('splits an AVR image with sections into flash and the fuses inside the fuse range', () => {
    const inspection = inspectFirmwareFile(request({ bytes: hexFile([[0, [1, 2]], [0x820001, [0xd9]]]) }))
    expect(ids(inspection)).toEqual(['flash', 'hfuse'])
    expect(bytesOf(inspection, 'hfuse')).toEqual([0xd9])
    expect(inspection.regions[1]).toMatchObject({ kind: 'fuse', enabled: false })
    const all = inspectFirmwareFile(request({ bytes: hexFile([[0x810004, [7]], [0x820000, [0x62]], [0x820002, [0xf7]], [0x830000, [0xff]]]) }))
    expect(ids(all)).toEqual(['eeprom', 'lock', 'lfuse', 'hfuse', 'efuse'])
    expect(all.regions[0]).toMatchObject({ startAddress: 4 })
    expect(bytesOf(all, 'hfuse')).toEqual([0xff])
  })

  it('asks for the slot of an AVR image of flash only and refuses addresses beyond the chip', () => {
    expect(inspectFirmwareFile(request({ bytes: hexFile([[0, [1]]]) }))).toMatchObject({ regions: [], assignmentRequired: true })
    expect(() => inspectFirmwareFile(request({ bytes: hexFile([[0x8000, [1]]]) }))).toThrow('FLASH 地址 0x8000 超出器件容量')
    expect(() => inspectFirmwareFile(request({ bytes: hexFile([[0, [1]], [0x820003, [1]]]) })))
      .toThrow('固件地址 0x820003 不属于当前器件的有效存储区')
  })

  it('reads a PelkB image into flash and configuration, and asks for the slot of flash alone', () => {
    const pic = { chipId: 'pelk1f647' }
    const both = inspectFirmwareFile(request({ ...pic, bytes: hexFile([[0, [0x00, 0x28]], [0x400e, [0xc4, 0x31]]]) }))
    expect(ids(both)).toEqual(['flash', 'config'])
    expect(both.regions[1]).toMatchObject({ kind: 'config', enabled: true, startAddress: 0 })
    expect(inspectFirmwareFile(request({ ...pic, bytes: hexFile([[4, [0x00, 0x28]]]) }))).toMatchObject({ regions: [], assignmentRequired: true })
  })

  it('reads a PelkB EEPROM one data byte per word and checks the fill bytes', () => {
    const pic = { chipId: 'pelk1f647' }
    const image = inspectFirmwareFile(request({ ...pic, bytes: hexFile([[0, [0, 0x28]], [0x4200, [0x11, 0x00, 0x22, 0xff, 0x33]]]) }))
    expect(bytesOf(image, 'eeprom')).toEqual([0x11, 0x22, 0x33])
    expect(() => inspectFirmwareFile(request({ ...pic, bytes: hexFile([[0x4200, [0x11, 0x12]]]) })))
      .toThrow('PelkB EEPROM HEX 地址 0x4201 的填充高字节应为 0x00 或 0xFF')
    expect(() => inspectFirmwareFile(request({ ...pic, bytes: hexFile([[0x4203, [0xff]]]) })))
      .toThrow('PelkB EEPROM HEX 地址 0x4203 缺少数据低字节')
    const slot = inspectFirmwareFile(request({ ...pic, assignment: 'eeprom', bytes: hexFile([[0x4202, [0x44, 0x00]]]) }))
    expect(slot.regions[0]).toMatchObject({ id: 'eeprom', startAddress: 1, size: 1 })
    expect(() => inspectFirmwareFile(request({ ...pic, assignment: 'eeprom', bytes: hexFile([[0x4300, [1, 0]]]) })))
      .toThrow('EEPROM HEX 地址 0x4300 超出当前器件容量')
  })

  it('fills configuration registers from a configuration file', () => {
    const named = inspectFirmwareFile(request({ name: 'board-hfuse.hex', assignment: 'config', bytes: hexFile([[0, [0xd9, 0x11]]]) }))
    expect(ids(named)).toEqual(['hfuse'])
    expect(bytesOf(named, 'hfuse')).toEqual([0xd9])
    const ordered = inspectFirmwareFile(request({ name: 'fuses.hex', assignment: 'config', bytes: hexFile([[0, [0x62, 0xd9]]]) }))
    expect(ids(ordered)).toEqual(['lfuse', 'hfuse'])
    const pic = inspectFirmwareFile(request({ chipId: 'pelk1f1840', assignment: 'config', bytes: hexFile([[0x1000e, [1, 2, 3]]]) }))
    expect(ids(pic)).toEqual(['config1'])
    expect(() => inspectFirmwareFile(request({ assignment: 'config', format: 'BIN', bytes: Uint8Array.of(1) }))).toThrow('CONFIG_REQUIRES_HEX')
    expect(() => inspectFirmwareFile(request({ chipId: 'pelk1f1840', assignment: 'config', bytes: hexFile([[0, [1]]]) })))
      .toThrow('EMPTY_FIRMWARE_REGION')
  })

  it('takes an ELF file whole as flash with a warning, and passes reader codes on', () => {
    const elf = inspectFirmwareFile(request({ name: 'app.elf', format: 'ELF', bytes: Uint8Array.of(0x7f, 0x45) }))
    expect(ids(elf)).toEqual(['flash'])
    expect(elf.warnings).toEqual(['模拟模式仅验证 ELF 的 Flash 映像；桌面端由 AVRDUDE 拆分全部区域。'])
    expect(() => inspectFirmwareFile(request({ bytes: new TextEncoder().encode(':0100000011EE\n') }))).toThrow('INVALID_INTEL_HEX_EOF')
    expect(() => inspectFirmwareFile(request({ format: 'TXT', bytes: Uint8Array.of(1) }))).toThrow('UNSUPPORTED_FILE')
  })
})
