// @vitest-environment happy-dom
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { BackendInterface } from '@/backend/backendInterface'
import type { OfflinePackage, ProgrammerDevice } from '@/backend/records'
import { memoryStorage } from '@/backend/simulator/__tests__/testEnvironment'
import { i18n } from '@/i18n'
import { desktopTestPlatform, scriptedBackend, type BackendScript } from '@/testing/doubles'
import { requireChip } from '@/utils/chips'
import { clockTimeText } from '@/utils/clockTime'

const platform = vi.hoisted(() => ({}) as Record<string, unknown>)
vi.mock('@/stores/app/platform', () => ({ appPlatform: platform }))

const { useAppStore } = await import('@/stores/app')
const OfflineConfigView = (await import('@/views/OfflineConfigView.vue')).default

const PROGRAMMER: ProgrammerDevice = { id: 'USB', name: 'Pelk Programmer', transport: 'winusb', state: 'available', vid: '16C0', pid: '05DF', serialNumber: 'CV1' }
const CHIP = requireChip('pelk6f346b')
const READ_AT = Date.UTC(2026, 0, 5, 8, 9, 10)

// What the programmer holds: the package of the latest recording, with its own CRC, size and current value.
let held: OfflinePackage
const packageOf = (crc32: string, size: number, currentValue: string): OfflinePackage => ({
  index: 1, arch: 0, deviceIndex: 0, deviceName: CHIP.name, packets: 1, size, flashAddress: 0, crc32, itemId: '261001080000',
  itemDesc: 'Board', active: true, chipId: CHIP.id,
  rollingStatus: { reservedCount: 0, successCount: 0, remainingCount: 10, memory: 'eeprom', startAddress: 0, byteCount: 4, storageByteCount: 4,
    addressUnit: 'byte', currentValue, increment: '1', metadataCrc: 1 },
})
let calls: string[]
let script: BackendScript

function backend(): BackendInterface {
  let reads = 0
  const base: BackendScript = {
    taskEditStatus: async () => false,
    connect: async () => ({ ...PROGRAMMER, state: 'connected' }),
    readOfflinePackages: async () => ({ status: { used: 1, capacity: 1, activeIndex: 1 }, packages: [held] }),
    readOfflineDeviceInfo: async () => ({ device: PROGRAMMER, status: { used: 1, capacity: 1, activeIndex: 1 }, activePackage: held, readAt: READ_AT + reads++ }),
    readHandlerConfig: async () => ({ sotLevel: 0, eotLevel: 0, busyLevel: 0, passLevel: 1, ngLevel: 1, delayMsBinToEot: 100, delayMsMinTestTime: 100 }),
    writeOfflineTask: async () => {
      held = packageOf('0BADF00D', 2048, '1004')
      return held
    },
    setActiveOfflinePackage: async () => undefined,
    loadRollingCodeState: async () => ({ schemaVersion: 1, profiles: {} }),
    loadTasks: async () => [],
    saveTasks: async () => undefined,
  }
  return scriptedBackend(base, () => script, (name) => calls.push(name))
}

const singleBackend = (() => {
  let instance: BackendInterface | undefined
  return { get: () => (instance ??= backend()), reset: () => { instance = undefined } }
})()

beforeEach(() => {
  calls = []
  script = {}
  held = packageOf('8F2C7A91', 1024, '1001')
  singleBackend.reset()
  const storage = memoryStorage()
  storage.setItem('corvane-connection-settings', JSON.stringify({ autoConnect: false, autoScan: false }))
  Object.assign(platform, desktopTestPlatform(singleBackend.get, storage))
  setActivePinia(createPinia())
})

afterEach(() => {
  i18n.global.locale.value = 'zh'
})

async function openedOnce() {
  const store = useAppStore()
  await store.connect(PROGRAMMER)
  store.selectChip(CHIP.id)
  const first = mount(OfflineConfigView, { global: { plugins: [i18n] } })
  await flushPromises()
  expect(first.get('[data-fact="crc32"]').text()).toBe('8F2C7A91')
  first.unmount()
  // Another recording from the task page while the offline page is not shown.
  await store.saveSlot({ chipId: CHIP.id, itemId: '261001080000', itemDesc: 'Board' })
  calls = []
  return store
}

const show = async () => {
  const wrapper = mount(OfflineConfigView, { global: { plugins: [i18n] } })
  await flushPromises()
  return wrapper
}
const facts = (wrapper: Awaited<ReturnType<typeof show>>) =>
  ['crc32', 'size', 'rollingCurrent'].map((name) => wrapper.get(`[data-fact="${name}"]`).text())

describe('the offline page with a stock programming tool', () => {
  it.each([
    ['zh', '当前使用的是标准版烧录引擎，无法读取烧录器中的离线任务；读取离线任务需要 Pelk Programmer 配套的烧录引擎。'],
    ['en', "The standard programming engine is in use and cannot read the programmer's offline tasks. Reading them needs the programming engine that comes with Pelk Programmer."],
  ] as const)('says in %s that reading the offline tasks needs the programmer\'s own tool build, and reads nothing', async (language, text) => {
    script.connect = async () => ({ ...PROGRAMMER, state: 'connected', lastError: '当前 AVRDUDE 是标准版本：烧录器型号未知' })
    const store = useAppStore()
    await store.connect(PROGRAMMER)
    i18n.global.locale.value = language
    const wrapper = await show()
    expect(wrapper.get('[data-testid="offline-empty"]').text()).toBe(text)
    expect(wrapper.get('[data-action="read-offline-task"]').attributes('disabled')).toBeDefined()
    expect(calls.filter((name) => name === 'readOfflineDeviceInfo' || name === 'readOfflinePackages')).toEqual([])
  })
})

describe('the offline page after the programmer\'s package changed', () => {
  it('reads the programmer again when it is shown after a recording', async () => {
    await openedOnce()
    const wrapper = await show()
    expect(calls.filter((name) => name === 'readOfflineDeviceInfo')).toHaveLength(1)
    expect(facts(wrapper)).toEqual(['0BADF00D', '2.0 KiB', '1004'])
    expect(wrapper.find('[data-testid="offline-stale"]').exists()).toBe(false)
  })

  it.each(['zh', 'en'] as const)('marks in %s the figures as an earlier read while an operation runs, and reads once it ends', async (language) => {
    const store = await openedOnce()
    store.operationProgress = { operation: 'program-target', stage: 'write', progress: 40, elapsedMs: 0, message: '', cancellable: false }
    const wrapper = await show()
    i18n.global.locale.value = language
    await flushPromises()
    expect(calls).not.toContain('readOfflineDeviceInfo')
    const time = clockTimeText(READ_AT, language)
    expect(wrapper.get('[data-testid="offline-stale"]').text()).toContain(language === 'zh'
      ? `以下数据读取于 ${time}，此后烧录器中的离线任务已变化`
      : `These figures were read at ${time}; the programmer's offline task has changed since.`)
    expect(facts(wrapper)).toEqual(['8F2C7A91', '1.0 KiB', '1001'])
    expect(wrapper.get('[data-action="reread-offline-task"]').attributes('disabled')).toBeDefined()
    store.operationProgress = { operation: 'program-target', stage: 'done', progress: 100, elapsedMs: 0, message: '', cancellable: false }
    await flushPromises()
    expect(facts(wrapper)).toEqual(['0BADF00D', '2.0 KiB', '1004'])
    expect(wrapper.find('[data-testid="offline-stale"]').exists()).toBe(false)
  })

  it('offers to read again when the quiet read fails, and the button reads', async () => {
    await openedOnce()
    script.readOfflineDeviceInfo = async () => Promise.reject('烧录器无响应')
    const wrapper = await show()
    expect(wrapper.find('[data-testid="offline-stale"]').exists()).toBe(true)
    script = {}
    await wrapper.get('[data-action="reread-offline-task"]').trigger('click')
    await flushPromises()
    expect(facts(wrapper)).toEqual(['0BADF00D', '2.0 KiB', '1004'])
    expect(wrapper.find('[data-testid="offline-stale"]').exists()).toBe(false)
  })

  it('reads again when shown after an activation', async () => {
    const store = useAppStore()
    await store.connect(PROGRAMMER)
    const first = await show()
    first.unmount()
    await store.activateOfflinePackage(1)
    calls = []
    await show()
    expect(calls.filter((name) => name === 'readOfflineDeviceInfo')).toHaveLength(1)
  })
})
