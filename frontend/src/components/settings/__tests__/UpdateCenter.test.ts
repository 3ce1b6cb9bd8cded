// @vitest-environment happy-dom
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { ProgrammerDevice, UpdateCheckResult } from '@/backend/records'
import { i18n } from '@/i18n'

const answers = vi.hoisted(() => ({ check: null as unknown }))
vi.mock('@/stores/app', async () => {
  const { defineStore } = await import('pinia')
  const { reactive, ref } = await import('vue')
  return {
    useAppStore: defineStore('app', () => ({
      connectedDevice: ref<ProgrammerDevice | null>(null),
      locale: ref('zh'),
      settings: reactive({ simulator: true }),
      backend: () => ({ checkForUpdates: async () => structuredClone(answers.check) }),
      refreshConnectedDeviceInfo: async () => true,
    })),
  }
})

const { useAppStore } = await import('@/stores/app')
const { useUpdateStore } = await import('@/stores/updates')
const UpdateCenter = (await import('../UpdateCenter.vue')).default

const artifact = (kind: string, version: string) =>
  ({ id: kind, kind, version, url: '', size: 1, sha256: '', signature: '', metadata: {}, releaseNotes: `notes ${version}` })

function result(latest: Record<string, string>, manifestApplication: boolean): UpdateCheckResult {
  return {
    checkedAt: 0, currentAppVersion: '1.1.25', warnings: [],
    latest: Object.fromEntries(Object.entries(latest).map(([kind, version]) => [kind, artifact(kind, version)])),
    manifest: { artifacts: { application: manifestApplication ? artifact('application', '1.1.25') : null, programmerFirmware: null } },
  }
}

const row = (wrapper: ReturnType<typeof mount>, kind: string) => wrapper.get(`[data-update-kind="${kind}"]`)
const actions = (wrapper: ReturnType<typeof mount>, kind: string) =>
  [...row(wrapper, kind).get('.update-actions').element.children].map((child) => child.textContent?.trim())

beforeEach(() => setActivePinia(createPinia()))

describe('the update centre', () => {
  it('offers nothing before the first check and ends each row with the hint to check', () => {
    const wrapper = mount(UpdateCenter, { global: { plugins: [i18n] } })
    expect(actions(wrapper, 'application')).toEqual(['检查是否有新版本'])
    expect(actions(wrapper, 'programmer-firmware')).toEqual(['导入本地固件', '检查是否有新版本'])
    expect(wrapper.find('[data-testid="last-checked"]').exists()).toBe(false)
  })

  it.each([
    ['the manifest holds the running application', {}, true, ['已是最新版本'], ['暂无可用更新', '导入本地固件']],
    ['the manifest holds no application', {}, false, ['暂无可用更新'], ['暂无可用更新', '导入本地固件']],
    ['a newer application and firmware are offered', { application: '1.1.26', 'programmer-firmware': '1.0.6' }, true,
      ['v1.1.26', '立即更新'], ['v1.0.6', '下载更新', '导入本地固件']],
  ])('after a check where %s', async (_name, latest, manifestApplication, application, firmware) => {
    answers.check = result(latest, manifestApplication)
    const wrapper = mount(UpdateCenter, { global: { plugins: [i18n] } })
    await useUpdateStore().check()
    await flushPromises()
    expect(actions(wrapper, 'application')).toEqual(application)
    expect(actions(wrapper, 'programmer-firmware')).toEqual(firmware)
    expect(wrapper.find('.check-hint').exists()).toBe(false)
  })

  it('enables the local upgrade only for a WinUSB programmer and says why otherwise', async () => {
    const wrapper = mount(UpdateCenter, { global: { plugins: [i18n] } })
    const updates = useUpdateStore()
    const app = useAppStore()
    updates.localFirmware = { updateId: 'local', name: 'fw.bin', format: 'BIN', size: 2048, sha256: 'ab', startAddress: 0x0800c000,
      endAddress: 0x0800c7ff, blockCount: 1, target: 'STM32', bootloader: 'STK500v2', transport: 'winusb', verified: true }
    await flushPromises()
    const upgrade = () => wrapper.get('[data-action="upgrade-local-firmware"]')
    expect([upgrade().attributes('disabled'), upgrade().attributes('title')]).toEqual(['', '请先连接烧录器'])
    expect(wrapper.get('.local-firmware-file').text()).toBe('fw.bin · 2.0 KB · BIN · ab')
    app.connectedDevice = { id: 'P', name: 'P', transport: 'serial', state: 'connected', vid: '', pid: '' }
    await flushPromises()
    expect([upgrade().attributes('disabled'), upgrade().attributes('title')]).toEqual(['', '本地升级当前要求使用 WinUSB 接口'])
    app.connectedDevice = { ...app.connectedDevice, transport: 'winusb' }
    await flushPromises()
    expect([upgrade().attributes('disabled'), upgrade().attributes('title')]).toEqual([undefined, ''])
    expect(wrapper.find('.local-upgrade-note').exists()).toBe(false)
  })

  it.each([
    ['the build answers that it has no update service', { checkedAt: 0, currentAppVersion: '1.1.25', latest: {},
      warnings: ['检查更新失败：no update service is configured in this build'] }],
    ['the build has no update commands', new Error('Command check_for_updates not found')],
  ])('says once and neutrally when %s', async (_name, answer) => {
    answers.check = answer
    if (answer instanceof Error) useAppStore().backend = () => ({ checkForUpdates: async () => { throw answer } }) as never
    const wrapper = mount(UpdateCenter, { global: { plugins: [i18n] } })
    const updates = useUpdateStore()
    await updates.check()
    await flushPromises()
    expect(wrapper.findAll('[data-testid="no-update-service"]').map((note) => note.text()))
      .toEqual(['此版本未配置在线更新服务，不会检查新版本；可以导入本地固件升级烧录器。'])
    expect(wrapper.findAll('.update-error, .update-warning, .update-note, .check-hint')).toHaveLength(0)
    expect(actions(wrapper, 'programmer-firmware')).toEqual(['导入本地固件'])
    // Nothing was asked, so no check time and no check that would ask nobody again.
    expect(wrapper.find('[data-testid="last-checked"]').exists()).toBe(false)
    expect(wrapper.find('[data-action="check-updates"]').exists()).toBe(false)
    // The first row holds only the reason: no promise of a check above the line saying none is made.
    expect(wrapper.get('.update-check-row').text()).toBe('此版本未配置在线更新服务，不会检查新版本；可以导入本地固件升级烧录器。')
  })

  it('shows the time of a check that reached the update service, and keeps its check button', async () => {
    answers.check = { ...result({}, true), checkedAt: new Date(2024, 0, 2, 9, 5).getTime() }
    const wrapper = mount(UpdateCenter, { global: { plugins: [i18n] } })
    await useUpdateStore().check()
    await flushPromises()
    expect(wrapper.get('[data-testid="last-checked"]').text()).toBe('上次检查 09:05:00')
    expect(wrapper.get('[data-action="check-updates"]').attributes('disabled')).toBeUndefined()
    expect(wrapper.find('[data-testid="no-update-service"]').exists()).toBe(false)
    expect(wrapper.get('.update-check-row strong').text()).toBe('检查是否有新版本')
  })

  it('claims no missing update after a failed check, and asks for a programmer only while none is connected', async () => {
    answers.check = { checkedAt: 0, currentAppVersion: '1.1.25', latest: {}, warnings: ['检查更新失败：HTTP 503'] }
    const wrapper = mount(UpdateCenter, { global: { plugins: [i18n] } })
    await useUpdateStore().check()
    await flushPromises()
    expect(wrapper.findAll('.update-note')).toHaveLength(0)
    expect(wrapper.get('.update-warning').text()).toBe('检查更新失败：HTTP 503')
    const status = () => wrapper.find('.firmware-status')
    expect(status().text()).toBe('连接烧录器后可检查固件兼容性')
    useAppStore().connectedDevice = { id: 'P', name: 'P', transport: 'winusb', state: 'connected', vid: '', pid: '' }
    await flushPromises()
    expect(status().exists()).toBe(false)
  })
})
