import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import type { BackendInterface } from '@/backend/backendInterface'
import type { ProgrammerDevice, VoltageCalibration, VoltageSample, VoltageSampleProgress } from '@/backend/records'
import { memoryStorage } from '@/backend/simulator/__tests__/testEnvironment'
import { requireChip } from '@/utils/chips'
import { calibrationSetPoints, chooseVoltageFit } from '@/utils/voltageFit'
import { deferred, desktopTestPlatform, scriptedBackend, type BackendScript } from '@/testing/doubles'

const platform = vi.hoisted(() => ({}) as Record<string, unknown>)
vi.mock('./platform', () => ({ appPlatform: platform }))

const { useAppStore } = await import('.')

const PROGRAMMER: ProgrammerDevice = {
  id: 'USB', name: 'Pelk Programmer', transport: 'winusb', state: 'available', vid: '16C0', pid: '05DF', serialNumber: 'PELK-1',
}

const samples: VoltageSample[] = calibrationSetPoints().map((set) => {
  const actual = 0.04 * set * set + 0.7 * set - 0.1
  return { setVoltage: set, actualVoltage: actual, readings: [actual, actual, actual] }
})
const calibration: VoltageCalibration = { serialNumber: 'PELK-1', samples, fit: chooseVoltageFit(samples), createdAt: 1000 }

type Script = BackendScript
let calls: Array<[string, unknown[]]>
let script: Script

function backend(): BackendInterface {
  const base: Script = {
    taskEditStatus: async () => false,
    connect: async () => ({ ...PROGRAMMER, state: 'connected' }),
    releaseTarget: async () => undefined,
    readOfflinePackages: async () => ({ status: { used: 0, capacity: 1, activeIndex: null }, packages: [] }),
    readVoltageCalibration: async () => null,
    cancelOperation: async () => true,
    loadTasks: async () => [],
    saveTasks: async () => undefined,
    loadRollingCodeState: async () => ({ schemaVersion: 1, profiles: {} }),
    previewRollingCode: async () => ({ profileId: 't1', revision: 0, values: [], conflicts: [], exhausted: false }),
  }
  return scriptedBackend(base, () => script, (name, args) => calls.push([name, args]))
}

const called = (name: string) => calls.filter(([call]) => call === name)

beforeEach(() => {
  calls = []
  script = {}
  const storage = memoryStorage()
  storage.setItem('corvane-connection-settings', JSON.stringify({ autoConnect: false, autoScan: false }))
  storage.setItem('corvane-debug-feature-enabled', 'true')
  Object.assign(platform, desktopTestPlatform(backend, storage))
  setActivePinia(createPinia())
})

async function connected(device: ProgrammerDevice = PROGRAMMER) {
  script.connect = async () => ({ ...device, state: 'connected' })
  const store = useAppStore()
  await store.connect(device)
  await vi.waitFor(() => expect(store.voltageCalibrationLoading).toBe(false))
  return store
}

/** A sampling run the test drives: it sends samples and settles the answer when told. */
function scriptedSampling() {
  const answer = deferred<VoltageCalibration>()
  let send: (progress: VoltageSampleProgress) => void = () => undefined
  script.calibrateTargetVoltage = ((_id: string, _protocol: string, onSample: (progress: VoltageSampleProgress) => void) => {
    send = onSample
    return answer.promise
  }) as never
  return { answer, sample: (index: number) => send({ completed: index + 1, sample: samples[index]! }) }
}

describe('calibration store', () => {
  it('reads the stored calibration when a programmer connects', async () => {
    script.readVoltageCalibration = async () => calibration
    const store = await connected()
    expect(store.voltageCalibration?.createdAt).toBe(1000)
    expect(called('readVoltageCalibration')[0]?.[1]).toEqual(['USB'])
  })

  it.each([
    ['a bootloader programmer', { ...PROGRAMMER, name: 'Pelk Programmer Bootloader' }, true],
    ['a bootloader model', { ...PROGRAMMER, programmerModel: 'BOOTLOADER v2' }, true],
    ['the debug feature off', PROGRAMMER, false],
  ])('refuses sampling with %s', async (_name, device, debug) => {
    const store = await connected(device)
    store.settings.debugFeatureEnabled = debug
    expect(await store.calibrateTargetVoltage()).toBe(false)
    expect(called('calibrateTargetVoltage')).toHaveLength(0)
  })

  it('collects samples while sampling runs, keeps the result waiting, and leaves the target unpowered', async () => {
    const store = await connected()
    store.options.power!.source = 'programmer'
    store.targetHeld = true
    store.connectedDevice = { ...store.connectedDevice!, targetVoltage: 5 }
    const run = scriptedSampling()
    const done = store.calibrateTargetVoltage()
    expect(store.voltageCalibrationBusy).toBe(true)
    expect(store.operationRunning).toBe(true)
    run.sample(0)
    run.sample(1)
    expect(store.voltageCalibrationSamples.map((sample) => sample.setVoltage)).toEqual([6, 5.5])
    run.answer.resolve(calibration)
    expect(await done).toBe(true)
    expect(store.voltageCalibrationResult?.createdAt).toBe(1000)
    expect(store.voltageCalibration).toBeNull()
    expect([store.options.power?.source, store.targetHeld, store.connectedDevice?.targetVoltage]).toEqual(['external', false, undefined])
    expect(store.voltageCalibrationBusy).toBe(false)
  })

  it('shows a failed run without the leading "Error: " and answers false', async () => {
    const store = await connected()
    const run = scriptedSampling()
    const done = store.calibrateTargetVoltage()
    run.answer.reject(new Error('Error: 电压采样已取消'))
    expect(await done).toBe(false)
    expect(store.voltageCalibrationError).toBe('电压采样已取消')
    expect(store.logs.some((entry) => entry.level === 'warning' && entry.message.includes('电压采样已取消'))).toBe(true)
  })

  it.each([
    ['task', (store: ReturnType<typeof useAppStore>) => { store.selectedTaskId = 'other' }],
    ['chip', (store: ReturnType<typeof useAppStore>) => { store.selectChip(requireChip('pelk1f1840').id) }],
    ['debug feature', (store: ReturnType<typeof useAppStore>) => { store.settings.debugFeatureEnabled = false }],
  ])('cancels a running sampling when the %s changes', async (_name, change) => {
    const store = await connected()
    const run = scriptedSampling()
    const done = store.calibrateTargetVoltage()
    calls = []
    change(store)
    await nextTick()
    await vi.waitFor(() => expect(called('cancelOperation').length).toBeGreaterThan(0))
    run.answer.reject(new Error('电压采样已取消'))
    expect(await done).toBe(false)
    expect(store.targetHeld).toBe(false)
  })

  it('drops the answer of a programmer that is no longer connected', async () => {
    const store = await connected()
    const run = scriptedSampling()
    const done = store.calibrateTargetVoltage()
    store.connectedDevice = { ...PROGRAMMER, id: 'OTHER' }
    run.sample(0)
    run.answer.resolve(calibration)
    expect(await done).toBe(false)
    expect(store.voltageCalibrationResult).toBeNull()
    expect(store.voltageCalibrationSamples).toEqual([])
  })

  it('applies the waiting result, and a reset sends null', async () => {
    const store = await connected()
    expect(await store.applyVoltageCalibration()).toBe(false)
    const run = scriptedSampling()
    const done = store.calibrateTargetVoltage()
    run.answer.resolve(calibration)
    await done
    script.saveVoltageCalibration = (async (_id: string, value: VoltageCalibration | null) => value) as never
    expect(await store.applyVoltageCalibration()).toBe(true)
    expect(store.voltageCalibration?.createdAt).toBe(1000)
    expect(await store.applyVoltageCalibration(true)).toBe(true)
    expect(called('saveVoltageCalibration').map(([, args]) => args[1] === null)).toEqual([false, true])
    expect(store.voltageCalibration).toBeNull()
  })

  it('keeps the stored calibration when saving fails', async () => {
    script.readVoltageCalibration = async () => calibration
    const store = await connected()
    script.saveVoltageCalibration = async () => { throw new Error('烧录器未返回序列号，不能保存电压拟合') }
    expect(await store.applyVoltageCalibration(true)).toBe(false)
    expect(store.voltageCalibration?.createdAt).toBe(1000)
    expect(store.voltageCalibrationError).toBe('烧录器未返回序列号，不能保存电压拟合')
    expect(store.voltageCalibrationSaving).toBe(false)
  })
})
