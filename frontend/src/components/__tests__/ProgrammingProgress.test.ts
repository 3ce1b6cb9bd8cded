// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { memoryStorage } from '@/backend/simulator/__tests__/testEnvironment'
import { i18n } from '@/i18n'

const platform = vi.hoisted(() => ({}) as Record<string, unknown>)
vi.mock('@/stores/app/platform', () => ({ appPlatform: platform }))

const { useAppStore } = await import('@/stores/app')
const ProgrammingProgress = (await import('../task/ProgrammingProgress.vue')).default

const running = { status: 'running', stage: 'erase', progress: 50, elapsedMs: 100, address: '—', message: '正在擦除目标器件' }
const finished = (message: string) => ({ ...running, status: 'success', stage: 'done', progress: 100, message })

beforeEach(() => {
  vi.useFakeTimers()
  Object.assign(platform, { isDesktopShell: false, storage: () => memoryStorage(), backend: () => ({}), root: () => undefined,
    darkSchemeQuery: () => undefined, listen: async () => () => undefined, setToolVerbosity: async () => undefined })
  setActivePinia(createPinia())
})
afterEach(() => vi.useRealTimers())

async function erasing() {
  const store = useAppStore()
  const wrapper = mount(ProgrammingProgress, { global: { plugins: [i18n] } })
  store.activeAction = 'erase'
  store.progressVisible = true
  store.progress = { ...running }
  await nextTick()
  return { store, wrapper }
}

describe('the progress card', () => {
  it('hides two seconds after an erase ends', async () => {
    const { store } = await erasing()
    store.progress = finished('操作完成')
    await nextTick()
    store.progress = finished('擦除完成')
    await nextTick()
    vi.advanceTimersByTime(2100)
    expect(store.progressVisible).toBe(false)
  })

  it('stays until closed when it was clicked during the run, though the store writes the end twice', async () => {
    const { store, wrapper } = await erasing()
    await wrapper.get('.progress-card').trigger('click')
    store.progress = finished('操作完成')
    await nextTick()
    store.progress = finished('擦除完成')
    await nextTick()
    vi.advanceTimersByTime(10_000)
    expect(store.progressVisible).toBe(true)
    await wrapper.get(`[aria-label="${i18n.global.t('progress.close')}"]`).trigger('click')
    expect(store.progressVisible).toBe(false)
  })
})
