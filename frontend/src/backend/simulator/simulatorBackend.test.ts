import { describe, expect, it } from 'vitest'
import type { FirmwareActionRequest, OfflineTaskRequest, OperationProgressEvent, RollingCodeProfile, VoltageSampleProgress } from '@/backend/records'
import { requireChip } from '@/utils/chips'
import { base64ToBytes, bytesToBase64, crc32Hex } from '@/utils/codecs'
import { defaultRollingProfile, offlineRollingMetadata } from '@/utils/rolling'
import { fakeLocks, memoryStorage, testEnvironment } from './__tests__/testEnvironment'
import { SimulatorBackend } from './simulatorBackend'

function simulator(options: Parameters<typeof testEnvironment>[0] = {}) {
  const setup = testEnvironment(options)
  return { ...setup, backend: new SimulatorBackend(setup.environment) }
}

function recorder() {
  const events: OperationProgressEvent[] = []
  return { events, onProgress: (event: OperationProgressEvent) => void events.push(event) }
}

const chip = requireChip('pelk6f346b')
const action = { deviceId: 'CV-USB-03', chipId: chip.id, protocol: 'ISP' }

describe('staged progress', () => {
  it('erases in 3 % steps 80 ms apart, cancellable only while preparing', async () => {
    const { backend } = simulator()
    const { events, onProgress } = recorder()
    await backend.eraseTarget(action, onProgress)
    const steps = events.slice(0, -1)
    expect(steps.map((e) => e.progress)).toEqual([5, 8, 11, 14, 17, 20, ...Array.from({ length: 24 }, (_, i) => 25 + 3 * i)])
    expect(steps.every((e) => e.operation === 'erase-target' && !('region' in e))).toBe(true)
    expect(steps.filter((e) => e.cancellable).map((e) => e.stage)).toEqual(Array(6).fill('prepare'))
    expect(steps.map((e) => e.elapsedMs)).toEqual(steps.map((_, i) => 80 * i))
    expect(events.at(-1)).toEqual({ operation: 'erase-target', stage: 'done', progress: 100, elapsedMs: 80 * steps.length, message: '操作完成', cancellable: false })
  })

  type StageRange = [stage: string, first: number, last: number]
  it.each<[boolean, boolean, StageRange[]]>([
    [true, true, [['prepare', 2, 8], ['erase', 9, 21], ['write', 23, 80], ['verify', 83, 98]]],
    [false, false, [['prepare', 2, 8], ['write', 9, 99]]],
  ])('programs with erase %s and verify %s in its stages', async (eraseBeforeWrite, verifyAfterWrite, stages) => {
    const { backend } = simulator()
    const { events, onProgress } = recorder()
    const request: FirmwareActionRequest = { ...action, regions: [{ id: 'flash' } as never], eraseBeforeWrite, verifyAfterWrite }
    await expect(backend.programTarget(request, onProgress)).resolves.toEqual({})
    const ranges = stages.map(([stage]) => {
      const of = events.filter((e) => e.stage === stage)
      return [stage, of[0]?.progress, of.at(-1)?.progress]
    })
    expect(ranges).toEqual(stages)
    expect(events.slice(0, -1).every((e) => e.region === 'flash')).toBe(true)
  })

  it('stops at the next step after a cancel with CANCELLED', async () => {
    const { backend } = simulator()
    const events: OperationProgressEvent[] = []
    const run = backend.verifyTarget({ ...action, regions: [] }, (event) => {
      events.push(event)
      if (event.stage === 'verify') void backend.cancelOperation()
    })
    await expect(run).rejects.toThrow('CANCELLED')
    expect(events.at(-1)?.stage).toBe('verify')
    // A new operation starts uncancelled.
    await expect(backend.eraseTarget(action, () => undefined)).resolves.toBeUndefined()
  })
})

describe('programming with a rolling code', () => {
  async function setUp(fields: Partial<RollingCodeProfile> = {}) {
    const sim = simulator()
    const draft = { ...defaultRollingProfile(chip, 'task-1', 0), enabled: true, ...fields }
    const profile = await sim.backend.saveRollingCodeProfile(draft, false)
    const preview = await sim.backend.previewRollingCode({ profile, regions: [], count: 5 })
    const request: FirmwareActionRequest = {
      ...action, regions: [], eraseBeforeWrite: true, verifyAfterWrite: true,
      rollingCode: { profileId: profile.id, revision: profile.revision, profile },
    }
    if (preview.conflictToken) request.rollingCode!.conflictToken = preview.conflictToken
    return { ...sim, profile, request }
  }

  it('writes the next value and counts it', async () => {
    const { backend, request } = await setUp()
    const result = await backend.programTarget(request, () => undefined)
    expect(result.rollingCode).toMatchObject({ value: '1', displayValue: '0x00000001', storageHex: '01 00 00 00' })
    const state = await backend.loadRollingCodeState()
    expect(state.pending).toBeUndefined()
    expect(state.profiles['task-1']?.usedCount).toBe('1')
  })

  it('leaves the value pending when the run is cancelled, and refuses the next run until it is resolved', async () => {
    const { backend, request } = await setUp()
    const run = backend.programTarget(request, (event) => {
      if (event.stage === 'verify') void backend.cancelOperation()
    })
    await expect(run).rejects.toThrow('CANCELLED')
    const state = await backend.loadRollingCodeState()
    expect(state.pending).toMatchObject({ profileId: 'task-1', value: '1', chipId: chip.id })
    expect(state.profiles['task-1']?.usedCount).toBe('0')
    await expect(backend.programTarget(request, () => undefined)).rejects.toThrow('存在结果未确认的滚码，请先处理后再烧录')
    await expect(backend.resolveRollingCodePending('other', 'used')).rejects.toThrow('没有匹配的未决滚码')
    const resolved = await backend.resolveRollingCodePending('task-1', 'reuse')
    expect(resolved.pending).toBeUndefined()
    expect(resolved.profiles['task-1']?.usedCount).toBe('0')
  })

  it('leaves the value pending when the programmer is unplugged during the run', async () => {
    const { backend, request, storage } = await setUp()
    const run = backend.programTarget(request, (event) => {
      if (event.stage === 'write') storage.setItem('corvane-simulator-unplugged', JSON.stringify([action.deviceId]))
    })
    await expect(run).rejects.toThrow('烧录器在操作过程中断开连接，芯片可能只写入了一部分')
    const state = await backend.loadRollingCodeState()
    expect(state.pending).toMatchObject({ profileId: 'task-1', value: '1' })
    expect(state.profiles['task-1']?.usedCount).toBe('0')
  })

  it('refuses an outdated profile and an unconfirmed overwrite of firmware', async () => {
    const { backend, request } = await setUp()
    // Without a copy of the profile the stored one decides, and its revision has moved on.
    const outdated = { ...request, rollingCode: { profileId: 'task-1', revision: 0 } }
    await expect(backend.programTarget(outdated, () => undefined)).rejects.toThrow('TASK_REFRESH_REQUIRED: 滚码配置已被更新，请刷新后重试')
    const firmware = { id: 'flash', startAddress: 0, data: 'VVVVVQ==', enabled: true, crc32: '' } as never
    await expect(backend.programTarget({ ...request, regions: [firmware] }, () => undefined))
      .rejects.toThrow('滚码地址将覆盖固件数据，需要确认后继续')
  })

  it('saves profiles with a rising revision and asks before resetting a used count', async () => {
    const { backend, request, profile } = await setUp()
    await backend.programTarget(request, () => undefined)
    const stored = (await backend.loadRollingCodeState()).profiles['task-1']!
    await expect(backend.saveRollingCodeProfile({ ...stored, increment: '2' }, false)).rejects.toThrow('ROLLING_CODE_RESET_REQUIRED')
    const saved = await backend.saveRollingCodeProfile({ ...stored, increment: '2' }, true)
    expect(saved).toMatchObject({ usedCount: '0', revision: stored.revision + 1, increment: '2' })
    expect(saved.revision).toBe(profile.revision + 1)
    await expect(backend.saveRollingCodeProfile({ ...stored, increment: '3' }, true)).rejects.toThrow('TASK_REFRESH_REQUIRED')
    await expect(backend.saveRollingCodeProfile({ ...saved, increment: '300' }, true)).rejects.toThrow('递增量必须为 1-255')
  })
})

describe('an offline recording over the online values', () => {
  // The road of the issue: online from 1001 with room for 5000 values, three issued online.
  async function setUp() {
    const sim = simulator()
    const draft = { ...defaultRollingProfile(chip, 'task-1', 0), enabled: true, memory: 'eeprom', startValue: '1001', totalCount: '5000', usedCount: '3' }
    const profile = await sim.backend.saveRollingCodeProfile(draft, false)
    const recording = (fields: Partial<OfflineTaskRequest['offlineRollingCode']> = {}): OfflineTaskRequest => ({
      deviceId: 'CV-USB-03', chipId: chip.id, protocol: 'ISP', itemId: '261001080000', itemDesc: 'Board', regions: [],
      offlineRollingCode: { ...offlineRollingMetadata(profile)!, startValue: '1004', totalCount: '1000', ...fields },
    })
    const online = async () => (await sim.backend.loadRollingCodeState()).profiles['task-1']!
    return { ...sim, profile, recording, online }
  }

  it('reserves the recorded range: online programming goes on after it, and an older profile copy is refused', async () => {
    const { backend, profile, recording, online } = await setUp()
    await backend.writeOfflineTask(recording(), () => undefined)
    expect(await online()).toMatchObject({
      usedCount: '1003', revision: profile.revision,
      offlineReserved: { itemId: '261001080000', firstValue: '1004', lastValue: '2003' },
    })
    const request: FirmwareActionRequest = { ...action, regions: [], rollingCode: { profileId: 'task-1', revision: profile.revision, profile } }
    await expect(backend.programTarget(request, () => undefined)).rejects.toThrow('TASK_REFRESH_REQUIRED')
    const current = await online()
    const result = await backend.programTarget({ ...request, rollingCode: { ...request.rollingCode!, profile: current } }, () => undefined)
    expect(result.rollingCode?.value).toBe('2004')
    // Saving the profile from the page keeps the store's reservation.
    const saved = await backend.saveRollingCodeProfile({ ...current, keepOnFailure: true, offlineReserved: undefined }, false)
    expect(saved.offlineReserved?.lastValue).toBe('2003')
    const reset = await backend.saveRollingCodeProfile(saved, true)
    expect([reset.usedCount, reset.offlineReserved]).toEqual(['0', undefined])
  })

  it('goes on after the reserved range when a larger planned count is saved', async () => {
    const { backend, recording, online } = await setUp()
    // The range runs past the planned count: online has no value left.
    await backend.writeOfflineTask(recording({ totalCount: '5000' }), () => undefined)
    const exhausted = await online()
    expect([exhausted.usedCount, exhausted.offlineReserved?.lastValue]).toEqual(['5000', '6003'])
    const saved = await backend.saveRollingCodeProfile({ ...exhausted, totalCount: '9000' }, false)
    expect(saved.usedCount).toBe('5003')
    const request: FirmwareActionRequest = { ...action, regions: [], rollingCode: { profileId: 'task-1', revision: saved.revision, profile: saved } }
    expect((await backend.programTarget(request, () => undefined)).rollingCode?.value).toBe('6004')
  })

  it.each<[string, Partial<OfflineTaskRequest['offlineRollingCode']>, string]>([
    ['a range wholly below the next value', { startValue: '1001', totalCount: '2' }, '3'],
    ['a range tied to no online profile', { onlineProfileId: null }, '3'],
  ])('moves nothing for %s', async (_name, fields, used) => {
    const { backend, recording, online } = await setUp()
    await backend.writeOfflineTask(recording(fields), () => undefined)
    expect([(await online()).usedCount, (await online()).offlineReserved]).toEqual([used, undefined])
  })

  it.each([
    ['cancelled', 'CANCELLED'],
    ['refused', '离线任务 itemId 必须是 12 位 ASCII 数字'],
  ])('reserves nothing when the recording is %s', async (name, failure) => {
    const { backend, recording, online } = await setUp()
    const request = name === 'refused' ? { ...recording(), itemId: '1' } : recording()
    const run = backend.writeOfflineTask(request, (percent) => {
      if (percent === 50) void backend.cancelOperation()
    })
    await expect(run).rejects.toThrow(failure)
    expect([(await online()).usedCount, (await online()).offlineReserved]).toEqual(['3', undefined])
  })
})

describe('reading the target', () => {
  it('reads the signature and a fuse quickly, and the whole chip with its counting flash', async () => {
    const { backend } = simulator()
    const { events, onProgress } = recorder()
    const quick = await backend.readTarget({ ...action, regions: ['signature', 'lfuse'] }, onProgress)
    expect([...base64ToBytes(quick.regions.signature!.data)]).toEqual([0x1e, 0x95, 0x16])
    expect([...base64ToBytes(quick.regions.lfuse!.data)]).toEqual([0x62])
    expect(quick.regions.lfuse).toMatchObject({ label: 'LFUSE', kind: 'fuse', size: 1 })
    expect(quick).toMatchObject({ complete: false, detectedName: 'PELK6F346B', targetVoltage: 5 })
    expect(quick.identity).toEqual({ kind: 'signature', value: '0x1E 95 16', matches: true, candidateDeviceIds: ['pelk6f346b'] })
    expect(events.map((e) => [e.operation, e.stage, e.progress, e.elapsedMs])).toEqual([
      ['quick-read', 'read', 0, 0], ['quick-read', 'read', 50, 80], ['quick-read', 'done', 100, 160],
    ])
    const full = await backend.readTarget({ ...action, regions: ['flash', 'eeprom'] }, () => undefined)
    expect([...base64ToBytes(full.regions.flash!.data).slice(0, 4)]).toEqual([0x0c, 0x1d, 0x2e, 0x3f])
    expect(full.regions.flash?.validLength).toBe(768)
    expect(full.regions.eeprom?.validLength).toBe(0)
    expect(full.complete).toBe(true)
  })

  it('never reads a PelkB chip id region and has no identity value for chips known by chip id', async () => {
    const { backend } = simulator()
    const read = await backend.readTarget({ ...action, chipId: 'pelk1f1840', regions: ['chipid', 'config1'] }, () => undefined)
    expect(Object.keys(read.regions)).toEqual(['config1'])
    expect(read.identity).toMatchObject({ kind: 'chipId', value: null, matches: null, candidateDeviceIds: [] })
  })
})

describe('simulated programmers', () => {
  it('lists three available programmers and refuses an unknown one', async () => {
    const { backend } = simulator()
    await expect(backend.connect('CV-USB-03')).resolves.toMatchObject({ id: 'CV-USB-03', state: 'connected', transport: 'winusb' })
    const listed = await backend.enumerate()
    expect(listed.map((device) => [device.id, device.state])).toEqual([
      ['CV-COM-01', 'available'], ['CV-HID-02', 'available'], ['CV-USB-03', 'available'],
    ])
    await expect(backend.connect('nope')).rejects.toThrow('Device not found')
  })

  it('takes a programmer named in the unplugged list as gone: not listed, not reachable, its runs ended', async () => {
    const { backend, storage } = simulator()
    storage.setItem('corvane-simulator-unplugged', JSON.stringify(['CV-COM-01']))
    expect((await backend.enumerate()).map((device) => device.id)).toEqual(['CV-HID-02', 'CV-USB-03'])
    await expect(backend.connect('CV-COM-01')).rejects.toThrow('Device not found')
    const lost = '烧录器在操作过程中断开连接，芯片可能只写入了一部分'
    await expect(backend.eraseTarget({ ...action, deviceId: 'CV-COM-01' }, () => undefined)).rejects.toThrow(lost)
    await expect(backend.readTarget({ ...action, deviceId: 'CV-COM-01', regions: ['signature'] }, () => undefined)).rejects.toThrow(lost)
    // The others work on, and a programmer plugged in again is listed again.
    await expect(backend.eraseTarget(action, () => undefined)).resolves.toBeUndefined()
    storage.setItem('corvane-simulator-unplugged', '[]')
    expect(await backend.enumerate()).toHaveLength(3)
  })

  it('tells the page once when its connected programmer is unplugged while idle, and nothing after a disconnect', async () => {
    const { backend, storage, tick } = simulator()
    const gone: string[] = []
    backend.onProgrammerGone((deviceId) => void gone.push(deviceId))
    await backend.connect('CV-COM-01')
    expect(tick()).toBe(1)
    expect(gone).toEqual([])
    storage.setItem('corvane-simulator-unplugged', JSON.stringify(['CV-COM-01']))
    tick()
    expect(gone).toEqual(['CV-COM-01'])
    expect(tick()).toBe(0)

    storage.setItem('corvane-simulator-unplugged', '[]')
    await backend.connect('CV-USB-03')
    await backend.disconnect('CV-USB-03')
    storage.setItem('corvane-simulator-unplugged', JSON.stringify(['CV-USB-03']))
    expect(tick()).toBe(0)
    expect(gone).toEqual(['CV-COM-01'])
  })

  it('calibrates the supply, releases the target, and corrects later voltages', async () => {
    const { backend } = simulator()
    const samples: VoltageSampleProgress[] = []
    const calibration = await backend.calibrateTargetVoltage('CV-USB-03', 'ISP', (sample) => void samples.push(sample))
    expect(samples.map((s) => s.completed)).toEqual([1, 2, 3, 4, 5, 6, 7])
    expect(calibration.samples[0]?.actualVoltage).toBeCloseTo(5.54, 9)
    expect(calibration.samples[6]?.actualVoltage).toBeCloseTo(2.36, 9)
    expect(calibration.fit.degree).toBe(2)
    expect(await backend.readTargetVoltage('CV-USB-03', chip.id, 'ISP')).toBe(0)
    await backend.saveVoltageCalibration('CV-USB-03', calibration)
    expect(await backend.setTargetVoltage('CV-USB-03', chip.id, 'ISP', 5)).toBeCloseTo(5, 9)
    await expect(backend.setTargetVoltage('CV-USB-03', chip.id, 'ISP', 6)).rejects.toThrow('目标电压超出拟合实测范围')
    await expect(backend.saveVoltageCalibration('CV-COM-01', calibration)).rejects.toThrow('拟合结果属于其他烧录器，请重新采样')
    await expect(backend.saveVoltageCalibration('CV-USB-03', null)).resolves.toBeNull()
    expect(await backend.setTargetVoltage('CV-USB-03', chip.id, 'ISP', 6)).toBe(6)
  })

  it('keeps VPP to PelkB chips on ICP within their range', async () => {
    const { backend } = simulator()
    await expect(backend.readTargetVpp('CV-USB-03', chip.id, 'ISP')).rejects.toThrow('VPP 仅适用于 PelkB 的 ICP 接口')
    expect(await backend.readTargetVpp('CV-USB-03', 'pelk1f1840', 'ICSP')).toBe(12)
    const pic = requireChip('pelk1f1840')
    await expect(backend.setTargetVpp('CV-USB-03', pic.id, 'ICSP', 20)).rejects.toThrow(
      `VPP 电压必须在 ${pic.electrical.vppMin!.toFixed(1)}-${pic.electrical.vppMax!.toFixed(1)} V 范围内`)
  })

  it('checks a local programmer firmware file', async () => {
    const { backend } = simulator()
    const file = (name: string, bytes: number[]) => ({
      name, size: bytes.length, lastModified: 5, arrayBuffer: async () => Uint8Array.from(bytes).buffer,
    })
    const bin = await backend.inspectProgrammerFirmwareFile(file('app.bin', [1, 2, 3]))
    expect(bin).toMatchObject({ size: 4, startAddress: 0x0800c000, endAddress: 0x0800c003, blockCount: 1, format: 'BIN', updateId: 'browser-local:app.bin:3:5' })
    expect(bin.sha256).toMatch(/^[0-9a-f]{64}$/)
    const hex = new TextEncoder().encode(':0200000001FFFE\n:020800000202F2\n:00000001FF\n')
    const two = await backend.inspectProgrammerFirmwareFile(file('app.hex', [...hex]))
    expect(two).toMatchObject({ startAddress: 0x0800c000, endAddress: 0x0800c801, blockCount: 2, size: 4 })
    await expect(backend.inspectProgrammerFirmwareFile(file('app.elf', [1]))).rejects.toThrow('固件必须是 .bin 或 .hex 文件')
    await expect(backend.inspectProgrammerFirmwareFile(file('app.bin', []))).rejects.toThrow('固件文件为空')
    await expect(backend.updateProgrammerFirmware('CV-USB-03', 'application:1', '')).rejects.toThrow('PROGRAMMER_FIRMWARE_UPDATE_NOT_AVAILABLE')
  })

  it('downloads nothing real and stops a download on cancel', async () => {
    const { backend } = simulator()
    const phases: string[] = []
    const download = backend.downloadUpdate('application', '1.2.0', (p) => {
      phases.push(p.phase)
      if (p.progress === 30) void backend.cancelUpdate()
    })
    await expect(download).rejects.toThrow('UPDATE_CANCELLED')
    expect(phases).toEqual(['downloading', 'downloading', 'downloading', 'downloading'])
    await expect(backend.downloadUpdate('application', '1.2.0')).resolves.toMatchObject({ updateId: 'application:1.2.0', verified: true })
    expect((await backend.checkForUpdates()).latest).toEqual({})
  })
})

describe('the simulated update service', () => {
  it.each([['Linux x86_64', 'linux-x64'], ['Win32', 'win32-x64']])('names the platform of a page on %s as %s', async (platform, expected) => {
    const { backend } = simulator({ platform })
    expect((await backend.checkForUpdates()).manifest?.platform).toBe(expected)
  })
})

describe('task workspace', () => {
  it('lets the first page edit and keeps a second one read-only until the first is gone', async () => {
    const locks = fakeLocks()
    const storage = memoryStorage()
    const first = simulator({ locks, storage })
    const second = simulator({ locks, storage })
    expect(await first.backend.taskEditStatus()).toBe(false)
    expect(await second.backend.taskEditStatus()).toBe(true)
    await first.backend.saveTasks([{ id: 'a' }])
    await expect(second.backend.saveTasks([{ id: 'b' }])).rejects.toThrow('TASK_READ_ONLY: 当前任务被其他烧录器实例占用，处于只读状态。')
    expect(await second.backend.loadTasks()).toEqual([{ id: 'a' }])
    first.hidePage()
    await Promise.resolve()
    expect(await second.backend.taskEditStatus()).toBe(false)
  })

  it('takes the older offline projects over as program tasks', async () => {
    const { backend, storage } = simulator()
    storage.setItem('corvane-offline-projects', JSON.stringify([{ id: 'old' }]))
    expect(await backend.loadTasks()).toEqual([{ id: 'old' }])
    expect(JSON.parse(storage.getItem('corvane-program-tasks')!)).toEqual({ schemaVersion: 2, tasks: [{ id: 'old' }] })
    storage.setItem('corvane-program-tasks', '{broken')
    expect(await backend.loadTasks()).toEqual([{ id: 'old' }])
  })

  it('exports a region as the file its name says: Intel HEX text, raw bytes or JSON', async () => {
    const { backend, downloads } = simulator()
    const bytes = Uint8Array.from([0x0C, 0x1D, 0x2E])
    const region = { id: 'flash', label: 'FLASH', kind: 'flash', size: 3, validLength: 3, crc32: crc32Hex(bytes), data: bytesToBase64(bytes) }
    await expect(backend.exportRegion(region, 'hex', 'chip-flash.hex')).resolves.toBe('chip-flash.hex')
    await backend.exportRegion(region, 'bin', 'chip-flash.bin')
    expect(await downloads[0]!.content.text()).toBe(':030000000C1D2EA6\n:00000001FF\n')
    expect([...new Uint8Array(await downloads[1]!.content.arrayBuffer())]).toEqual([0x0C, 0x1D, 0x2E])
  })

  it('offers saved task files as downloads', async () => {
    const { backend, downloads } = simulator()
    expect(await backend.saveTaskFile({ id: 't', name: '' })).toBe('corvane-task.json')
    expect(JSON.parse(await downloads[0]!.content.text())).toEqual({ schemaVersion: 2, tasks: [{ id: 't', name: '' }] })
  })
})
