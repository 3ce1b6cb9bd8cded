import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick, reactive } from 'vue'
import { setInterfaceLanguage } from '@/i18n'
import type { DebugBackend } from './debugBackend'
import type { AvrdudeDebugPreview, AvrdudeDebugRequest, AvrdudeDebugResult } from './types'

const app = vi.hoisted(() => ({ value: {} as Record<string, unknown> }))
const backend = vi.hoisted(() => ({ value: {} as DebugBackend }))
vi.mock('@/stores/app', () => ({ useAppStore: () => app.value }))
vi.mock('./debugBackend', () => ({ selectDebugBackend: () => backend.value }))

const { useAvrdudeDebugStore, PREVIEW_DELAY_MS } = await import('.')

const previewOf = (request: AvrdudeDebugRequest): AvrdudeDebugPreview =>
  ({ args: ['-p', request.part], commandLine: `avrdude.exe -p ${request.part}`, warnings: [], risk: { writes: false, erases: false, force: false, configWrite: false } })
const done = (exitCode: number): AvrdudeDebugResult => ({ commandLine: 'avrdude.exe', exitCode, elapsedMs: 10, cancelled: false })

beforeEach(() => {
  vi.useFakeTimers()
  app.value = reactive({
    settings: { simulator: true }, selectedChip: { backend: { partId: 'm328p' } }, selectedProtocol: 'ISP',
    connectedDevice: { endpoint: 'usb:1-2' },
  })
  backend.value = { preview: vi.fn(async (request) => previewOf(request)), run: vi.fn(async () => done(0)), stop: vi.fn(async () => undefined) }
  setActivePinia(createPinia())
})
afterEach(() => vi.useRealTimers())

describe('debug console store', () => {
  it('asks for one preview 120 ms after the last of a burst of edits', async () => {
    const store = useAvrdudeDebugStore()
    await vi.advanceTimersByTimeAsync(PREVIEW_DELAY_MS)
    expect(backend.value.preview).toHaveBeenCalledTimes(1)
    for (const part of ['m1', 'm16', 'm168']) {
      store.request.part = part
      await nextTick()
      await vi.advanceTimersByTimeAsync(50)
    }
    expect(backend.value.preview).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(PREVIEW_DELAY_MS)
    expect(backend.value.preview).toHaveBeenCalledTimes(2)
    expect(store.preview?.commandLine).toBe('avrdude.exe -p m168')
    expect(store.canRun).toBe(true)
  })

  it('keeps only the newest answer when an older one arrives late', async () => {
    const answers: Array<(value: AvrdudeDebugPreview) => void> = []
    backend.value.preview = vi.fn(() => new Promise<AvrdudeDebugPreview>((resolve) => answers.push(resolve)))
    const store = useAvrdudeDebugStore()
    const older = store.refreshPreview()
    store.request.part = 'new'
    const newer = store.refreshPreview()
    answers[1]!(previewOf({ ...store.request, part: 'new' }))
    await newer
    answers[0]!(previewOf({ ...store.request, part: 'old' }))
    await older
    expect(store.preview?.commandLine).toBe('avrdude.exe -p new')
    expect(store.previewing).toBe(false)
  })

  it('keeps 20 runs, newest first, and a failed start adds none', async () => {
    const store = useAvrdudeDebugStore()
    await vi.advanceTimersByTimeAsync(PREVIEW_DELAY_MS)
    for (let run = 0; run < 21; run += 1) {
      backend.value.run = vi.fn(async () => done(run))
      await store.run()
    }
    expect(store.history).toHaveLength(20)
    expect(store.history[0]?.exitCode).toBe(20)
    expect(store.history[19]?.exitCode).toBe(1)
    backend.value.run = vi.fn(async () => { throw new Error('无法启动 AVRDUDE：x') })
    await store.run()
    expect(store.history).toHaveLength(20)
    expect(store.runError).toBe('无法启动 AVRDUDE：x')
    expect(store.output).toEqual([{ stream: 'process', line: '无法启动 AVRDUDE：x', elapsedMs: 0 }])
    expect(store.running).toBe(false)
  })

  it('loads a preset merged over the default request and refuses an empty name', () => {
    const store = useAvrdudeDebugStore()
    store.importPresets(JSON.stringify({ schemaVersion: 1, presets: [{ name: 'old', request: { part: 'm8', erase: true } }] }))
    const [preset] = store.presets
    store.loadPreset(preset!.id)
    expect(store.request).toMatchObject({ part: 'm8', erase: true, port: 'usb:1-2', programmer: 'stk500v2', configMode: 'bundled' })
    expect(() => store.savePreset('   ')).toThrow('预设名称不能为空')
    store.savePreset(' renamed ')
    expect(store.presets.map((entry) => entry.name)).toEqual(['renamed'])
    store.copyPreset()
    expect(store.presets.map((entry) => entry.name)).toEqual(['renamed', 'renamed 副本'])
    setInterfaceLanguage('en')
    store.copyPreset()
    setInterfaceLanguage('zh')
    expect(store.presets.map((entry) => entry.name)).toEqual(['renamed', 'renamed 副本', 'renamed 副本 copy'])
    store.deletePreset()
    expect([store.presets.length, store.selectedPresetId]).toEqual([2, ''])
  })
})
