import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { BackendInterface } from '@/backend/backendInterface'
import type {
  FirmwareInspection,
  FirmwareRegion,
  OperationProgressEvent,
  ProgrammerDevice,
  StoredTask,
  TargetReadResult,
} from '@/backend/records'
import { memoryStorage } from '@/backend/simulator/__tests__/testEnvironment'
import { requireChip } from '@/utils/chips'
import { bytesToBase64, crc32Hex } from '@/utils/codecs'
import { emptyFirmwarePackage } from '@/utils/taskModel'
import { identityVerdict, mismatchKey } from './chipModule'
import { mergeInspection } from './firmwarePackageModule'
import { deferred, desktopTestPlatform, scriptedBackend, type BackendScript } from '@/testing/doubles'

const platform = vi.hoisted(() => ({}) as Record<string, unknown>)
vi.mock('./platform', () => ({ appPlatform: platform }))

const { useAppStore } = await import('.')

const PROGRAMMER: ProgrammerDevice = { id: 'USB', name: 'Pelk Programmer', transport: 'winusb', state: 'available', vid: '16C0', pid: '05DF' }
const AVR = requireChip('pelk6f346b')

function region(id: string, bytes: Uint8Array, extra: Partial<FirmwareRegion> = {}): FirmwareRegion {
  return {
    id, kind: id, sourceId: 's', sourceName: 'file.hex', size: bytes.length, validLength: bytes.length, crc32: crc32Hex(bytes),
    startAddress: 0, endAddress: bytes.length - 1, data: bytesToBase64(bytes), enabled: true, dangerous: false, ...extra,
  }
}

function readResult(chipId: string, identity: TargetReadResult['identity'], regions: Record<string, Uint8Array> = {}): TargetReadResult {
  const snapshots = Object.fromEntries(Object.entries(regions).map(([id, bytes]) => [id, {
    id, label: id.toUpperCase(), kind: id, size: bytes.length, validLength: bytes.length, crc32: crc32Hex(bytes), data: bytesToBase64(bytes),
  }]))
  return { deviceId: PROGRAMMER.id, chipId, detectedName: chipId, identity, readAt: Date.now(), complete: false, regions: snapshots, warnings: [] }
}

const matchingSignature = { kind: 'signature', value: '0x1E 95 16', matches: true, candidateDeviceIds: ['pelk6f346b'] }

type Script = BackendScript

let calls: string[]
let script: Script

function backend(): BackendInterface {
  const base: Script = {
    taskEditStatus: async () => false,
    connect: async () => ({ ...PROGRAMMER, state: 'connected' }),
    releaseTarget: async () => undefined,
    readOfflinePackages: async () => ({ status: { used: 0, capacity: 1, activeIndex: null }, packages: [] }),
    readTargetVoltage: async () => 5,
    readTarget: async () => readResult('pelk6f346b', matchingSignature),
    cancelOperation: async () => true,
    loadTasks: async () => [],
    saveTasks: async () => undefined,
    loadRollingCodeState: async () => ({ schemaVersion: 1, profiles: {} }),
    previewRollingCode: async () => ({ profileId: 't1', revision: 0, values: [], conflicts: [], exhausted: false }),
  }
  return scriptedBackend(base, () => script, (name) => calls.push(name))
}

beforeEach(() => {
  calls = []
  script = {}
  const storage = memoryStorage()
  // Connect by hand only: nothing scans or identifies on its own.
  storage.setItem('corvane-connection-settings', JSON.stringify({ autoConnect: false, autoScan: false }))
  Object.assign(platform, desktopTestPlatform(backend, storage))
  setActivePinia(createPinia())
})

async function connectedStore() {
  const store = useAppStore()
  await store.connect(PROGRAMMER)
  return store
}

async function identifiedStore() {
  const store = await connectedStore()
  expect(await store.connectTarget()).toBe(true)
  calls = []
  return store
}

describe('identity verdict', () => {
  const chipIdChip = requireChip('pelk1f1840')
  const noneChip = [AVR, chipIdChip].find((chip) => chip.identity.kind === 'none') ?? { ...AVR, identity: { ...AVR.identity, kind: 'none' as const } }
  const otherSignature = { kind: 'signature', value: '0x1E 95 0F', matches: null, candidateDeviceIds: [] }
  const cases: Array<[string, typeof AVR, TargetReadResult['identity'] | null, string | undefined, boolean]> = [
    ['a read verdict true is taken as it is', AVR, matchingSignature, undefined, true],
    ['a read verdict false is taken as it is', chipIdChip, { kind: 'chipId', value: '0x1234', matches: false, candidateDeviceIds: [] }, undefined, false],
    ['no verdict for a readable kind means no match', AVR, otherSignature, undefined, false],
    ['without a read, a signature chip counts as matching', AVR, null, undefined, true],
    ['without a read, a chip-id chip does not', chipIdChip, null, undefined, false],
    ['the programmer\'s probed signature decides without a read value', AVR, null, '0x1E 95 16', true],
    ['another chip\'s probed signature does not match', AVR, null, '0x1E 95 0F', false],
    ['a chip without readable identity matches any value', noneChip, null, '0x00', true],
  ]
  it.each(cases)('%s', (_name, chip, identity, probed, expected) => {
    const snapshot = identity ? readResult(chip.id, identity) : null
    expect(identityVerdict({ chip, snapshot, programmerSignature: probed })).toBe(expected)
  })

  it('gives a force-mode key only for a chip-id mismatch of a chip identified by chip id', () => {
    const chipIdChip2 = requireChip('pelk1f1840')
    const mismatch = readResult(chipIdChip2.id, { kind: 'chipId', value: '0x2AC0', matches: false, candidateDeviceIds: [] })
    expect(mismatchKey(chipIdChip2, mismatch)).toBe(`USB:${chipIdChip2.id}:0x2AC0`)
    const wrongSignature = readResult(AVR.id, { kind: 'signature', value: '0x1E 95 0F', matches: false, candidateDeviceIds: [] })
    expect(mismatchKey(AVR, wrongSignature)).toBeNull()
  })
})

describe('target supply before identification', () => {
  async function connectWithReading(volts: number | null, mode: 'off' | 'ask' | 'always') {
    const store = await connectedStore()
    store.settings.autoPowerMode = mode
    const readings = [volts, 4.9]
    script.readTargetVoltage = async () => readings.shift()
    script.setTargetVoltage = async (_id: never, _chip: never, _protocol: never, wanted: never) => wanted
    calls = []
    const connecting = store.connectTarget()
    return { store, connecting }
  }

  it('passes a supply of exactly 2.00 V and goes on to the quick read', async () => {
    const { store, connecting } = await connectWithReading(2, 'ask')
    expect(await connecting).toBe(true)
    expect(calls).toEqual(['readTargetVoltage', 'readTarget'])
    expect(store.targetConnected).toBe(true)
  })

  it('lets the identification go on when the supply read gives nothing', async () => {
    const { connecting } = await connectWithReading(null, 'off')
    expect(await connecting).toBe(true)
    expect(calls).toContain('readTarget')
  })

  it('refuses 1.99 V in mode "off" with the external-supply failure and reads nothing', async () => {
    const { store, connecting } = await connectWithReading(1.99, 'off')
    expect(await connecting).toBe(false)
    expect(calls).toEqual(['readTargetVoltage'])
    expect(store.operationError).toBe('烧录无法完成，请外部提供供电')
    expect(store.progress.status).toBe('failed')
    expect(store.options.power.source).toBe('external')
  })

  it('powers the target in mode "always" and checks the supply again', async () => {
    const { store, connecting } = await connectWithReading(1.2, 'always')
    expect(await connecting).toBe(true)
    expect(calls).toEqual(['readTargetVoltage', 'setTargetVoltage', 'readTargetVoltage', 'readTarget'])
    expect(store.options.power.source).toBe('programmer')
  })

  it('asks in mode "ask"; "yes" with the remember option "off" powers once and stores "off"', async () => {
    const { store, connecting } = await connectWithReading(0.4, 'ask')
    await vi.waitFor(() => expect(store.lowVoltagePrompt).not.toBeNull())
    expect(store.lowVoltagePrompt?.value).toBe(0.4)
    store.setLowVoltageRememberMode('off')
    store.confirmLowVoltage()
    expect(await connecting).toBe(true)
    expect(store.options.power.source).toBe('programmer')
    expect(store.settings.autoPowerMode).toBe('off')
  })

  it('answers an open prompt with "no" when the programmer changes', async () => {
    const { store, connecting } = await connectWithReading(0.4, 'ask')
    await vi.waitFor(() => expect(store.lowVoltagePrompt).not.toBeNull())
    store.invalidateLowVoltageCheck()
    expect(await connecting).toBe(false)
    expect(store.lowVoltagePrompt).toBeNull()
    expect(calls).not.toContain('setTargetVoltage')
  })
})

describe('stale answers', () => {
  it('drops progress and the result of an erase once another chip was selected', async () => {
    const store = await identifiedStore()
    const answer = deferred<unknown>()
    let report: (event: OperationProgressEvent) => void = () => undefined
    script.eraseTarget = (_request: never, onProgress: never) => {
      report = onProgress
      return answer.promise
    }
    const erasing = store.eraseTarget()
    await vi.waitFor(() => expect(calls).toContain('eraseTarget'))
    report({ operation: 'erase-target', stage: 'erase', progress: 40, elapsedMs: 100, message: '正在擦除', cancellable: true })
    expect(store.progress.progress).toBe(40)
    store.selectChip('pelk1f1840')
    expect(calls).toContain('cancelOperation')
    report({ operation: 'erase-target', stage: 'erase', progress: 80, elapsedMs: 200, message: '正在擦除', cancellable: true })
    answer.resolve(undefined)
    expect(await erasing).toBe(false)
    expect(store.operationProgress).toBeNull()
    expect(store.progress.progress).not.toBe(80)
    expect(store.history.filter((record) => record.chipId === 'pelk6f346b')).toEqual([])
  })

  it('keeps the target voltage of the newest read only', async () => {
    const store = await connectedStore()
    const first = deferred<number>()
    script.readTargetVoltage = () => first.promise
    const reading = store.readTargetVoltage()
    store.resetTargetVoltageRead()
    script.readTargetVoltage = async () => 3.3
    expect(await store.readTargetVoltage()).toBe(3.3)
    first.resolve(1.1)
    expect(await reading).toBe(1.1)
    expect(store.connectedDevice?.targetVoltage).toBe(3.3)
  })

  it('leaves only the answer for the new chip when the chip changes during a re-inspection', async () => {
    const store = await connectedStore()
    const late = deferred<FirmwareInspection>()
    const bytes = Uint8Array.from([1, 2, 3, 4])
    const source = { id: 'src', name: 'app.hex', size: 4, format: 'HEX', checksum: 'c', modifiedAt: 0, data: bytesToBase64(bytes), assignment: 'flash' }
    const answers: Array<Promise<FirmwareInspection>> = [
      late.promise,
      Promise.resolve({ source, regions: [region('flash', bytes, { sourceId: 'src', crc32: 'NEWCHIP0' })], warnings: [] }),
    ]
    script.inspectFirmware = () => answers.shift()!
    store.setFirmwarePackage({ ...emptyFirmwarePackage(), sources: [source], regions: { flash: region('flash', bytes, { sourceId: 'src' }) } })
    store.selectChip('pelk6f346')
    await vi.waitFor(() => expect(store.firmware.regions.flash?.crc32).toBe('NEWCHIP0'))
    late.resolve({ source, regions: [region('flash', bytes, { sourceId: 'src', crc32: 'OLDCHIP0' })], warnings: [] })
    await Promise.resolve()
    expect(store.firmware.regions.flash?.crc32).toBe('NEWCHIP0')
    expect(store.firmwareValidationPending).toBe(false)
    expect(store.firmwareValidationError).toBe('')
  })
})

describe('a firmware check in progress', () => {
  const bytes = Uint8Array.from([1, 2, 3, 4])
  const source = { id: 'src', name: 'app.hex', size: 4, format: 'HEX', checksum: 'c', modifiedAt: 0, data: bytesToBase64(bytes), assignment: 'flash' }
  const restored = () => ({ ...emptyFirmwarePackage(), sources: [source], regions: { flash: region('flash', bytes, { sourceId: 'src' }) } })
  const cases: Array<[string, () => Promise<ReturnType<typeof useAppStore>>, boolean]> = [
    ['waits for the target while none is connected', connectedStore, true],
    ['is under way once the target is connected', identifiedStore, false],
  ]

  it.each(cases)('%s', async (_name, open, awaitsTarget) => {
    const store = await open()
    const answer = deferred<FirmwareInspection>()
    script.inspectFirmware = () => answer.promise
    store.setFirmwarePackage(restored())
    expect([store.firmwareValidationPending, store.firmwareValidationAwaitsTarget]).toEqual([true, awaitsTarget])
    answer.resolve({ source, regions: [region('flash', bytes, { sourceId: 'src' })], warnings: [] })
    await vi.waitFor(() => expect(store.firmwareValidationPending).toBe(false))
    expect(store.firmwareValidationAwaitsTarget).toBe(false)
  })
})

describe('firmware slots', () => {
  const source = (id: string, assignment: string) =>
    ({ id, name: `${id}.file`, size: 4, format: 'HEX', checksum: id, modifiedAt: 0, data: '', assignment })
  const inspection = (id: string, assignment: string, regionIds: string[]): FirmwareInspection => ({
    source: source(id, assignment),
    regions: regionIds.map((regionId) => region(regionId, Uint8Array.from([1]), { sourceId: id })),
    warnings: [],
  })
  const add = (pkg: ReturnType<typeof emptyFirmwarePackage>, next: FirmwareInspection) => mergeInspection(pkg, next, next.regions)
  const summary = (pkg: ReturnType<typeof emptyFirmwarePackage>) => ({
    sources: pkg.sources.map((entry) => `${entry.id}:${entry.assignment}`),
    regions: Object.fromEntries(Object.entries(pkg.regions).map(([id, entry]) => [id, entry.sourceId])),
  })

  it('keeps an EEPROM file beside an ELF file, and a flash file replaces the ELF file', () => {
    const elf = add(emptyFirmwarePackage(), inspection('elf', 'auto', ['flash']))
    const withEeprom = add(elf, inspection('eep', 'eeprom', ['eeprom']))
    expect(summary(withEeprom)).toEqual({ sources: ['elf:auto', 'eep:eeprom'], regions: { flash: 'elf', eeprom: 'eep' } })
    const withFlash = add(withEeprom, inspection('bin', 'flash', ['flash']))
    expect(summary(withFlash)).toEqual({ sources: ['eep:eeprom', 'bin:flash'], regions: { eeprom: 'eep', flash: 'bin' } })
  })

  it('replaces the flash file with a third flash file and keeps the EEPROM file', () => {
    let pkg = add(emptyFirmwarePackage(), inspection('f1', 'flash', ['flash']))
    pkg = add(pkg, inspection('e1', 'eeprom', ['eeprom']))
    pkg = add(pkg, inspection('f2', 'flash', ['flash']))
    expect(summary(pkg)).toEqual({ sources: ['e1:eeprom', 'f2:flash'], regions: { eeprom: 'e1', flash: 'f2' } })
  })

  it('keeps the EEPROM file when a new unified file brings no EEPROM', () => {
    let pkg = add(emptyFirmwarePackage(), inspection('e1', 'eeprom', ['eeprom']))
    pkg = add(pkg, inspection('all', 'auto', ['flash']))
    expect(summary(pkg)).toEqual({ sources: ['all:auto', 'e1:eeprom'], regions: { flash: 'all', eeprom: 'e1' } })
  })

  it('sends .EEP files as HEX, refuses other extensions, and checks the flash size', async () => {
    const store = await connectedStore()
    const file = (name: string) => ({ name, lastModified: 0, arrayBuffer: async () => new ArrayBuffer(4) })
    const formats: string[] = []
    const flashSize = AVR.flashSize
    let end = flashSize
    script.inspectFirmware = async (request: never) => {
      const { format, sourceId } = request as { format: string; sourceId: string }
      formats.push(format)
      return { source: source(sourceId, 'auto'), regions: [region('flash', new Uint8Array(4), { startAddress: 0, endAddress: end })], warnings: [] }
    }
    await expect(store.inspectFirmwareFile(file('notes.txt'), 'auto')).rejects.toThrow('UNSUPPORTED_FILE')
    await expect(store.inspectFirmwareFile(file('data.EEP'), 'auto')).rejects.toThrow(`FLASH 数据超出 ${flashSize} 字节容量`)
    end = flashSize - 1
    await expect(store.inspectFirmwareFile(file('app.hex'), 'auto')).resolves.toBeTruthy()
    expect(formats).toEqual(['HEX', 'HEX'])
  })

  it('refuses to swap when the flash image does not fit the EEPROM', async () => {
    const store = await connectedStore()
    const big = region('flash', new Uint8Array(AVR.eepromSize + 1), { sourceId: 'f' })
    store.firmware = { sources: [source('f', 'flash'), source('e', 'eeprom')], providers: {}, regions: { flash: big, eeprom: region('eeprom', new Uint8Array(8), { sourceId: 'e' }) }, warnings: [] }
    expect(() => store.swapFirmwareSources()).toThrow(`FLASH 文件超出 EEPROM 的 ${AVR.eepromSize} 字节容量，无法互换`)
    store.firmware = { ...store.firmware, regions: { flash: region('flash', new Uint8Array(16), { sourceId: 'f' }), eeprom: region('eeprom', new Uint8Array(8), { sourceId: 'e' }) } }
    expect(store.swapFirmwareSources()).toBe(true)
    expect(store.firmware.regions.flash?.sourceId).toBe('e')
    expect(store.firmware.sources.map((entry) => `${entry.id}:${entry.assignment}`)).toEqual(['f:eeprom', 'e:flash'])
  })
})

describe('programming', () => {
  async function programmableStore() {
    const store = await identifiedStore()
    store.tasks = [{ ...(await import('@/utils/taskModel')).normalizeTask({ id: 't1', chipId: 'pelk6f346b' }) }]
    store.selectedTaskId = 't1'
    store.firmware = { ...emptyFirmwarePackage(), regions: { flash: region('flash', Uint8Array.from([1, 2])) } }
    calls = []
    return store
  }

  it('refuses a program run at the count limit without programming, releasing a held target first', async () => {
    const store = await programmableStore()
    store.applyProgramCounter({ enabled: true, limit: 3, completed: 3 })
    store.targetHeld = true
    expect(await store.runProgram()).toBe(false)
    expect(calls).toEqual(['releaseTarget'])
    expect(store.progress.message).toBe('已达到烧录数量上限（3/3），请重置计数或调整目标数量')
  })

  it('counts a successful run, records the history and keeps a "hold" target held', async () => {
    const store = await programmableStore()
    store.options.power.resetAfterProgramming = 'hold'
    script.programTarget = async (_request: never, onProgress: never) => {
      ;(onProgress as (event: OperationProgressEvent) => void)({ operation: 'program-target', stage: 'write', progress: 50, elapsedMs: 10, message: 'w', cancellable: false })
      return {}
    }
    expect(await store.runProgram()).toBe(true)
    expect(store.targetHeld).toBe(true)
    expect(store.programCounter.completed).toBe(1)
    expect(store.tasks[0]?.programCounter.completed).toBe(1)
    expect(store.history[0]).toMatchObject({ result: 'success', chipId: 'pelk6f346b', transport: 'winusb', log: ['烧录与校验完成'] })
    expect(calls.filter((call) => call !== 'taskEditStatus')).toEqual(['programTarget', 'saveTasks'])
  })

  describe('the end of a run, for a window that closes when it ends', () => {
    const flush = () => new Promise((resolve) => setTimeout(resolve, 0))
    it.each([
      ['a programmed chip, once its counter and task are saved', async () => ({}), 'success', true],
      ['a failed run, once it has recorded its failure', async () => { throw new Error('avrdude: initialization failed, rc=-1') }, 'failed', false],
    ])('is settled for %s', async (_name, programTarget, result, saves) => {
      const store = await programmableStore()
      const save = deferred<undefined>()
      const reply = deferred<unknown>()
      script.programTarget = () => reply.promise
      script.saveTasks = () => save.promise
      let settled = false
      const run = store.runProgram()
      await flush()
      void store.runEndSettled().then(() => { settled = true })
      await flush()
      expect(settled).toBe(false)
      // The back end's operation has ended; a programmed chip still has its counter to save.
      programTarget().then(reply.resolve, reply.reject)
      await flush()
      expect(settled).toBe(!saves)
      save.resolve(undefined)
      await run
      await flush()
      expect(settled).toBe(true)
      expect(store.history[0]?.result).toBe(result)
      expect(store.tasks[0]?.programCounter.completed).toBe(saves ? 1 : 0)
    })

    it('saves the program count after the rolling-code reload has saved the newer profile, so neither save is lost', async () => {
      const store = await programmableStore()
      const profile = { ...store.rollingCodeDraft('t1'), enabled: true, startAddress: 0x200 }
      store.tasks = store.tasks.map((task) => ({ ...task, rollingCodeProfile: profile }))
      const load = deferred<unknown>()
      const firstSave = deferred<undefined>()
      const saved: Array<Array<{ programCounter: { completed: number }; rollingCodeProfile: { usedCount: string } }>> = []
      script.previewRollingCode = async () => ({ profileId: 't1', revision: profile.revision, values: [{ displayValue: '0x1' }], conflicts: [], exhausted: false })
      script.programTarget = async () => ({ rollingCode: { displayValue: '0x1', memory: 'flash', startAddress: 0x200, storageHex: '01' } })
      script.loadRollingCodeState = () => load.promise
      // The back end stores the lists in the order they were sent; the first takes a while.
      script.saveTasks = (list: never) => {
        saved.push(list)
        return saved.length === 1 ? firstSave.promise : Promise.resolve(undefined)
      }
      const run = store.runProgram()
      await new Promise((resolve) => setTimeout(resolve, 0))
      load.resolve({ schemaVersion: 1, profiles: { t1: { ...profile, usedCount: '1' } } })
      await new Promise((resolve) => setTimeout(resolve, 0))
      firstSave.resolve(undefined)
      expect(await run).toBe(true)
      await store.runEndSettled()
      const last = saved.at(-1)?.[0]
      expect([last?.programCounter.completed, last?.rollingCodeProfile.usedCount]).toEqual([1, '1'])
    })

    it('is settled at once when no run has started', async () => {
      const store = await programmableStore()
      await expect(store.runEndSettled()).resolves.toBeUndefined()
    })
  })

  it('ends a cancelled run as cancelled and releases a "hold" target', async () => {
    const store = await programmableStore()
    store.options.power.resetAfterProgramming = 'hold'
    script.programTarget = async () => {
      throw 'CANCELLED'
    }
    expect(await store.runProgram()).toBe(false)
    await vi.waitFor(() => expect(store.targetHeld).toBe(false))
    expect(store.progress.status).toBe('cancelled')
    expect(store.progress.message).toBe('任务已由用户取消')
    expect(store.history[0]?.result).toBe('cancelled')
    expect(store.operationRunning).toBe(false)
  })

  it('refuses to program while the workspace is read-only and opens the prompt', async () => {
    const store = await programmableStore()
    store.taskReadOnly = true
    expect(await store.runProgram()).toBe(false)
    expect(store.taskAccessPrompt).toBe('read-only')
    expect(calls).toEqual([])
  })

  it('reports a blank check of a chip without EEPROM for FLASH only; a short read is not blank', async () => {
    const store = await identifiedStore()
    const chip = store.chips.find((candidate) => !candidate.memoryRegions.some((entry) => entry.kind === 'eeprom'))!
    store.selectChip(chip.id)
    const flash = chip.memoryRegions.find((entry) => entry.kind === 'flash')!
    const unreadable = { kind: 'none', value: null, matches: null, candidateDeviceIds: [] }
    script.readTarget = async () => readResult(chip.id, unreadable)
    expect(await store.connectTarget()).toBe(true)
    script.readTarget = async () => readResult(chip.id, unreadable,
      { flash: new Uint8Array(flash.size - 2).fill(0xff) })
    const blank = await store.blankCheckTarget()
    expect(store.progress.message).toBe('FLASH 存在数据')
    expect(blank).toBe(false)
  })
})

describe('target voltage', () => {
  it('refuses a voltage outside the chip range with the range in the message', async () => {
    const store = await connectedStore()
    store.options.power.source = 'programmer'
    expect(await store.setTargetVoltage(1.7)).toBe(false)
    expect(store.targetVoltageError).toBe('目标电压必须在 1.8-5.5 V 范围内。')
  })

  it('switches both voltage fields to the chip default when the new chip cannot take the wanted one', () => {
    const store = useAppStore()
    const lowVoltage = store.chips.find((chip) => chip.electrical.vccMax < 5)
    if (!lowVoltage) return
    store.selectChip(lowVoltage.id)
    expect(store.options.targetVoltage).toBe(lowVoltage.electrical.defaultVoltage)
    expect(store.options.power.targetVoltage).toBe(lowVoltage.electrical.defaultVoltage)
  })
})

describe('task workspace lock', () => {
  it('marks the workspace read-only when a save is refused by another instance', async () => {
    const store = useAppStore()
    script.saveTasks = async () => {
      throw 'TASK_READ_ONLY: 当前任务被其他烧录器实例占用，处于只读状态。'
    }
    await expect(store.saveTasks([])).rejects.toBe('TASK_READ_ONLY: 当前任务被其他烧录器实例占用，处于只读状态。')
    expect(store.taskReadOnly).toBe(true)
    expect(store.taskSaveState).toBe('error')
    expect(store.taskAccessPrompt).toBe('read-only')
    calls = []
    await store.checkTaskWorkspace()
    expect(calls).toEqual([])
  })

  it('keeps the current task id for a task file opened to replace it', async () => {
    const store = useAppStore()
    const { normalizeTask } = await import('@/utils/taskModel')
    store.tasks = [normalizeTask({ id: 'mine', chipId: 'pelk6f346b', name: 'A' })]
    store.selectedTaskId = 'mine'
    script.selectTaskFile = async () => [{ id: 'theirs', chipId: 'pelk6f346b', name: 'B' }]
    const opened = await store.openTaskFile({ replaceCurrent: true })
    expect(opened?.tasks.map((task) => [task.id, task.name])).toEqual([['mine', 'B']])
    expect(store.tasks.map((task) => task.name)).toEqual(['B'])
  })

  // 'ab' and twenty 3-byte characters make 62 bytes; the next one would pass the 64-byte limit.
  const chinese = '烧'.repeat(30)
  it.each([
    ['a 200-character name', 'x'.repeat(200), 'x'.repeat(64), true, false],
    ['a name whose limit falls inside a character', `ab${chinese}`, `ab${'烧'.repeat(20)}`, true, false],
    ['a name of exactly 64 bytes', 'y'.repeat(64), 'y'.repeat(64), false, false],
    ['a long name replacing the current task', 'z'.repeat(65), 'z'.repeat(64), true, true],
  ])('holds an opened task exactly as stored: %s', async (_name, name, kept, shortened, replaceCurrent) => {
    const store = useAppStore()
    const { normalizeTask } = await import('@/utils/taskModel')
    store.tasks = [normalizeTask({ id: 'mine', chipId: 'pelk6f346b', name: 'A' })]
    store.selectedTaskId = 'mine'
    let written: StoredTask[] = []
    script.saveTasks = async (list: StoredTask[]) => { written = list }
    script.selectTaskFile = async () => [{ id: 'file', chipId: 'pelk6f346b', name }]
    const opened = await store.openTaskFile({ replaceCurrent })
    const id = replaceCurrent ? 'mine' : 'file'
    expect(opened?.tasks.map((task) => task.name)).toEqual([kept])
    expect(opened?.shortenedIds).toEqual(shortened ? [id] : [])
    expect(store.tasks.find((task) => task.id === id)?.name).toBe(kept)
    expect(written.find((task) => task.id === id)?.name).toBe(kept)
  })
})

describe('a read after the chip changed', () => {
  const bytes = (length: number, value: number) => new Uint8Array(length).fill(value)
  const fullRead = () => ({ ...readResult('pelk6f346b', matchingSignature, {
    flash: bytes(32, 0x11), eeprom: bytes(8, 0x22), lfuse: bytes(1, 0xE2), lock: bytes(1, 0xFF), signature: Uint8Array.from([0x1E, 0x95, 0x16]),
  }), complete: true })

  async function readStore() {
    const store = await identifiedStore()
    store.tasks = [{ ...(await import('@/utils/taskModel')).normalizeTask({ id: 't1', chipId: 'pelk6f346b' }) }]
    store.selectedTaskId = 't1'
    store.firmware = { ...emptyFirmwarePackage(), regions: { flash: region('flash', Uint8Array.from([1, 2])) } }
    script.readTarget = async () => fullRead()
    expect(await store.readTarget(true)).toBe(true)
    expect(store.outdatedRegionIds).toEqual([])
    return store
  }

  it.each([
    ['an erase', async (store: Awaited<ReturnType<typeof readStore>>) => store.eraseTarget(), ['flash', 'eeprom', 'lock']],
    ['a failed erase', async (store: Awaited<ReturnType<typeof readStore>>) => {
      script.eraseTarget = async () => { throw new Error('avrdude: initialization failed, rc=-1') }
      return store.eraseTarget()
    }, ['flash', 'eeprom', 'lock']],
    ['a programming run without erase and configuration', async (store: Awaited<ReturnType<typeof readStore>>) => {
      store.options.eraseBeforeWrite = false
      store.applyProgramConfig({ ...store.programConfigValues }, false)
      return store.runProgram()
    }, ['flash']],
    ['a programming run with erase and configuration', async (store: Awaited<ReturnType<typeof readStore>>) => store.runProgram(),
      ['flash', 'eeprom', 'lfuse', 'lock']],
    ['a flash write-back, which erases the chip first', async (store: Awaited<ReturnType<typeof readStore>>) => {
      script.writeMemoryRegion = async (request: never) => ({ ...store.targetSnapshot!.regions.flash!, data: (request as { data: string }).data })
      return store.writeMemory(store.targetSnapshot!.regions.flash!, bytes(32, 0x33))
    }, ['eeprom', 'lock']],
    ['a fuse write-back', async (store: Awaited<ReturnType<typeof readStore>>) => {
      script.writeConfig = async () => { throw new Error('写入失败') }
      return store.writeFuses([{ id: 'lfuse', oldValue: 0xE2, newValue: 0xFF }])
    }, ['lfuse']],
  ])('marks what %s touched as outdated until the next read', async (_name, act, outdated) => {
    const store = await readStore()
    script.eraseTarget ??= async () => undefined
    script.programTarget ??= async () => ({})
    await act(store)
    expect(store.outdatedRegionIds).toEqual(outdated)
    calls = []
    expect(await store.exportTargetDataAsUnifiedHex()).toBe(false)
    expect(calls).toEqual([])

    script.readTarget = async () => readResult('pelk6f346b', matchingSignature, { eeprom: bytes(8, 0x44) })
    expect(await store.readTarget(false)).toBe(true)
    expect(store.outdatedRegionIds).toEqual(outdated.filter((id) => id !== 'eeprom'))
    script.readTarget = async () => fullRead()
    expect(await store.readTarget(true)).toBe(true)
    expect(store.outdatedRegionIds).toEqual([])
  })
})

describe('a run that fails after its last progress record', () => {
  const progressAt = (elapsedMs: number): OperationProgressEvent => ({
    operation: 'full-read', stage: 'read', region: 'flash', progress: 40, elapsedMs, message: 'Reading', cancellable: true,
  })

  it('shows the time the whole run took, not the time of its last record', async () => {
    const store = await identifiedStore()
    let now = 1_000_000
    const clock = vi.spyOn(Date, 'now').mockImplementation(() => now)
    try {
      script.readTarget = async (_request: never, onEvent: (event: OperationProgressEvent) => void) => {
        now += 18_300
        onEvent(progressAt(18_300))
        now += 72_000  // the programmer stopped answering: nothing more until the run is stopped
        throw new Error('烧录器 60 秒无响应，操作已停止，芯片未被写入')
      }
      expect(await store.readTarget(true)).toBe(false)
      expect(store.progress.status).toBe('failed')
      expect(store.progress.elapsedMs).toBe(90_300)
      expect(store.operationProgress?.elapsedMs).toBe(90_300)
    } finally {
      clock.mockRestore()
    }
  })
})

describe('exports', () => {
  it('say where the file went, and nothing when the dialog was cancelled', async () => {
    const store = await identifiedStore()
    const bytes = Uint8Array.from([1, 2, 3])
    const flash = { id: 'flash', label: 'FLASH', kind: 'flash', size: 3, validLength: 3, crc32: crc32Hex(bytes), data: bytesToBase64(bytes) }
    script.exportRegion = async () => '/home/op/PELK6F346B-flash.hex'
    await store.exportRegion(flash, 'hex')
    expect(store.logs.at(-1)?.message).toBe('FLASH 已导出到 /home/op/PELK6F346B-flash.hex')
    const count = store.logs.length
    script.exportRegion = async () => null
    await store.exportRegion(flash, 'hex')
    expect(store.logs).toHaveLength(count)
  })
})
