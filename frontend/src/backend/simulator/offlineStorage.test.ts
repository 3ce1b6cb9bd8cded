import { describe, expect, it } from 'vitest'
import type { OfflineRollingCodeMetadata, OfflineTaskRequest } from '@/backend/records'
import { requireChip } from '@/utils/chips'
import { bytesToBase64, crc32Hex } from '@/utils/codecs'
import { defaultRollingProfile, offlineRollingMetadata } from '@/utils/rolling'
import { testEnvironment } from './__tests__/testEnvironment'
import { SimulatorBackend } from './simulatorBackend'

const chip = requireChip('pelk6f346b')
const flash = Uint8Array.from({ length: 600 }, (_, index) => index % 256)
const rolling = (fields: Partial<OfflineRollingCodeMetadata> = {}): OfflineRollingCodeMetadata =>
  ({ ...offlineRollingMetadata({ ...defaultRollingProfile(chip, 't', 0), enabled: true })!, ...fields })

function task(fields: Partial<OfflineTaskRequest> = {}): OfflineTaskRequest {
  return {
    deviceId: 'simulator', chipId: chip.id, protocol: 'ISP', itemId: '261001080000', itemDesc: 'Board',
    regions: [{
      id: 'flash', kind: 'flash', sourceId: 's', sourceName: 'a.hex', size: flash.length, validLength: flash.length,
      crc32: crc32Hex(flash), startAddress: 0, endAddress: flash.length - 1, data: bytesToBase64(flash), enabled: true, dangerous: false,
    }],
    programOptions: { eraseBeforeWrite: true }, configValues: { lfuse: 0x62 }, programConfigEnabled: true,
    ...fields,
  }
}

function simulator() {
  const backend = new SimulatorBackend(testEnvironment().environment)
  const percents: number[] = []
  const record = (request: OfflineTaskRequest) => backend.writeOfflineTask(request, (percent) => void percents.push(percent))
  return { backend, percents, record }
}

describe('simulated offline recording', () => {
  it('records a task as the only active package after the one held at start, reporting progress in tens', async () => {
    const { backend, percents, record } = simulator()
    const item = await record(task())
    expect(percents).toEqual([0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100])
    expect(item).toMatchObject({
      index: 2, arch: 0, deviceName: 'PELK6F346B', size: 600, packets: 3, crc32: crc32Hex(flash), active: true,
      itemId: '261001080000', chipId: chip.id, configValues: { lfuse: 0x62 },
      rollingStatus: { reservedCount: 0, successCount: 0, remainingCount: 0, configuration: null, metadataCrc: 0 },
    })
    const list = await backend.readOfflinePackages('CV-USB-03')
    expect(list.status).toEqual({ used: 1, capacity: 1, activeIndex: 2 })
    expect(list.packages.map((p) => p.itemId)).toEqual(['261001080000'])
  })

  it.each([
    [{ itemId: '12345' }, '离线任务 itemId 必须是 12 位 ASCII 数字'],
    [{ itemDesc: '描'.repeat(22) }, '离线任务描述不能超过 64 个 UTF-8 字节'],
  ])('refuses %j before any progress', async (fields, message) => {
    const { percents, record } = simulator()
    await expect(record(task(fields))).rejects.toThrow(message)
    expect(percents).toEqual([])
  })

  it('keeps the counts of the same task with the same sequence and moves the package index on', async () => {
    const { backend, record } = simulator()
    const first = await record(task({ offlineRollingCode: rolling() }))
    expect(first.rollingStatus).toMatchObject({ reservedCount: 0, remainingCount: 1000, currentValue: '1', byteCount: 4, storageByteCount: 4, addressUnit: 'byte' })
    expect(first.rollingStatus?.metadataCrc).toBeGreaterThan(0)
    const second = await record(task({ offlineRollingCode: rolling() }))
    expect(second.index).toBe(first.index + 1)
    expect(second.rollingStatus?.configuration).toEqual(rolling())
    expect((await backend.readOfflineTaskForUpdate('d', 'x'))?.index).toBe(second.index)
  })

  it('asks before a recorded rolling code is moved, changed or dropped', async () => {
    const { record } = simulator()
    await record(task({ offlineRollingCode: rolling() }))
    await expect(record(task({ offlineRollingCode: rolling({ startAddress: 64 }) }))).rejects.toThrow('OFFLINE_ROLLING_ADDRESS_CONFIRM_REQUIRED:')
    await expect(record(task({ offlineRollingCode: rolling({ increment: '2' }) }))).rejects.toThrow('离线滚码编码或号段与已录制配置不一致，不能覆盖已有计数')
    await expect(record(task())).rejects.toThrow('禁用已有滚码需要确认更新')
    const moved = await record(task({ offlineRollingCode: rolling({ startAddress: 64 }), confirmRollingAddressChange: true }))
    expect(moved.rollingStatus?.startAddress).toBe(64)
  })

  it('checks an update confirmation against what the programmer holds', async () => {
    const { record } = simulator()
    const first = await record(task({ offlineRollingCode: rolling() }))
    const status = first.rollingStatus!
    const update = { hadRolling: true, policy: 'keep-count', expectedMetadataCrc: status.metadataCrc, expectedReservedCount: 0, expectedSuccessCount: 0 }
    await expect(record(task({ offlineRollingCode: rolling(), rollingUpdate: { ...update, expectedReservedCount: 3 } })))
      .rejects.toThrow('设备中的滚码配置或计数已变化，请重新写入并查看最新差异后确认。')
    await expect(record(task({ itemId: '261001080001', offlineRollingCode: rolling(), rollingUpdate: update })))
      .rejects.toThrow('任务 ID 或器件变化时应从零计数开始')
    await expect(record(task({ offlineRollingCode: rolling({ increment: '2' }), rollingUpdate: { ...update, policy: 'preserve' } })))
      .rejects.toThrow('保留设备配置时不得改变滚码参数')
    await expect(record(task({ offlineRollingCode: rolling({ startAddress: 64 }), rollingUpdate: update })))
      .rejects.toThrow('OFFLINE_ROLLING_ADDRESS_CONFIRM_REQUIRED:')
    const moved = await record(task({ offlineRollingCode: rolling({ startAddress: 64 }), rollingUpdate: update, confirmRollingAddressChange: true }))
    const kept = { ...update, expectedMetadataCrc: moved.rollingStatus?.metadataCrc }
    const updated = await record(task({ offlineRollingCode: rolling({ increment: '2' }), rollingUpdate: { ...kept, policy: 'reset-count' } }))
    expect(updated.rollingStatus).toMatchObject({ reservedCount: 0, increment: '2' })
  })

  it('stops on cancel with its own code and leaves the stored package alone', async () => {
    const { backend } = simulator()
    const run = backend.writeOfflineTask(task(), (percent) => {
      if (percent === 50) void backend.cancelOperation()
    })
    await expect(run).rejects.toThrow('CANCELLED: 离线录制已取消')
    expect((await backend.readOfflinePackages('d')).packages[0]?.itemId).toBe('260908120000')
  })
})

describe('other offline operations', () => {
  it('activates existing packages only and describes the programmer', async () => {
    const { backend } = simulator()
    await expect(backend.setActiveOfflinePackage('d', 9)).rejects.toThrow('离线包索引不存在')
    await backend.setActiveOfflinePackage('d', 1)
    const info = await backend.readOfflineDeviceInfo('unknown')
    expect(info.device).toMatchObject({ id: 'CV-COM-01', state: 'connected' })
    expect(info.activePackage).toMatchObject({ index: 1, itemDesc: '主控板量产', deviceName: 'PELK6F346' })
  })

  it.each([
    [{ passLevel: 2 }, 'passLevel 必须为 0 或 1'],
    [{ delayMsBinToEot: 60001 }, 'delayMsBinToEot 必须为 0-60000 ms 的整数'],
    [{ delayMsMinTestTime: 1.5 }, 'delayMsMinTestTime 必须为 0-60000 ms 的整数'],
  ])('refuses the handler configuration %j', async (fields, message) => {
    const { backend } = simulator()
    const config = await backend.readHandlerConfig('d')
    await expect(backend.writeHandlerConfig('d', { ...config, ...fields })).rejects.toThrow(message)
    await backend.writeHandlerConfig('d', { ...config, delayMsBinToEot: 60000 })
    expect((await backend.readHandlerConfig('d')).delayMsBinToEot).toBe(60000)
  })
})
