// @vitest-environment happy-dom
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { ProgrammerDevice } from '@/backend/records'
import { memoryStorage } from '@/backend/simulator/__tests__/testEnvironment'
import { i18n } from '@/i18n'
import { bytesToBase64 } from '@/utils/codecs'

const platform = vi.hoisted(() => ({}) as Record<string, unknown>)
vi.mock('@/stores/app/platform', () => ({ appPlatform: platform }))

const { useAppStore } = await import('@/stores/app')
const DeviceActionSummary = (await import('@/components/task/DeviceActionSummary.vue')).default

beforeEach(() => {
  Object.assign(platform, { isDesktopShell: false, storage: () => memoryStorage(), backend: () => ({}), root: () => undefined,
    darkSchemeQuery: () => undefined, listen: async () => () => undefined, setToolVerbosity: async () => undefined })
  setActivePinia(createPinia())
})

async function card() {
  const store = useAppStore()
  store.selectChip('pelk6f346b')
  const wrapper = mount(DeviceActionSummary, { global: { plugins: [i18n] } })
  await flushPromises()
  return { store, wrapper }
}

const fuse = (id: string, value: number) => ({ id, data: bytesToBase64(Uint8Array.of(value)), validLength: 1, crc32: '00000000' })

describe('the target data card', () => {
  it('marks the configuration a later run wrote as outdated', async () => {
    const { store, wrapper } = await card()
    store.targetSnapshot = { deviceId: 'P', chipId: 'pelk6f346b', detectedName: '', readAt: 0, complete: true,
      regions: { lfuse: fuse('lfuse', 0x62), hfuse: fuse('hfuse', 0xd9) } } as never
    await flushPromises()
    const register = (id: string) => wrapper.get(`.config-strip [data-register="${id}"]`)
    expect(register('lfuse').classes()).not.toContain('outdated')
    store.outdatedRegionIds = ['lfuse']
    await flushPromises()
    expect([register('lfuse').classes(), register('lfuse').attributes('title')]).toEqual([['mono', 'outdated'], '已过期'])
    expect(register('hfuse').classes()).not.toContain('outdated')
  })

  it('shows the voltage measured on the programmer before any target read, else the one asked for', async () => {
    const { store, wrapper } = await card()
    const voltage = () => wrapper.findAll('strong.mono').map((node) => node.text()).find((text) => text.endsWith(' V'))
    expect(voltage()).toBe(`${store.options.targetVoltage.toFixed(1)} V`)
    store.connectedDevice = { id: 'P', name: 'P', transport: 'serial', state: 'connected', vid: '', pid: '', targetVoltage: 1.2 } as ProgrammerDevice
    await flushPromises()
    expect(voltage()).toBe('1.2 V')
  })
})

const FirmwareDropzone = (await import('@/components/task/FirmwareDropzone.vue')).default

describe('the firmware card', () => {
  async function failedLoad() {
    const store = useAppStore()
    store.selectChip('pelk6f346b')
    const wrapper = mount(FirmwareDropzone, { global: { plugins: [i18n] } })
    const input = wrapper.get('[data-testid="firmware-input"]')
    Object.defineProperty(input.element, 'files', { configurable: true, value: [new File([':00000001FF\n'], 'broken.hex')] })
    await input.trigger('change')
    await flushPromises()
    return { store, wrapper }
  }

  it('clears a failed file\'s error when a later file loads or a run succeeds', async () => {
    const { store, wrapper } = await failedLoad()
    const shown = () => wrapper.find('.firmware-messages [role="alert"]').exists()
    expect(shown()).toBe(true)
    store.firmware = { ...store.firmware, sources: [{ id: 's', name: 'app.hex', format: 'HEX', size: 2, assignment: 'auto' }] } as never
    await flushPromises()
    expect(shown()).toBe(false)

    await wrapper.get('[data-testid="firmware-input"]').trigger('change')
    await flushPromises()
    expect(shown()).toBe(true)
    store.progress = { ...store.progress, status: 'success' }
    await flushPromises()
    expect(shown()).toBe(false)
  })

  it('gives each cut-able line of a loaded slot its whole text as tooltip', async () => {
    const store = useAppStore()
    store.selectChip('pelk6f346b')
    store.firmware = { ...store.firmware, sources: [{ id: 's', name: 'app.hex', format: 'HEX', size: 2867, assignment: 'flash',
      checksum: '07A4EB34' }] } as never
    const wrapper = mount(FirmwareDropzone, { global: { plugins: [i18n] } })
    await flushPromises()
    const lines = wrapper.findAll('.muted.one-line')
    expect(lines.length).toBeGreaterThan(0)
    for (const line of lines) expect(line.attributes('title')).toBe(line.text())
    expect(lines.map((line) => line.text())).toContain('FLASH · 2.8 KB · 07A4EB34')
  })
})
