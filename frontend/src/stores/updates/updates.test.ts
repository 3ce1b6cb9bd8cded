import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'
import type { BackendInterface } from '@/backend/backendInterface'
import type { ProgrammerDevice, UpdateArtifact, UpdateCheckResult, UpdateProgress } from '@/backend/records'

const app = vi.hoisted(() => ({}) as Record<string, unknown>)
vi.mock('@/stores/app', () => ({ useAppStore: () => app }))

const { useUpdateStore } = await import('.')

const artifact = (kind: string, version: string): UpdateArtifact =>
  ({ id: `${kind}-${version}`, kind, version, url: '', size: 2048, sha256: 'ab', signature: '', metadata: {}, releaseNotes: '' })

function result(latest: Record<string, string>, manifest: Record<string, string | null> | null = {}): UpdateCheckResult {
  return {
    checkedAt: 1,
    currentAppVersion: '1.1.25',
    latest: Object.fromEntries(Object.entries(latest).map(([kind, version]) => [kind, artifact(kind, version)])),
    manifest: manifest && {
      artifacts: {
        application: manifest.application ? artifact('application', manifest.application) : null,
        programmerFirmware: manifest.firmware ? artifact('programmer-firmware', manifest.firmware) : null,
      },
    },
    warnings: [],
  }
}

const running = (fields: Partial<UpdateProgress> = {}): UpdateProgress => ({
  kind: 'application', phase: 'downloading', progress: 40, bytesDownloaded: 40, totalBytes: 100,
  message: '正在下载更新包', cancellable: true, elapsedMs: 300, ...fields,
})

let calls: string[]
let answers: { check: UpdateCheckResult | Error; supported: boolean; firmwareAfterWrite: string }

/** A back end that records its calls and answers from `answers`. */
function fakeBackend(): BackendInterface {
  return {
    checkForUpdates: async () => {
      calls.push('check')
      if (answers.check instanceof Error) throw answers.check
      return structuredClone(answers.check)
    },
    downloadUpdate: async (kind: string, version: string, onProgress?: (record: UpdateProgress) => void) => {
      calls.push(`download(${kind},${version})`)
      onProgress?.(running({ kind, elapsedMs: 900 }))
      return { updateId: `${kind}:${version}`, kind, version, sha256: `sha-${version}` }
    },
    updateApplication: async (id: string) => void calls.push(`updateApplication(${id})`),
    inspectProgrammerFirmware: async (id: string) => {
      calls.push(`inspect(${id})`)
      return { supported: answers.supported, reason: '签名固件包不可用', currentVersion: null, targetVersion: null,
        bootloaderVersion: null, transport: null, supportsResume: false, supportsRollback: false }
    },
    updateProgrammerFirmware: async (deviceId: string, id: string, sha: string, onProgress?: (record: UpdateProgress) => void) => {
      calls.push(`write(${deviceId},${id},${sha})`)
      onProgress?.(running({ kind: 'programmer-firmware', phase: 'installing', cancellable: false }))
    },
    selectProgrammerFirmware: async () => (calls.push('select'), null),
    cancelUpdate: async () => void calls.push('cancel'),
  } as unknown as BackendInterface
}

const device = (transport: string, firmwareVersion = '1.0.4'): ProgrammerDevice =>
  ({ id: `P-${transport}`, name: 'Programmer', transport, state: 'connected', vid: '', pid: '', firmwareVersion })

beforeEach(() => {
  calls = []
  answers = { check: result({}), supported: true, firmwareAfterWrite: '1.0.5' }
  setActivePinia(createPinia())
  const backend = fakeBackend()
  Object.assign(app, reactive({
    connectedDevice: device('winusb') as ProgrammerDevice | null,
    backend: () => backend,
    refreshConnectedDeviceInfo: async () => {
      calls.push('refresh')
      ;(app.connectedDevice as ProgrammerDevice).firmwareVersion = answers.firmwareAfterWrite
      return true
    },
  }))
})

describe('the update check', () => {
  it.each([
    ['a firmware in the manifest that is not newer means up to date', {}, { firmware: '1.0.5' }, true],
    ['a newer firmware on offer is not up to date', { 'programmer-firmware': '1.0.6' }, { firmware: '1.0.6' }, false],
    ['no firmware in the manifest says nothing', {}, { application: '1.1.25' }, false],
    ['no manifest at all says nothing', {}, null, false],
  ])('%s', async (_name, latest, manifest, complete) => {
    const store = useUpdateStore()
    store.firmwareUpdateComplete = !complete
    answers.check = result(latest, manifest)
    await store.check()
    expect(store.firmwareUpdateComplete).toBe(complete)
    expect(store.checking).toBe(false)
  })

  it('keeps a downloaded package while its offer stands and drops it when the offer changes or goes', async () => {
    const store = useUpdateStore()
    answers.check = result({ application: '1.1.26', 'programmer-firmware': '1.0.6' }, { application: '1.1.26', firmware: '1.0.6' })
    await store.check()
    await store.download('application')
    await store.download('programmer-firmware')
    expect(Object.keys(store.downloaded)).toEqual(['application', 'programmer-firmware'])
    await store.check()
    expect(Object.keys(store.downloaded)).toEqual(['application', 'programmer-firmware'])
    answers.check = result({ application: '1.1.27' }, { application: '1.1.27', firmware: '1.0.5' })
    await store.check()
    expect(store.downloaded).toEqual({})
  })

  it('keeps the earlier result after a failure and reports it, but not a back end without the command', async () => {
    const store = useUpdateStore()
    answers.check = result({ application: '1.1.26' })
    await store.check()
    answers.check = new Error('检查更新失败：HTTP 404 Not Found')
    await store.check()
    expect(store.error).toBe('检查更新失败：HTTP 404 Not Found')
    expect(store.checkResult?.latest.application?.version).toBe('1.1.26')
    answers.check = new Error('Command check_updates not found')
    await store.check()
    expect(store.error).toBe('')
    expect(store.checkResult?.latest.application?.version).toBe('1.1.26')
  })
})

describe('download and install', () => {
  it('downloads a firmware, asks for its compatibility and writes the verified record', async () => {
    const store = useUpdateStore()
    answers.supported = false
    answers.check = result({ 'programmer-firmware': '1.0.6' }, { firmware: '1.0.6' })
    await store.check()
    await store.download('programmer-firmware')
    expect(calls).toEqual(['check', 'download(programmer-firmware,1.0.6)', 'inspect(programmer-firmware:1.0.6)'])
    expect(store.firmwareCompatibility?.supported).toBe(false)
    expect(store.progress).toEqual({ kind: 'programmer-firmware', phase: 'completed', progress: 100, bytesDownloaded: 2048,
      totalBytes: 2048, message: '更新包已校验', cancellable: false, elapsedMs: 900 })
    expect(store.busy).toBe(false)
  })

  it('does nothing for a kind that is not offered or a firmware that was not downloaded', async () => {
    const store = useUpdateStore()
    await store.download('application')
    answers.check = result({ 'programmer-firmware': '1.0.6' }, { firmware: '1.0.6' })
    await store.check()
    calls.length = 0
    await store.install('programmer-firmware')
    expect(calls).toEqual([])
    expect(store.progress).toBeNull()
  })

  it('downloads the application first when it installs one that was not downloaded', async () => {
    const store = useUpdateStore()
    answers.check = result({ application: '1.1.26' }, { application: '1.1.26' })
    await store.check()
    await store.install('application')
    expect(calls.slice(1)).toEqual(['download(application,1.1.26)', 'updateApplication(application:1.1.26)'])
  })

  it.each([
    ['no programmer', null],
    ['a programmer on HID', device('hid')],
    ['a programmer on serial', device('serial')],
  ])('refuses a firmware install with %s before anything is sent', async (_name, connected) => {
    const store = useUpdateStore()
    answers.check = result({ 'programmer-firmware': '1.0.6' }, { firmware: '1.0.6' })
    await store.check()
    await store.download('programmer-firmware')
    app.connectedDevice = connected
    calls.length = 0
    await store.install('programmer-firmware')
    expect(calls).toEqual([])
    expect(store.error).toBe('请先连接已探测的 WinUSB 烧录器')
    expect(store.progress).toMatchObject({ phase: 'failed', progress: 100, totalBytes: 2048, message: '请先连接已探测的 WinUSB 烧录器' })
  })

  it('fails an unsupported firmware with the back end\'s reason', async () => {
    const store = useUpdateStore()
    answers.check = result({ 'programmer-firmware': '1.0.6' }, { firmware: '1.0.6' })
    await store.check()
    await store.download('programmer-firmware')
    answers.supported = false
    await store.install('programmer-firmware')
    expect(store.error).toBe('签名固件包不可用')
    expect(calls.some((call) => call.startsWith('write('))).toBe(false)
  })

  it('removes the firmware offer once the programmer reports the offered version', async () => {
    const store = useUpdateStore()
    answers.check = result({ 'programmer-firmware': '1.0.5' }, { firmware: '1.0.5' })
    await store.check()
    await store.download('programmer-firmware')
    await store.install('programmer-firmware')
    expect(calls.slice(-2)).toEqual(['write(P-winusb,programmer-firmware:1.0.5,sha-1.0.5)', 'refresh'])
    expect(store.firmwareUpdateComplete).toBe(true)
    expect(store.checkResult?.latest).toEqual({})
    expect([store.progress, store.downloaded, store.firmwareCompatibility]).toEqual([null, {}, null])
  })
})

describe('the local firmware', () => {
  const local = { updateId: 'local:app.bin', name: 'app.bin', format: 'BIN', size: 10, sha256: 'cd', startAddress: 0x0800c000,
    endAddress: 0x0800c009, blockCount: 1, target: 'STM32', bootloader: 'STK500v2', transport: 'winusb', verified: true }

  it('upgrades only with a WinUSB firmware and a WinUSB programmer; the programmer\'s version decides', async () => {
    const store = useUpdateStore()
    expect(await store.upgradeLocalFirmware('P-winusb')).toBe(false)
    store.localFirmware = { ...local }
    app.connectedDevice = device('hid')
    expect(await store.upgradeLocalFirmware('P-hid')).toBe(false)
    expect(store.error).toBe('本地升级当前要求烧录器使用 WinUSB 接口')
    expect(calls).toEqual([])
    answers.check = result({ 'programmer-firmware': '1.0.5' }, { firmware: '1.0.5' })
    await store.check()
    app.connectedDevice = device('winusb')
    expect(await store.upgradeLocalFirmware('P-winusb')).toBe(true)
    expect(calls.slice(-2)).toEqual(['write(P-winusb,local:app.bin,cd)', 'refresh'])
    expect([store.localFirmware, store.progress, store.firmwareUpdating, store.firmwareUpdateComplete]).toEqual([null, null, false, true])
  })

  it('keeps the earlier file when the dialog is dismissed', async () => {
    const store = useUpdateStore()
    store.localFirmware = { ...local }
    expect(await store.importLocalFirmware()).toEqual(local)
    expect(calls).toEqual(['select'])
  })
})

describe('cancel', () => {
  it.each([
    ['a running cancellable step is marked cancelled', running(), { phase: 'cancelled', cancellable: false, message: '更新已取消' }],
    ['a running step past its cancellable point keeps its record', running({ phase: 'installing', cancellable: false }), { phase: 'installing' }],
    ['a finished operation keeps its record', running({ phase: 'completed', cancellable: true }), { phase: 'completed' }],
  ])('%s', async (_name, record, expected) => {
    const store = useUpdateStore()
    store.progress = record
    await store.cancel()
    expect(calls).toEqual(['cancel'])
    expect(store.progress).toMatchObject(expected)
  })

  it('leaves an empty record empty', async () => {
    const store = useUpdateStore()
    await store.cancel()
    expect(store.progress).toBeNull()
  })
})
