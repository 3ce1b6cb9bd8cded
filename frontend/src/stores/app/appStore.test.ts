import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import type { BackendInterface } from '@/backend/backendInterface'
import type { ProgrammerDevice } from '@/backend/records'
import { setInterfaceLanguage } from '@/i18n'
import { memoryStorage } from '@/backend/simulator/__tests__/testEnvironment'
import type { AppPlatform } from './platform'

const platform = vi.hoisted(() => ({}) as Record<string, unknown>)
vi.mock('./platform', () => ({ appPlatform: platform }))

const { useAppStore } = await import('.')

/** A back end that answers from a script and records every call in order. */
function fakeBackend(name: string, calls: string[], devices: ProgrammerDevice[]) {
  const record = (call: string) => calls.push(`${name}.${call}`)
  return {
    taskEditStatus: async () => (record('taskEditStatus'), false),
    enumerate: async () => (record('enumerate'), devices.map((device) => ({ ...device }))),
    connect: async (id: string) => {
      record(`connect(${id})`)
      const device = devices.find((candidate) => candidate.id === id)
      if (!device) throw 'Device not found'
      return { ...device, state: 'connected' }
    },
    releaseTarget: async (id: string) => void record(`releaseTarget(${id})`),
    disconnect: async (id: string) => void record(`disconnect(${id})`),
    cancelOperation: async () => (record('cancelOperation'), true),
    readOfflinePackages: async (id: string) => (record(`readOfflinePackages(${id})`), { status: { used: 0, capacity: 1, activeIndex: null }, packages: [] }),
    loadRollingCodeState: async () => (record('loadRollingCodeState'), { schemaVersion: 1, profiles: {} }),
    loadTasks: async () => (record('loadTasks'), [{ id: 't1', chipId: 'atmega328p' }]),
    saveTasks: async () => void record('saveTasks'),
  } as unknown as BackendInterface
}

const device = (id: string, transport: string): ProgrammerDevice =>
  ({ id, name: `Programmer ${id}`, transport, state: 'available', vid: '1209', pid: '0001' })

let calls: string[]
let storage: ReturnType<typeof memoryStorage>
let root: { attributes: Record<string, string>; style: { colorScheme?: string }; setAttribute(name: string, value: string): void }
let real: BackendInterface
let simulated: BackendInterface
// The page's listeners of the shell's events and of the simulator's programmer-gone notice.
let shellListeners: Map<string, (payload: unknown) => void>
let simulatorGone: ((deviceId: string) => void) | undefined

function usePlatform(desktop: boolean, devices: ProgrammerDevice[], fields: Partial<AppPlatform> = {}) {
  real = fakeBackend('real', calls, devices)
  simulated = fakeBackend('sim', calls, [device('SIM-1', 'winusb')])
  const attributes: Record<string, string> = {}
  root = { attributes, style: {}, setAttribute: (name, value) => void (attributes[name] = value) }
  Object.assign(platform, {
    isDesktopShell: desktop,
    backend: (useSimulator: boolean) => (useSimulator || !desktop ? simulated : real),
    commandBackend: real,
    listen: async <T,>(event: string, handler: (payload: T) => void) => {
      calls.push(`listen(${event})`)
      shellListeners.set(event, handler as (payload: unknown) => void)
      return () => undefined
    },
    listenSimulatorProgrammerGone: (handler: (deviceId: string) => void) => {
      simulatorGone = handler
      return () => undefined
    },
    setToolVerbosity: async (level: number) => void calls.push(`verbosity(${level})`),
    storage: () => storage,
    darkSchemeQuery: () => undefined,
    root: () => root as unknown as HTMLElement,
    ...fields,
  } satisfies AppPlatform)
}

beforeEach(() => {
  calls = []
  shellListeners = new Map()
  simulatorGone = undefined
  storage = memoryStorage()
  setActivePinia(createPinia())
})

afterEach(() => setInterfaceLanguage('zh'))

describe('start-up', () => {
  it('runs its steps in order inside the desktop shell', async () => {
    usePlatform(true, [device('COM', 'serial'), device('USB', 'winusb')])
    storage.setItem('corvane-connection-settings', JSON.stringify({ enabledSerial: true }))
    const store = useAppStore()
    await store.initialize()
    expect(calls).toEqual([
      'real.taskEditStatus',
      'listen(avrdude-command)',
      'listen(avrdude-output)',
      'listen(programmer-gone)',
      'verbosity(0)',
      'real.enumerate',
      'real.connect(USB)',
      'real.releaseTarget(USB)',
      'real.readOfflinePackages(USB)',
      'real.loadRollingCodeState',
      'real.loadTasks',
    ])
    expect(store.devices.map((d) => d.id)).toEqual(['USB', 'COM'])
    expect(store.connectedDevice?.id).toBe('USB')
    expect(store.tasks.map((task) => task.chipId)).toEqual(['pelk6f346'])
    expect(root.attributes).toEqual({ 'data-theme': 'light', 'data-font-size': 'standard' })
    expect(store.logs.at(-1)?.message).toBe('Pelk Programmer 已就绪')
    expect(store.history).toEqual([])
  })

  it('reads the offline package of the simulator when nothing connects', async () => {
    usePlatform(false, [])
    storage.setItem('corvane-connection-settings', JSON.stringify({ autoConnect: false, autoScan: false }))
    const store = useAppStore()
    await store.initialize()
    expect(calls).toEqual(['sim.taskEditStatus', 'sim.loadRollingCodeState', 'sim.readOfflinePackages(simulator)', 'sim.loadTasks'])
    expect(store.history.map((record) => record.id)).toEqual(['h1', 'h2', 'h3', 'h4'])
  })

  it('ends when the workspace check fails, before anything else', async () => {
    usePlatform(true, [device('USB', 'winusb')])
    real.taskEditStatus = async () => {
      calls.push('real.taskEditStatus')
      throw 'TASK_READ_ONLY: 只读'
    }
    const store = useAppStore()
    await expect(store.initialize()).rejects.toBe('TASK_READ_ONLY: 只读')
    expect(calls).toEqual(['real.taskEditStatus'])
    expect(store.taskReadOnly).toBe(true)
    expect(store.taskAccessPrompt).toBe('read-only')
  })

  it('connects the first interface when none has the default transport', async () => {
    usePlatform(true, [device('USB-1', 'winusb'), device('USB-2', 'winusb')])
    storage.setItem('corvane-connection-settings', JSON.stringify({ defaultTransport: 'serial', enabledSerial: true }))
    const store = useAppStore()
    await store.initialize()
    expect(store.connectedDevice?.id).toBe('USB-1')
  })

  it('logs a failed tool-event subscription and goes on', async () => {
    usePlatform(true, [], { listen: async () => Promise.reject('no events') })
    const store = useAppStore()
    await store.initialize()
    expect(store.logs.map((entry) => [entry.level, entry.message]).slice(0, 2)).toEqual([
      // Log lines are kept as shown, with the tool's public name already rewritten.
      ['warning', '烧录引擎 命令日志监听失败：no events'],
      ['warning', '烧录引擎 输出日志监听失败：no events'],
    ])
  })
})

describe('log', () => {
  it('keeps the newest 200 entries', () => {
    usePlatform(false, [])
    const store = useAppStore()
    for (let index = 0; index < 201; index += 1) store.addLog(`line ${index}`)
    expect(store.logs).toHaveLength(200)
    expect(store.logs[0]?.message).toBe('line 1')
  })

  it('logs the tool lines at debug level only', async () => {
    usePlatform(false, [])
    const store = useAppStore()
    store.recordAvrdudeOutput({ operation: 'read', stream: 'stderr', line: 'x' })
    expect(store.logs).toEqual([])
    store.settings.logLevel = 'debug'
    store.recordAvrdudeCommand({ operation: 'read', commandLine: 'avrdude -p m328pb' })
    store.recordAvrdudeOutput({ operation: 'read', stream: 'stderr', line: 'x' })
    expect(store.logs.map((entry) => [entry.level, entry.message])).toEqual([
      ['debug', 'AVRDUDE · read → avrdude -p m328pb'],
      ['debug', 'AVRDUDE · read · STDERR → x'],
    ])
  })
})

describe('settings in the store', () => {
  it('stores changes, with the font size read from its older form', async () => {
    usePlatform(false, [])
    storage.setItem('corvane-font-size', 'extra-large')
    const store = useAppStore()
    expect(store.fontSize).toBe('large')
    store.theme = 'dark'
    store.settings.avrdudeVerbosity = 3
    store.settings.autoIdentify = true
    await nextTick()
    expect(storage.getItem('corvane-theme')).toBe('dark')
    expect(root.attributes['data-theme']).toBe('dark')
    expect(storage.getItem('corvane-avrdude-verbosity')).toBe('3')
    expect(JSON.parse(storage.getItem('corvane-connection-settings')!)).toMatchObject({ autoIdentify: true })
    store.fontSize = 'small'
    await nextTick()
    store.fontSize = 'large'
    await nextTick()
    expect(storage.getItem('corvane-font-size')).toBe('large')
  })

  it('switches the language at once and keeps the auto power mode and its older switch together', async () => {
    usePlatform(false, [])
    const store = useAppStore()
    store.locale = 'en'
    expect(storage.getItem('corvane-locale')).toBe('en')
    store.settings.autoPowerMode = 'off'
    await nextTick()
    expect(store.settings.autoPowerOnLowVoltage).toBe(false)
    store.settings.autoPowerOnLowVoltage = true
    await nextTick()
    expect(store.settings.autoPowerMode).toBe('ask')
  })

  it('never leaves all transports off', async () => {
    usePlatform(false, [])
    const store = useAppStore()
    store.setTransportEnabled('winusb', false)
    expect(store.settings.enabledWinusb).toBe(true)
    store.settings.defaultTransport = 'hid'
    store.setTransportEnabled('hid', true)
    store.setTransportEnabled('hid', false)
    expect(store.settings.defaultTransport).toBe('auto')
    store.settings.enabledWinusb = false
    await nextTick()
    expect(store.settings.enabledWinusb).toBe(true)
  })

  it('turns scanning on whenever connecting on start is switched on', async () => {
    usePlatform(false, [])
    const store = useAppStore()
    store.settings.autoConnect = false
    await nextTick()
    store.settings.autoScan = false
    await nextTick()
    expect(JSON.parse(storage.getItem('corvane-connection-settings')!)).toMatchObject({ autoConnect: false, autoScan: false })
    store.settings.autoConnect = true
    await nextTick()
    expect(store.settings.autoScan).toBe(true)
    expect(JSON.parse(storage.getItem('corvane-connection-settings')!)).toMatchObject({ autoConnect: true, autoScan: true })
  })

  it('resets the whole table of settings to their defaults, the simulator to that of the page', async () => {
    usePlatform(false, [])
    const store = useAppStore()
    Object.assign(store.settings, {
      defaultTransport: 'serial', enabledSerial: true, enabledWinusb: false, autoScan: false, autoConnect: false, autoIdentify: true,
      baudRate: 460800, taskMode: 'single', debugFeatureEnabled: true, logLevel: 'debug', avrdudeVerbosity: 4, simulator: false,
      confirmErase: false,
    })
    store.theme = 'dark'
    store.locale = 'en'
    store.fontSize = 'large'
    store.resetSettings()
    await nextTick()
    expect(store.settings).toMatchObject({
      defaultTransport: 'auto', enabledSerial: false, enabledHid: false, enabledWinusb: true, autoScan: true, autoConnect: true,
      autoIdentify: false, baudRate: 115200, taskMode: 'multi', debugFeatureEnabled: false, logLevel: 'info', avrdudeVerbosity: 1,
      simulator: true, confirmErase: true,
    })
    expect([store.theme, store.locale, store.fontSize]).toEqual(['system', 'zh', 'standard'])
    expect(storage.getItem('corvane-locale')).toBe('zh')
  })

  it('resets every setting and the appearance', async () => {
    usePlatform(true, [])
    const store = useAppStore()
    Object.assign(store.settings, { simulator: true, taskMode: 'single', baudRate: 9600 })
    store.theme = 'dark'
    store.resetSettings()
    expect(store.settings).toMatchObject({ simulator: false, taskMode: 'multi', baudRate: 115200 })
    expect(store.theme).toBe('system')
  })
})

describe('the simulator switch', () => {
  it('releases and disconnects the real programmer first, then serves from the simulator', async () => {
    usePlatform(true, [device('USB', 'winusb')])
    const store = useAppStore()
    await store.initialize()
    calls.length = 0
    expect(store.history).toEqual([])
    store.settings.simulator = true
    await vi.waitFor(() => expect(calls).toContain('sim.readOfflinePackages(simulator)'))
    expect(calls).toEqual(['real.releaseTarget(USB)', 'real.disconnect(USB)', 'sim.enumerate', 'sim.readOfflinePackages(simulator)'])
    expect(store.connectedDevice).toBeNull()
    expect(store.devices.map((d) => d.id)).toEqual(['SIM-1'])
    expect(store.history.map((record) => record.id)).toEqual(['h1', 'h2', 'h3', 'h4'])
    store.settings.simulator = false
    await vi.waitFor(() => expect(store.history).toEqual([]))
  })

  it('leaves the target and the offline packages alone on a programmer connected through a stock tool', async () => {
    const stock = { ...device('COM', 'serial'), targetVoltageWritable: false, lastError: '当前 AVRDUDE 是标准版本：烧录器型号未知' }
    usePlatform(true, [stock])
    storage.setItem('corvane-connection-settings', JSON.stringify({ enabledSerial: true }))
    const store = useAppStore()
    await store.initialize()
    expect(store.connectedDevice?.id).toBe('COM')
    expect(store.offlineSlotsLoaded).toBe(true)
    await store.loadSlots()
    await store.disconnect()
    expect(calls.filter((call) => call.startsWith('real.') && !/taskEditStatus|loadRollingCodeState|loadTasks/.test(call))).toEqual([
      'real.enumerate', 'real.connect(COM)', 'real.disconnect(COM)',
    ])
    expect(store.logs.some((entry) => entry.message.startsWith('读取离线包失败'))).toBe(false)
  })

  it('logs a failed connection and keeps the previous one', async () => {
    usePlatform(true, [device('USB', 'winusb')])
    const store = useAppStore()
    await store.connect(device('USB', 'winusb'))
    await store.connect(device('GONE', 'winusb'))
    expect(store.connectedDevice?.id).toBe('USB')
    expect(store.connectionError).toBe('未找到烧录器或目标器件，请检查设备是否连接正确。')
    expect(store.logs.at(-1)).toMatchObject({ level: 'error', message: '设备连接失败：未找到烧录器或目标器件，请检查设备是否连接正确。' })
  })
})

describe('a programmer that goes away', () => {
  const LOST = '烧录器在操作过程中断开连接，芯片可能只写入了一部分'

  async function connectedTo(devices: ProgrammerDevice[], settings: Record<string, unknown> = {}) {
    usePlatform(true, devices)
    storage.setItem('corvane-connection-settings', JSON.stringify({ enabledSerial: true, ...settings }))
    const store = useAppStore()
    await store.initialize()
    calls.length = 0
    return store
  }

  it.each([
    ['connects it again when connecting on start is on', true, 'COM'],
    ['leaves it to the user when connecting on start is off', false, null],
  ])('is disconnected by the scan that misses it and, when it is back, %s', async (_name, autoConnect, again) => {
    const devices = [device('COM', 'serial')]
    const store = await connectedTo(devices)
    store.settings.autoConnect = autoConnect
    await nextTick()
    devices.length = 0
    await store.scanDevices()
    // The back end dropped the session at that scan: nothing is asked of it.
    expect(calls).toEqual(['real.enumerate'])
    expect(store.connectedDevice).toBeNull()
    expect(store.logs.at(-1)).toMatchObject({ level: 'warning', message: '烧录器 Programmer COM 已不在设备列表中，连接已断开' })
    devices.push(device('COM', 'serial'))
    await store.scanDevices()
    expect(store.connectedDevice?.id ?? null).toBe(again)
    // Once connected again, later scans leave the connection as it is.
    await store.scanDevices()
    expect(calls.filter((call) => call.startsWith('real.connect'))).toHaveLength(again ? 1 : 0)
  })

  it('stays connected when its transport is only switched off, and after a disconnect by the user a scan connects nothing', async () => {
    const devices = [device('COM', 'serial'), device('USB', 'winusb')]
    const store = await connectedTo(devices, { defaultTransport: 'serial' })
    expect(store.connectedDevice?.id).toBe('COM')
    store.setTransportEnabled('serial', false)
    await vi.waitFor(() => expect(calls).toContain('real.enumerate'))
    await vi.waitFor(() => expect(store.scanning).toBe(false))
    expect(store.connectedDevice?.id).toBe('COM')
    await store.disconnect()
    await store.scanDevices()
    expect(store.connectedDevice).toBeNull()
  })

  it('is disconnected when the back end says it went away while idle, and connected again at its return', async () => {
    const devices = [device('COM', 'serial')]
    const store = await connectedTo(devices)
    expect(store.connectedDevice?.id).toBe('COM')
    devices.length = 0
    shellListeners.get('programmer-gone')?.({ deviceId: 'COM' })
    expect(store.connectedDevice).toBeNull()
    expect(store.logs.at(-1)).toMatchObject({ level: 'warning', message: '烧录器 Programmer COM 已断开或被拔出，连接已结束' })
    // The list is looked at again; the back end already ended the session: nothing else is asked.
    await vi.waitFor(() => expect(store.scanning).toBe(false))
    expect(calls).toEqual(['real.enumerate'])
    expect(store.devices).toEqual([])
    // Back again: the next scan connects it by the connection settings.
    devices.push(device('COM', 'serial'))
    await store.scanDevices()
    expect(store.connectedDevice?.id).toBe('COM')
    expect(calls.filter((call) => call.startsWith('real.connect'))).toEqual(['real.connect(COM)'])
  })

  it.each([
    ['another programmer', 'shell', 'OTHER'],
    ['the simulator, while the real back end serves', 'simulator', 'COM'],
  ])('stays connected when the notice is about %s', async (_name, source, id) => {
    const store = await connectedTo([device('COM', 'serial')])
    if (source === 'shell') shellListeners.get('programmer-gone')?.({ deviceId: id })
    else simulatorGone?.(id)
    await nextTick()
    expect(store.connectedDevice?.id).toBe('COM')
    expect(calls).toEqual([])
  })

  it('is looked for at once when an action finds no programmer, and is connected again when it is back', async () => {
    const devices = [device('COM', 'serial')]
    const store = await connectedTo(devices)
    devices.length = 0
    real.releaseTarget = async () => Promise.reject('设备已断开或未找到')
    await expect(store.backend().releaseTarget('COM')).rejects.toBe('设备已断开或未找到')
    await vi.waitFor(() => expect(store.connectedDevice).toBeNull())
    expect(calls).toEqual(['real.enumerate'])
    devices.push(device('COM', 'serial'))
    await expect(store.backend().releaseTarget('COM')).rejects.toBe('设备已断开或未找到')
    await vi.waitFor(() => expect(store.connectedDevice?.id).toBe('COM'))
    // A connection that finds no programmer is no reason for another scan (which could connect again, and so on).
    calls.length = 0
    real.connect = async (id: string) => Promise.reject((calls.push(`real.connect(${id})`), '设备已断开或未找到'))
    await store.connect(device('GONE', 'serial'))
    await nextTick()
    expect(calls).toEqual(['real.connect(GONE)'])
  })

  it.each([
    ['a run that wrote', LOST],
    ['a run that only read', '烧录器在操作过程中断开连接，芯片未被写入'],
  ])('is looked for at once when %s fails because the programmer went away during it', async (_name, lost) => {
    const devices = [device('COM', 'serial')]
    const store = await connectedTo(devices)
    devices.length = 0
    real.releaseTarget = async () => Promise.reject(lost)
    await expect(store.backend().releaseTarget('COM')).rejects.toBe(lost)
    await vi.waitFor(() => expect(store.connectedDevice).toBeNull())
    expect(calls).toEqual(['real.enumerate'])
    // Any other failure asks for no scan.
    real.releaseTarget = async () => Promise.reject('端口忙')
    await expect(store.backend().releaseTarget('COM')).rejects.toBe('端口忙')
    await nextTick()
    expect(calls).toEqual(['real.enumerate'])
  })
})
