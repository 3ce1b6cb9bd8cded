// @vitest-environment happy-dom
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { RollingCodePreview, RollingCodeProfile } from '@/backend/records'
import { memoryStorage, testEnvironment } from '@/backend/simulator/__tests__/testEnvironment'
import { SimulatorBackend } from '@/backend/simulator/simulatorBackend'
import { i18n } from '@/i18n'
import { requireChip } from '@/utils/chips'
import { defaultRollingProfile, offlineRollingMetadata } from '@/utils/rolling'
import { normalizeTask } from '@/utils/taskModel'
import { deferred } from '@/testing/doubles'
import {
  clampedSequenceText, clampedStartAddress, rollingAddressRange, typedAddressText, typedSequenceText, usedPercent,
} from '../rolling/rollingFields'

const platform = vi.hoisted(() => ({}) as Record<string, unknown>)
vi.mock('@/stores/app/platform', () => ({ appPlatform: platform }))

const { useAppStore } = await import('@/stores/app')
const RollingCodeView = (await import('@/views/RollingCodeView.vue')).default

const PIC = requireChip('pelk1f1840')

describe('rolling-code fields', () => {
  it.each([
    ['startValue', 'a1b2c3', '123'],
    ['increment', '12345', '123'],
    ['totalCount', '9'.repeat(25), '9'.repeat(20)],
  ] as const)('a keystroke in %s keeps only its digits, cut to its length', (field, typed, kept) => {
    expect(typedSequenceText(field, typed)).toBe(kept)
  })

  it.each([
    ['increment', '', '1'],
    ['increment', '300', '255'],
    ['increment', '0', '1'],
    ['totalCount', '0', '1'],
    ['totalCount', '99999999999999999999', '18446744073709551615'],
    ['startValue', '', '0'],
    ['startValue', '9'.repeat(39), ((1n << 128n) - 1n).toString()],
    ['startValue', '00042', '42'],
  ] as const)('leaving %s with "%s" clamps it to %s', (field, text, clamped) => {
    expect(clampedSequenceText(field, text)).toBe(clamped)
  })

  it('cleans a typed address to the input width', () => {
    expect(typedAddressText(' 0x1f-ab ', 3)).toBe('1FA')
    expect(typedAddressText('zz', 4)).toBe('')
  })

  it('keeps the start address inside the region and says when the value cannot fit', () => {
    const profile = defaultRollingProfile(PIC, 't')
    const range = rollingAddressRange(PIC, profile)
    expect(range.possible).toBe(true)
    expect(clampedStartAddress(range, range.last + 10)).toBe(range.last)
    expect(clampedStartAddress(range, Number.NaN)).toBe(range.start)
    expect(range.width).toBe(range.last.toString(16).length)
    const eeprom = PIC.memoryRegions.find((region) => region.id === 'eeprom')!
    const wide = rollingAddressRange(PIC, { ...profile, memory: 'eeprom', encoding: { kind: 'text', prefix: 'x'.repeat(eeprom.locationCount), suffix: '', radix: 10, digits: 8 } })
    expect(wide.possible).toBe(false)
  })

  it.each([
    ['1', '3', 33.33],
    ['0', '0', 0],
    ['x', '10', 0],
    ['18446744073709551615', '18446744073709551615', 100],
  ])('%s used of %s is %s %', (used, total, percent) => {
    expect(usedPercent(used, total)).toBe(percent)
  })
})

const previewOf = (displayValue: string): RollingCodePreview => ({
  profileId: 't1', revision: 0, memory: 'flash', addressUnit: 'word', startAddress: 0, endAddress: 3, locationCount: 4,
  remainingCount: '1000', exhausted: false, conflicts: [],
  values: [{ value: displayValue, displayValue, payloadHex: '01', storageHex: '3401' }],
})

beforeEach(() => {
  Object.assign(platform, { isDesktopShell: false, storage: () => memoryStorage(), backend: () => ({}), root: () => undefined,
    darkSchemeQuery: () => undefined, listen: async () => () => undefined, setToolVerbosity: async () => undefined })
  setActivePinia(createPinia())
})

async function page(preview: (profile: RollingCodeProfile) => Promise<RollingCodePreview>) {
  const store = useAppStore()
  store.tasks = [normalizeTask({ id: 't1', name: 'Task', chipId: PIC.id, itemId: '241219120000' })]
  store.selectedTaskId = 't1'
  store.selectChip(PIC.id, false)
  store.previewRollingCodeProfile = vi.fn(preview) as never
  const wrapper = mount(RollingCodeView, { global: { plugins: [i18n], stubs: { RouterLink: true } } })
  await flushPromises()
  return { store, wrapper }
}

describe('rolling-code page', () => {
  it('uses only the newest preview answer', async () => {
    const answers: Array<ReturnType<typeof deferred<RollingCodePreview>>> = []
    const { wrapper } = await page(() => {
      const answer = deferred<RollingCodePreview>()
      answers.push(answer)
      return answer.promise
    })
    await wrapper.get('[data-field="startValue"]').setValue('5')
    await flushPromises()
    expect(answers).toHaveLength(2)
    answers[1]!.resolve(previewOf('NEW'))
    await flushPromises()
    answers[0]!.resolve(previewOf('OLD'))
    await flushPromises()
    expect(wrapper.get('.preview-values').text()).toContain('NEW')
    expect(wrapper.text()).not.toContain('OLD')
  })

  it('blocks saving while the preview reports an error, such as a width of 17', async () => {
    const { wrapper } = await page(async (profile) => {
      if (profile.encoding.kind === 'binary' && profile.encoding.widthBytes > 16) throw new Error('二进制宽度必须为 1-16 字节')
      return previewOf('1')
    })
    const save = wrapper.get('[data-action="save-rolling"]')
    expect(save.attributes('disabled')).toBeUndefined()
    await wrapper.get('[data-field="width"]').setValue('17')
    await flushPromises()
    expect(wrapper.get('[data-testid="preview-error"]').text()).not.toBe('')
    expect(save.attributes('disabled')).toBeDefined()
  })

  it('forces raw access for USERID and keeps it when going back to flash', async () => {
    const { wrapper } = await page(async () => previewOf('1'))
    await wrapper.get('[data-field="memory"]').setValue('userid')
    await flushPromises()
    const mode = wrapper.get<HTMLSelectElement>('[data-field="pic-flash-mode"]')
    expect([mode.element.value, mode.attributes('disabled')]).toEqual(['raw', ''])
    await wrapper.get('[data-field="memory"]').setValue('flash')
    await flushPromises()
    expect(wrapper.get<HTMLSelectElement>('[data-field="pic-flash-mode"]').element.value).toBe('raw')
    expect(wrapper.findAll('[data-field="pic-flash-mode"] option').map((option) => option.attributes('value'))).toEqual(['retlw', 'raw'])
  })

  it('opens the reset dialog when the back end requires a reset, and saves with reset from it', async () => {
    const { store, wrapper } = await page(async () => previewOf('1'))
    const save = vi.fn(async (profile: RollingCodeProfile, reset?: boolean) => {
      if (!reset) throw new Error('ROLLING_CODE_RESET_REQUIRED: 已有使用记录')
      return { ...profile, usedCount: '0', revision: 2 }
    })
    store.saveRollingCodeProfile = save as never
    await wrapper.get('[data-action="save-rolling"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-testid="save-error"]').exists()).toBe(false)
    await wrapper.get('[data-action="confirm-reset"]').trigger('click')
    await flushPromises()
    expect(save.mock.calls.map((call) => call[1])).toEqual([false, true])
    expect(wrapper.find('.modal-layer').exists()).toBe(false)
    expect(wrapper.get('[data-testid="revision"]').text()).toBe('R2')
    expect(wrapper.get('[data-testid="saved"]').text()).toContain('2')
  })
})

describe('rolling-code page after an offline recording', () => {
  afterEach(() => {
    i18n.global.locale.value = 'zh'
  })

  // The road of the issue on the page's simulator: a profile from 1001 with room for 5000
  // values, three values issued online, then the task recorded from 1004 for 1000 chips.
  async function recordedPage() {
    const backend = new SimulatorBackend(testEnvironment().environment)
    Object.assign(platform, { backend: () => backend })
    const store = useAppStore()
    store.selectChip(PIC.id, false)
    const profile = { ...defaultRollingProfile(PIC, 't1', 0), enabled: true, startValue: '1001', totalCount: '5000', usedCount: '3' }
    await store.saveTasks([normalizeTask({ id: 't1', name: 'Task', chipId: PIC.id, itemId: '241219120000', rollingCodeProfile: profile })])
    store.selectedTaskId = 't1'
    await store.saveRollingCodeProfile(profile)
    const wrapper = mount(RollingCodeView, { global: { plugins: [i18n], stubs: { RouterLink: true } } })
    await flushPromises()
    expect(wrapper.find('[data-testid="offline-reserved"]').exists()).toBe(false)
    const configuration = { ...offlineRollingMetadata(store.tasks[0]!.rollingCodeProfile)!, startValue: '1004', totalCount: '1000' }
    await store.saveSlot({ chipId: PIC.id, itemId: '241219120000', itemDesc: 'Task' }, undefined, false, { configuration })
    await flushPromises()
    return { store, wrapper }
  }

  it.each([
    ['zh', '1004 – 2003（离线项目 241219120000）'],
    ['en', '1004 – 2003 (offline item 241219120000)'],
  ] as const)('shows in %s the range the recording reserved and goes on after it', async (language, range) => {
    const { store, wrapper } = await recordedPage()
    i18n.global.locale.value = language
    await flushPromises()
    expect(store.rollingCodeState.profiles.t1?.usedCount).toBe('1003')
    expect(wrapper.get('[data-testid="offline-reserved-range"]').text()).toBe(range)
    expect(wrapper.get<HTMLInputElement>('[data-field="usedCount"]').element.value).toBe('1003')
    // The next value, 2004, as the profile's 4-byte binary value shows it.
    expect(wrapper.get('.preview-values .value-display').text()).toBe('0x000007D4')
  })
})
