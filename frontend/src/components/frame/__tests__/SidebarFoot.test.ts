// @vitest-environment happy-dom
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { i18n } from '@/i18n'

vi.mock('@/stores/app', async () => {
  const { defineStore } = await import('pinia')
  return { useAppStore: defineStore('app', () => ({ backend: () => ({}) })) }
})

const { useUpdateStore } = await import('@/stores/updates')
const SidebarFoot = (await import('../SidebarFoot.vue')).default

const page = { template: '<div />' }
const artifact = (version: string) => ({ id: '', kind: '', version, url: '', size: 1, sha256: '', signature: '', metadata: {}, releaseNotes: '' })

async function mountFoot(latest: Record<string, string>) {
  const router = createRouter({ history: createMemoryHistory(), routes: [
    { path: '/', name: 'tasks', component: page },
    { path: '/settings', name: 'settings', component: page },
  ] })
  await router.push('/')
  useUpdateStore().checkResult = {
    checkedAt: 0, currentAppVersion: '1.1.25', manifest: null, warnings: [],
    latest: Object.fromEntries(Object.entries(latest).map(([kind, version]) => [kind, artifact(version)])),
  }
  const wrapper = mount(SidebarFoot, { global: { plugins: [i18n, router] } })
  await flushPromises()
  return { wrapper, router }
}

/** The foot's parts in order, by their first class. */
const layout = (root: Element): string[] => [...root.querySelectorAll('.sidebar-version-line, .sidebar-update-button, .sidebar-collapsed-update-button')]
  .map((element) => [...element.classList].filter((name) => name !== 'sidebar-update-button').join(' '))

beforeEach(() => setActivePinia(createPinia()))

describe('the sidebar foot', () => {
  it.each([
    ['nothing offered', {}, ['sidebar-version-line']],
    ['an application update', { application: '1.1.26' }, ['sidebar-version-line', 'sidebar-app-update-button', 'sidebar-collapsed-update-button']],
    ['a firmware update', { 'programmer-firmware': '1.0.6' },
      ['sidebar-version-line', 'sidebar-firmware-update-button', 'sidebar-collapsed-update-button sidebar-collapsed-firmware-button']],
    ['both', { application: '1.1.26', 'programmer-firmware': '1.0.6' },
      ['sidebar-app-update-button', 'sidebar-firmware-update-button', 'sidebar-collapsed-update-button']],
  ])('with %s', async (_name, latest, parts) => {
    const { wrapper } = await mountFoot(latest)
    expect(layout(wrapper.element)).toEqual(parts)
  })

  it('labels the buttons with the offered versions and opens the update centre', async () => {
    const { wrapper, router } = await mountFoot({ application: '1.1.26', 'programmer-firmware': '1.0.6' })
    expect(wrapper.get('.sidebar-collapsed-update-button').attributes('aria-label')).toBe('软件更新 1.1.26 · 固件更新 1.0.6')
    await wrapper.get('.sidebar-firmware-update-button').trigger('click')
    await flushPromises()
    expect([router.currentRoute.value.name, router.currentRoute.value.hash]).toEqual(['settings', '#update-center'])
    // Leaving ends the scroll's wait for a settings page that this test never draws.
    await router.push('/')
    await new Promise((resume) => setTimeout(resume, 60))
  })
})
