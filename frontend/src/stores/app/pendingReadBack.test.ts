import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { ProgrammerDevice, ReadTargetRequest, RollingCodePending } from '@/backend/records'
import { memoryStorage } from '@/backend/simulator/__tests__/testEnvironment'
import { bytesToBase64 } from '@/utils/codecs'
import { deferred, desktopTestPlatform, scriptedBackend, type BackendScript } from '@/testing/doubles'

const platform = vi.hoisted(() => ({}) as Record<string, unknown>)
vi.mock('./platform', () => ({ appPlatform: platform }))

const { useAppStore } = await import('.')

const PROGRAMMER: ProgrammerDevice = { id: 'COM', name: 'Pelk Programmer', transport: 'serial', state: 'available', vid: '16C0', pid: '05DF' }
const PENDING: RollingCodePending = {
  profileId: 'task-1', revision: 2, value: '7', displayValue: '0x00000007', payloadHex: '07 00 00 00', storageHex: '07 00 00 00',
  memory: 'eeprom', addressUnit: 'byte', startAddress: 0x20, locationCount: 4, chipId: 'pelk6f346', startedAt: 0,
}

let calls: string[]
let requests: ReadTargetRequest[]
let listed: ProgrammerDevice[]
let eeprom: Uint8Array
let script: BackendScript
let base: BackendScript

beforeEach(() => {
  calls = []
  script = {}
  requests = []
  listed = [PROGRAMMER]
  eeprom = new Uint8Array(1024).fill(0xff)
  base = {
    enumerate: async () => listed,
    connect: async () => ({ ...PROGRAMMER, state: 'connected' }),
    releaseTarget: async () => undefined,
    readOfflinePackages: async () => ({ status: { used: 0, capacity: 1, activeIndex: null }, packages: [] }),
    readTarget: async (request: ReadTargetRequest) => {
      requests.push(request)
      const data = bytesToBase64(eeprom)
      return {
        deviceId: request.deviceId, chipId: request.chipId, detectedName: '', readAt: 0, complete: false, warnings: [],
        identity: { kind: 'signature', value: '0x1E 95 0F', matches: true, candidateDeviceIds: [] },
        regions: { eeprom: { id: 'eeprom', label: 'EEPROM', kind: 'eeprom', size: 1024, validLength: 0, crc32: '', data } },
      }
    },
  }
  const storage = memoryStorage()
  storage.setItem('corvane-connection-settings', JSON.stringify({ enabledSerial: true, autoConnect: false, autoScan: false }))
  Object.assign(platform, desktopTestPlatform(() => scriptedBackend(base, () => script, (name) => calls.push(name)), storage))
  setActivePinia(createPinia())
})

function storeWithPending() {
  const store = useAppStore()
  store.rollingCodeState = { schemaVersion: 1, profiles: {}, pending: { ...PENDING } }
  return store
}

describe('reading back a pending rolling code', () => {
  it('reads the region of the pending code on its chip and says what the place holds', async () => {
    const store = storeWithPending()
    await store.connect(PROGRAMMER)
    eeprom.set([7, 0, 0, 0], 0x20)
    expect(await store.readPendingRollingCode()).toBe(true)
    expect(requests.map((request) => [request.deviceId, request.chipId, request.protocol, request.regions])).toEqual([
      ['COM', 'pelk6f346', 'ISP', ['eeprom']],
    ])
    expect(store.pendingReadBack).toMatchObject({ profileId: 'task-1', hex: '07 00 00 00', verdict: 'written' })
    expect(store.logs.at(-1)).toMatchObject({ level: 'success', message: '滚码位置读回 07 00 00 00：芯片中已是该滚码，可计为使用' })
  })

  it('first finds and connects a programmer when none is connected, as at start-up', async () => {
    const store = storeWithPending()
    expect(await store.readPendingRollingCode()).toBe(true)
    expect(calls.slice(0, 2)).toEqual(['enumerate', 'connect'])
    expect(store.connectedDevice?.id).toBe('COM')
    expect(store.pendingReadBack).toMatchObject({ hex: 'FF FF FF FF', verdict: 'erased' })
  })

  it('waits for the connection being made after the programmer came back instead of starting a second one', async () => {
    const store = storeWithPending()
    store.settings.autoConnect = true
    await store.connect(PROGRAMMER)
    listed = []
    await store.scanDevices()
    expect(store.connectedDevice).toBeNull()

    // Back again: the scan that follows it starts the automatic connection, which takes a while;
    // a second connection or a read beside it is refused as a busy device.
    listed = [PROGRAMMER]
    const connecting = deferred<ProgrammerDevice>()
    let connects = 0
    script = {
      connect: () => (++connects === 1 ? connecting.promise : Promise.reject('已有设备操作正在运行')),
      readTarget: (request: ReadTargetRequest) => (connects === 1 && store.connectedDevice ? (base.readTarget as (request: ReadTargetRequest) => Promise<unknown>)(request) : Promise.reject('已有设备操作正在运行')),
    }
    void store.scanDevices()
    await vi.waitFor(() => expect(store.connectingId).toBe('COM'))
    const reading = store.readPendingRollingCode()
    // Everything the read does before the connection ends happens now.
    await flushPromises()
    connecting.resolve({ ...PROGRAMMER, state: 'connected' })
    expect(await reading).toBe(true)
    expect(connects).toBe(1)
    expect(store.pendingReadBackError).toBe('')
    expect(store.pendingReadBack).toMatchObject({ deviceId: 'COM', verdict: 'erased' })
  })

  it('says so when no programmer is there, and keeps the question open', async () => {
    listed = []
    const store = storeWithPending()
    expect(await store.readPendingRollingCode()).toBe(false)
    expect(requests).toEqual([])
    expect(store.pendingReadBackError).toBe('未找到烧录器或目标器件，请检查设备是否连接正确。')
    expect(store.rollingCodeState.pending).toBeDefined()
  })
})
