import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { BackendInterface } from '@/backend/backendInterface'
import type { OfflinePackage, OfflineTaskRequest, ProgrammerDevice } from '@/backend/records'
import { memoryStorage } from '@/backend/simulator/__tests__/testEnvironment'
import { requireChip } from '@/utils/chips'
import { defaultRollingProfile, offlineRollingMetadata } from '@/utils/rolling'
import { normalizeTask } from '@/utils/taskModel'
import { desktopTestPlatform, scriptedBackend, type BackendScript } from '@/testing/doubles'

const platform = vi.hoisted(() => ({}) as Record<string, unknown>)
vi.mock('./platform', () => ({ appPlatform: platform }))

const { useAppStore } = await import('.')

const DIGITS = '0123456789abcdef01234567'
const PROGRAMMER: ProgrammerDevice = {
  id: 'USB', name: 'Pelk Programmer', transport: 'winusb', state: 'available', vid: '16C0', pid: '05DF', serialNumber: `ZORVIK-${DIGITS}`,
}
const CHIP = requireChip('pelk6f346b')

function stored(fields: Partial<OfflinePackage> = {}): OfflinePackage {
  return {
    index: 3, arch: 0, deviceIndex: 0, deviceName: CHIP.name, packets: 1, size: 16, flashAddress: 0, crc32: '00000000',
    itemId: '261001080000', itemDesc: 'Board', active: true, chipId: CHIP.id, ...fields,
  }
}

type Script = BackendScript
let calls: Array<[string, unknown[]]>
let script: Script
let storage: ReturnType<typeof memoryStorage>

function backend(): BackendInterface {
  const base: Script = {
    taskEditStatus: async () => false,
    connect: async () => ({ ...PROGRAMMER, state: 'connected' }),
    readOfflinePackages: async () => ({ status: { used: 0, capacity: 1, activeIndex: null }, packages: [] }),
    loadTasks: async () => [],
    saveTasks: async () => undefined,
    loadRollingCodeState: async () => ({ schemaVersion: 1, profiles: {} }),
    previewRollingCode: async () => ({ profileId: 't1', revision: 0, values: [], conflicts: [], exhausted: false }),
  }
  return scriptedBackend(base, () => script, (name, args) => calls.push([name, args]))
}

beforeEach(() => {
  calls = []
  script = {}
  storage = memoryStorage()
  storage.setItem('corvane-connection-settings', JSON.stringify({ autoConnect: false, autoScan: false }))
  Object.assign(platform, desktopTestPlatform(backend, storage))
  setActivePinia(createPinia())
})

const named = (name: string) => calls.filter(([call]) => call === name).map(([, args]) => args)

describe('the stored package', () => {
  it('is read at start-up for the device id "simulator" without a programmer, and its failure is silent', async () => {
    script.readOfflinePackages = async () => Promise.reject('Device not found')
    const store = useAppStore()
    await store.initialize()
    expect(named('readOfflinePackages')).toEqual([['simulator']])
    expect(store.logs.map((entry) => entry.message).filter((text) => text.includes('Device not found'))).toEqual([])
    expect(store.slots).toEqual([])
  })

  it('logs a failed read while a programmer is connected and marks the empty list as read', async () => {
    const store = useAppStore()
    await store.connect(PROGRAMMER)
    script.readOfflinePackages = async () => Promise.reject('离线存储不可读')
    expect(await store.loadSlots()).toBe(false)
    expect(store.offlineSlotsLoaded).toBe(true)
    expect(store.logs.some((entry) => entry.level === 'warning' && entry.message.includes('离线存储不可读'))).toBe(true)
  })

  it.each([
    ['the other brand prefix', `16C0:05DF:PELK-${DIGITS.toUpperCase()}`, true],
    ['the same serial in lower case digits', `16C0:05DF:ZORVIK-${DIGITS}`, true],
    ['another programmer', `16C0:05DF:PELK-${'f'.repeat(24)}`, false],
  ])('finds a configuration remembered under %s', async (_name, key, found) => {
    storage.setItem('corvane-offline-task-configurations', JSON.stringify({
      [`${key}:261001080000`]: { programOptions: { eraseBeforeWrite: false }, configValues: { lfuse: 1 }, programConfigEnabled: true },
    }))
    script.readOfflinePackages = async () => ({ status: { used: 1, capacity: 1, activeIndex: 3 }, packages: [stored()] })
    const store = useAppStore()
    await store.connect(PROGRAMMER)
    await store.loadSlots()
    expect(store.slots[0]?.configValues).toEqual(found ? { lfuse: 1 } : undefined)
  })

  it('keeps what a package carries itself; remembered values fill only its missing fields', async () => {
    storage.setItem('corvane-offline-task-configurations', JSON.stringify({
      [`16C0:05DF:ZORVIK-${DIGITS}:261001080000`]: { programOptions: { eraseBeforeWrite: false }, configValues: { lfuse: 1 }, programConfigEnabled: false },
    }))
    script.readOfflinePackages = async () => ({
      status: { used: 1, capacity: 1, activeIndex: 3 }, packages: [stored({ programOptions: { eraseBeforeWrite: true } })],
    })
    const store = useAppStore()
    await store.connect(PROGRAMMER)
    await store.loadSlots()
    expect(store.slots[0]).toMatchObject({ programOptions: { eraseBeforeWrite: true }, configValues: { lfuse: 1 }, programConfigEnabled: false })
  })
})

describe('recording', () => {
  async function recordingStore() {
    const store = useAppStore()
    await store.connect(PROGRAMMER)
    store.selectChip(CHIP.id)
    script.writeOfflineTask = async (request: never) => stored({ itemId: (request as OfflineTaskRequest).itemId, index: 4 })
    script.readOfflinePackages = async () => ({ status: { used: 1, capacity: 1, activeIndex: 4 }, packages: [stored({ index: 4 })] })
    calls = []
    return store
  }
  const slot = { chipId: CHIP.id, itemId: '261001080000', itemDesc: 'Board' }
  const sent = () => named('writeOfflineTask')[0]?.[0] as OfflineTaskRequest

  it('sends the review\'s rolling configuration even when the task\'s own profile is off', async () => {
    const store = await recordingStore()
    const configuration = offlineRollingMetadata({ ...defaultRollingProfile(CHIP, 't', 0), enabled: true })!
    const update = { hadRolling: true, policy: 'keep-count', expectedMetadataCrc: 7, expectedReservedCount: 2, expectedSuccessCount: 1 }
    const recorded = await store.saveSlot(slot, undefined, false, { update, configuration })
    expect(sent()).toMatchObject({ deviceId: 'USB', offlineRollingCode: configuration, rollingUpdate: update, confirmRollingAddressChange: false })
    expect(recorded).toMatchObject({ id: 4, itemId: '261001080000' })
  })

  it('records no rolling code for a review that turns it off, and none without a review of a disabled profile', async () => {
    const store = await recordingStore()
    await store.saveSlot(slot, undefined, false, { update: undefined, configuration: undefined })
    await store.saveSlot(slot)
    expect(named('writeOfflineTask').map(([request]) => 'offlineRollingCode' in (request as object))).toEqual([false, false])
  })

  it('builds the request from the editor and remembers its configuration for the next package read', async () => {
    const store = await recordingStore()
    store.options.eraseBeforeWrite = false
    store.programConfigValues = { lfuse: 0x5e }
    await store.saveSlot({ ...slot, protocol: 'ISP', programOptions: { eraseBeforeWrite: true } })
    expect(sent()).toMatchObject({ eraseBeforeWrite: false, configValues: { lfuse: 0x5e }, chipId: CHIP.id })
    expect('preserveEeprom' in sent()).toBe(false)
    const remembered = JSON.parse(storage.getItem('corvane-offline-task-configurations') ?? '{}')
    expect(remembered[`16C0:05DF:ZORVIK-${DIGITS}:261001080000`]).toMatchObject({ configValues: { lfuse: 0x5e } })
    expect(store.slots[0]?.configValues).toEqual({ lfuse: 0x5e })
  })

  it('refuses a slot without its identity before anything is sent', async () => {
    const store = await recordingStore()
    await expect(store.saveSlot({ ...slot, itemId: '' })).rejects.toThrow('离线任务缺少器件或项目标识')
    expect(named('writeOfflineTask')).toEqual([])
  })

  it('sets the workspace flags on a lock failure and passes the failure on', async () => {
    const store = await recordingStore()
    script.writeOfflineTask = async () => Promise.reject('TASK_READ_ONLY: 当前任务被其他烧录器实例占用，处于只读状态。')
    await expect(store.saveSlot(slot)).rejects.toBe('TASK_READ_ONLY: 当前任务被其他烧录器实例占用，处于只读状态。')
    expect(store.taskReadOnly).toBe(true)
  })
})

describe('a recording with the task\'s rolling code', () => {
  const profile = { ...defaultRollingProfile(CHIP, 't1', 0), enabled: true, startValue: '1001', usedCount: '3', revision: 2 }
  const reserved = { ...profile, usedCount: '1000', updatedAt: 5,
    offlineReserved: { itemId: '261001080000', firstValue: '1004', lastValue: '2003', reservedAt: 5 } }

  async function taskStore() {
    const store = useAppStore()
    await store.connect(PROGRAMMER)
    store.selectChip(CHIP.id)
    store.tasks = [normalizeTask({ id: 't1', name: 'Board', chipId: CHIP.id, itemId: '261001080000', rollingCodeProfile: profile })]
    store.selectedTaskId = 't1'
    script.writeOfflineTask = async (request: never) => stored({ itemId: (request as OfflineTaskRequest).itemId, index: 4 })
    script.loadRollingCodeState = async () => ({ schemaVersion: 1, profiles: { t1: reserved } })
    calls = []
    return store
  }
  const order = () => calls.map(([name]) => name).filter((name) => ['writeOfflineTask', 'loadRollingCodeState', 'saveTasks'].includes(name))

  it('names its online profile and, once recorded, takes the count the recording reserved', async () => {
    const store = await taskStore()
    await store.recordCurrentTaskToProgrammer(store.tasks[0]!)
    const request = named('writeOfflineTask')[0]?.[0] as OfflineTaskRequest
    expect(request.offlineRollingCode).toMatchObject({ onlineProfileId: 't1', startValue: '1001' })
    expect(order()).toEqual(['writeOfflineTask', 'loadRollingCodeState', 'saveTasks'])
    expect(store.tasks[0]?.rollingCodeProfile).toMatchObject({ usedCount: '1000', offlineReserved: { firstValue: '1004' } })
    expect(store.rollingCodeProfile?.usedCount).toBe('1000')
  })

  it.each([
    ['failed', '离线写入失败'],
    ['cancelled', 'CANCELLED: 离线录制已取消'],
  ])('reads nothing again after a %s recording', async (_name, failure) => {
    const store = await taskStore()
    script.writeOfflineTask = async () => Promise.reject(failure)
    await expect(store.recordCurrentTaskToProgrammer(store.tasks[0]!)).rejects.toBe(failure)
    expect(order()).toEqual(['writeOfflineTask'])
    expect([store.tasks[0]?.rollingCodeProfile.usedCount, store.offlineDeviceInfoStale]).toEqual(['3', false])
  })
})

describe('the device information after the package changed', () => {
  async function readStore() {
    const store = useAppStore()
    await store.connect(PROGRAMMER)
    store.selectChip(CHIP.id)
    let reads = 0
    script.readOfflineDeviceInfo = async () => ({ device: PROGRAMMER, status: { used: 1, capacity: 1, activeIndex: 3 }, activePackage: stored(), readAt: ++reads })
    script.writeOfflineTask = async () => stored({ index: 4 })
    script.setActiveOfflinePackage = async () => undefined
    await store.readOfflineDeviceInfo()
    return store
  }
  const slot = { chipId: CHIP.id, itemId: '261001080000', itemDesc: 'Board' }

  it.each([
    ['a recording', (store: Awaited<ReturnType<typeof readStore>>) => store.saveSlot(slot)],
    ['an update of the recorded package', (store: Awaited<ReturnType<typeof readStore>>) =>
      store.saveSlot(slot, undefined, false, { update: { hadRolling: false, policy: 'reset-count' }, configuration: undefined })],
    ['an activation', (store: Awaited<ReturnType<typeof readStore>>) => store.activateOfflinePackage(3)],
  ])('is stale after %s until it is read again', async (_name, change) => {
    const store = await readStore()
    expect(store.offlineDeviceInfoStale).toBe(false)
    await change(store)
    expect(store.offlineDeviceInfoStale).toBe(true)
    await store.readOfflineDeviceInfo()
    expect([store.offlineDeviceInfoStale, store.offlineDeviceInfo?.readAt]).toEqual([false, 2])
  })

  it('stays stale when the package changed while it was being read', async () => {
    const store = await readStore()
    script.readOfflineDeviceInfo = async () => {
      await store.saveSlot(slot)
      return { device: PROGRAMMER, status: { used: 1, capacity: 1, activeIndex: 4 }, activePackage: stored(), readAt: 9 }
    }
    await store.readOfflineDeviceInfo()
    expect(store.offlineDeviceInfoStale).toBe(true)
  })
})

describe('device information and Handler signals', () => {
  it('needs a programmer for the Handler, with no simulator fallback', async () => {
    const store = useAppStore()
    store.settings.simulator = true
    await expect(store.readHandler()).rejects.toThrow('请先连接烧录器')
    await expect(store.saveHandler(store.handlerConfig)).rejects.toThrow('请先连接烧录器')
    expect(calls.map(([name]) => name)).not.toContain('readHandlerConfig')
  })

  it('reads the device information for "simulator" only with the simulator on', async () => {
    const store = useAppStore()
    await expect(store.readOfflineDeviceInfo()).rejects.toThrow('请先连接烧录器')
    store.settings.simulator = true
    // The switch re-reads the package list on its own; let that settle first.
    await new Promise((done) => setTimeout(done, 0))
    calls = []
    const status = { used: 1, capacity: 1, activeIndex: 3 }
    script.readOfflineDeviceInfo = async (deviceId: never) => ({ device: { ...PROGRAMMER, id: deviceId }, status, activePackage: stored(), readAt: 1 })
    await store.readOfflineDeviceInfo()
    expect(named('readOfflineDeviceInfo')).toEqual([['simulator']])
    expect(store.offlineStatus).toEqual(status)
  })

  it('stores a copy of what it wrote and is busy only while the call runs', async () => {
    const store = useAppStore()
    await store.connect(PROGRAMMER)
    let busyDuring = false
    script.writeHandlerConfig = async () => {
      busyDuring = store.handlerBusy
    }
    const config = { ...store.handlerConfig, passLevel: 0, delayMsBinToEot: 250 }
    await store.saveHandler(config)
    config.passLevel = 1
    expect([busyDuring, store.handlerBusy, store.handlerConfig.passLevel, store.handlerConfig.delayMsBinToEot]).toEqual([true, false, 0, 250])
  })
})
