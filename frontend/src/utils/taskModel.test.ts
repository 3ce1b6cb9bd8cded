import { describe, expect, it } from 'vitest'
import type { FirmwareRegion } from '@/backend/records'
import { requireChip } from './chips'
import { base64ToBytes, bytesToBase64 } from './codecs'
import { icspPowerOrders, normalizePowerOrder } from './powerOrders'
import { configValuesFromFirmware, programmingRegions, useridValuesFromFirmware } from './programmingRegions'
import { defaultRollingProfile } from './rolling'
import { defaultConfigValues, normalizeProgramCounter, normalizeTask, useridLocations } from './taskModel'

const region = (id: string, bytes: number[], fields: Partial<FirmwareRegion> = {}): FirmwareRegion => ({
  id, kind: id, sourceId: 's', sourceName: 'f.hex', size: bytes.length, validLength: bytes.length, crc32: '',
  startAddress: 0, endAddress: bytes.length - 1, data: bytesToBase64(Uint8Array.from(bytes)), enabled: true, dangerous: false,
  ...fields,
})

describe('normalizeTask', () => {
  it('fills a minimal task with the defaults of its chip', () => {
    const task = normalizeTask({ id: 't1', name: 'Board', itemId: '260908120000', chipId: 'atmega328p' }, undefined, 1000)
    expect(task).toMatchObject({
      id: 't1', name: 'Board', itemId: '260908120000', chipId: 'pelk6f346', deviceName: 'PELK6F346', protocol: 'ISP',
      programCounter: { enabled: false, limit: 100, completed: 0 }, lastRecordedState: 'never', createdAt: 1000, updatedAt: 1000,
      firmwarePackage: { sources: [], providers: {}, regions: {}, warnings: [] },
    })
    expect(task.programOptions).toMatchObject({
      eraseBeforeWrite: true, verifyAfterWrite: true, preserveEeprom: true, clockKhz: 250, ispClockKhz: 250, icspClockKhz: 2000,
      targetVoltage: 5, power: { source: 'external', targetVoltage: 5, icspPowerOrder: 'device-default', resetAfterProgramming: 'release' },
    })
    expect(task.rollingCodeProfile).toMatchObject({ id: 't1', chipId: 'pelk6f346', enabled: false })
    expect(task.configValues).toEqual(defaultConfigValues(requireChip('pelk6f346')))
  })

  it('loads every task on the external supply with an order the chip allows', () => {
    const task = normalizeTask({
      id: 't2', chipId: 'pelk1f1840',
      programOptions: { targetVoltage: 3.3, power: { source: 'programmer', icspPowerOrder: 'vpp-first', targetVoltage: 4.5 } },
    })
    expect(task.protocol).toBe('ICSP')
    expect(task.programOptions.targetVoltage).toBe(4.5)
    expect(task.programOptions.power).toMatchObject({ source: 'external', icspPowerOrder: 'vdd-first', targetVoltage: 4.5 })
  })

  it('keeps a profile of its own chip, takes the state profile otherwise, and drops older fields', () => {
    const chip = requireChip('pelk6f346b')
    const other = { ...defaultRollingProfile(requireChip('pelk1f1840'), 't3'), enabled: true }
    const state = { ...defaultRollingProfile(chip, 'state-id'), enabled: true, usedCount: '7' }
    const fromState = normalizeTask({ id: 't3', chipId: 'pelk6f346b', rollingCodeProfile: other, rollingCodeProfileId: 'x', rollingCodeRevision: 2 }, state)
    expect(fromState.rollingCodeProfile).toMatchObject({ id: 't3', chipId: 'pelk6f346b', enabled: true, usedCount: '7' })
    expect(fromState).not.toHaveProperty('rollingCodeProfileId')
    expect(fromState).not.toHaveProperty('rollingCodeRevision')
    const replaced = normalizeTask({ id: 't4', chipId: 'pelk6f346b', rollingCodeProfile: other })
    expect(replaced.rollingCodeProfile).toMatchObject({ id: 't4', chipId: 'pelk6f346b', enabled: false })
  })

  it('keeps an unknown chip id, defaults an empty one and carries unknown fields', () => {
    expect(normalizeTask({ id: 'a', chipId: 'mystery', extra: 1 })).toMatchObject({ chipId: 'mystery', extra: 1, protocol: 'ISP' })
    expect(normalizeTask({ id: 'b', chipId: ' ' }).chipId).toBe('pelk6f346b')
    expect(normalizeTask({ id: 'c', lastRecordedSummary: { index: 1 } }).lastRecordedState).toBe('confirmed')
  })

  it.each([
    [{ enabled: 1, limit: 0, completed: -3 }, { enabled: true, limit: 100, completed: 0 }],
    [{ enabled: false, limit: 1_000_000_000, completed: 2.5 }, { enabled: false, limit: 100, completed: 0 }],
    [{ enabled: true, limit: 999_999_999, completed: 12 }, { enabled: true, limit: 999_999_999, completed: 12 }],
    [undefined, { enabled: false, limit: 100, completed: 0 }],
  ])('normalises the program counter %j', (counter, expected) => {
    expect(normalizeProgramCounter(counter)).toEqual(expected)
  })
})

describe('power orders', () => {
  it.each([
    ['pelk6f346b', 'programmer', ['device-default']],
    ['pelk0f218', 'programmer', ['vdd-first']],
    ['pelk1f1840', 'external', ['vdd-first']],
    ['pelk1f1840', 'programmer', ['device-default', 'vdd-first', 'vpp-first']],
  ])('%s on %s supply allows %j', (chipId, source, orders) => {
    expect(icspPowerOrders(requireChip(chipId), source)).toEqual(orders)
  })

  it('replaces an order the chip does not allow by the default one', () => {
    const power = { source: 'external', targetVoltage: 5, icspPowerOrder: 'vpp-first', resetAfterProgramming: 'release' }
    expect(normalizePowerOrder(requireChip('pelk1f1840'), power).icspPowerOrder).toBe('vdd-first')
  })
})

describe('configuration and USERID values', () => {
  const pic = requireChip('pelk1f1840')
  const userid = pic.memoryRegions.find((candidate) => candidate.id === 'userid')!
  const registers = pic.configuration.registers

  it('reads configuration words from the firmware little-endian', () => {
    const result = configValuesFromFirmware([region('config1', [0x34, 0x12]), region('config2', [0x56], { enabled: false })], registers, { config2: 1 })
    expect(result.values).toMatchObject({ config1: 0x1234, config2: 1 })
    expect([...result.fromFirmware]).toEqual(['config1'])
  })

  it('fills every USERID location from the firmware, missing bytes from the default', () => {
    const locations = useridLocations(userid)
    expect(locations.map((location) => location.id)).toEqual(['userid0', 'userid1', 'userid2', 'userid3'])
    const result = useridValuesFromFirmware(region('userid', [0x01, 0x00, 0x02]), userid, {})
    expect(result.values).toEqual({ userid0: 0x0001, userid1: 0x3f02, userid2: 0x3fff, userid3: 0x3fff })
    expect(result.fromFirmware.size).toBe(4)
    const kept = useridValuesFromFirmware(undefined, userid, { userid1: 5 })
    expect(kept.values).toEqual({ userid0: 0x3fff, userid1: 5, userid2: 0x3fff, userid3: 0x3fff })
  })

  it('sends configuration regions only when configuration is programmed', () => {
    const firmware = [region('flash', [1, 2]), region('config1', [0xff, 0x3f], { kind: 'config' }), region('userid', [1, 0])]
    expect(programmingRegions(firmware, registers, false, true, {}, userid).map((r) => r.id)).toEqual(['flash'])
    expect(programmingRegions(firmware, registers, true, true, {}, userid).map((r) => r.id)).toEqual(['flash', 'config1', 'userid', 'config2'])
  })

  it('builds one region per register and one USERID region from the advanced values', () => {
    const built = programmingRegions([region('flash', [1, 2])], registers, true, true, { config1: 0x1234, userid2: 0x0102 }, userid)
    expect(built.map((r) => r.id)).toEqual(['flash', 'config1', 'config2', 'userid'])
    const config1 = built[1]!
    expect(config1).toMatchObject({ sourceId: 'advanced-config', sourceName: '高级设置', size: 2, startAddress: 0, endAddress: 1, kind: 'config' })
    expect([...base64ToBytes(config1.data)]).toEqual([0x34, 0x12])
    expect([...base64ToBytes(built[3]!.data)]).toEqual([0xff, 0x3f, 0xff, 0x3f, 0x02, 0x01, 0xff, 0x3f])
    expect(programmingRegions([region('flash', [1])], registers, true, false, {}, userid).map((r) => r.id)).toEqual(['flash'])
  })
})
