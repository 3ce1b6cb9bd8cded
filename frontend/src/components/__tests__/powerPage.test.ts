// @vitest-environment happy-dom
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { VoltageCalibration, VoltageFit } from '@/backend/records'
import { memoryStorage } from '@/backend/simulator/__tests__/testEnvironment'
import { i18n } from '@/i18n'
import { requireChip } from '@/utils/chips'
import { normalizeTask } from '@/utils/taskModel'
import { calibrationApplied, fitFormula, shownCalibration, shownSamples, voltageBounds, voltageTextValid } from '../power/powerRules'

const platform = vi.hoisted(() => ({}) as Record<string, unknown>)
vi.mock('@/stores/app/platform', () => ({ appPlatform: platform }))

const { useAppStore } = await import('@/stores/app')
const PowerView = (await import('@/views/PowerView.vue')).default

const PIC = requireChip('pelk1f1840')

describe('power rules', () => {
  it.each([
    ['a 5.5 V chip keeps the programmer\'s 6 V out', PIC, { min: 1.8, max: 5.5 }],
    ['a 6 V chip', requireChip('pelk2f645'), { min: 2, max: 6 }],
    ['a chip down to 1.2 V still starts at 1.8 V', { ...PIC, electrical: { ...PIC.electrical, vccMin: 1.2 } }, { min: 1.8, max: 5.5 }],
  ])('%s', (_name, chip, bounds) => {
    expect(voltageBounds(chip)).toEqual(bounds)
  })

  it.each([['5.5', true], [' 3.3 ', true], ['5.51', false], ['', false], ['abc', false], ['1.7', false]])('"%s" valid: %s', (text, valid) => {
    expect(voltageTextValid(text, voltageBounds(PIC))).toBe(valid)
  })

  const fit = (degree: number, quadratic: number, linear: number, constant: number): VoltageFit =>
    ({ degree, quadratic, linear, constant, rmse: 0, maxError: 0, minActualVoltage: 2, maxActualVoltage: 5.5 })

  it.each([
    [fit(2, 0.04, 0.7, -0.1), 'Vout = 0.040000 × Vset² + 0.700000 × Vset \u2212 0.100000'],
    [fit(1, 0, 0.95, 0.25), 'Vout = 0.950000 × Vset + 0.250000'],
    [fit(2, -0.01, -1.5, 0), 'Vout = -0.010000 × Vset² \u2212 1.500000 × Vset + 0.000000'],
    // A small quadratic term still shows; a value that rounds to zero shows no sign.
    [fit(2, 0.0004213, 0.9876544, -0.0000002), 'Vout = 0.000421 × Vset² + 0.987654 × Vset + 0.000000'],
    [fit(1, 0, 1.0000004, 0.0000008), 'Vout = 1.000000 × Vset + 0.000001'],
  ])('writes the fit out to six places with a true minus sign', (value, text) => {
    expect(fitFormula(value, 'Vout', 'Vset')).toBe(text)
  })

  const calibration = (createdAt: number): VoltageCalibration => ({
    serialNumber: 'S', createdAt, fit: fit(1, 0, 1, 0), samples: [{ setVoltage: 6, actualVoltage: 5.9, readings: [5.9, 5.9, 5.9] }],
  })
  const stored = calibration(1)
  const result = calibration(2)
  const sample = { setVoltage: 6, actualVoltage: 5.8, readings: [5.8, 5.8, 5.8] }

  it.each([
    ['nothing while sampling', { busy: true, samples: [sample], result: null, stored }, null, 1],
    ['the run\'s result after a run', { busy: false, samples: [sample], result, stored }, result, 1],
    ['nothing after a failed run', { busy: false, samples: [sample], result: null, stored }, null, 1],
    ['the stored calibration without a run', { busy: false, samples: [], result: null, stored }, stored, 1],
  ])('shows %s', (_name, state, shown, rows) => {
    expect(shownCalibration(state)).toBe(shown)
    expect(shownSamples(state)).toHaveLength(rows)
  })

  it('counts a calibration as applied only when it is the stored one', () => {
    expect(calibrationApplied(stored, { ...stored })).toBe(true)
    expect(calibrationApplied(result, stored)).toBe(false)
    expect(calibrationApplied(stored, null)).toBe(false)
  })
})

beforeEach(() => {
  Object.assign(platform, { isDesktopShell: false, storage: () => memoryStorage(), backend: () => ({}), root: () => undefined,
    darkSchemeQuery: () => undefined, listen: async () => () => undefined, setToolVerbosity: async () => undefined })
  setActivePinia(createPinia())
})

async function page(chipId = PIC.id) {
  const store = useAppStore()
  store.tasks = [normalizeTask({ id: 't1', name: 'Task', chipId, itemId: '241219120000' })]
  store.selectTask('t1')
  const saved = vi.fn(async () => [])
  store.persistCurrentTask = saved as never
  const wrapper = mount(PowerView, { global: { plugins: [i18n] } })
  await flushPromises()
  return { store, wrapper, saved }
}

describe('power page', () => {
  it('changes a VPP-first order to VDD first when the supply becomes external, and saves the task', async () => {
    const { store, wrapper, saved } = await page()
    store.options.power!.source = 'programmer'
    store.options.power!.icspPowerOrder = 'vpp-first'
    await flushPromises()
    expect(wrapper.findAll('#icsp-order option').map((option) => option.attributes('value'))).toEqual(['device-default', 'vdd-first', 'vpp-first'])
    saved.mockClear()
    await wrapper.get('[data-setting="power-source"] [data-value="external"]').trigger('click')
    await flushPromises()
    expect([store.options.power?.source, store.options.power?.icspPowerOrder]).toEqual(['external', 'vdd-first'])
    expect(saved).toHaveBeenCalled()
    expect(wrapper.findAll('#icsp-order option').map((option) => option.attributes('value'))).toEqual(['vdd-first'])
  })

  it('keeps an out-of-range voltage out of the task and says the range', async () => {
    const { store, wrapper } = await page()
    store.options.power!.source = 'programmer'
    store.options.power!.targetVoltage = 5
    await flushPromises()
    await wrapper.get('#power-voltage').setValue('5.9')
    await flushPromises()
    expect(store.options.power?.targetVoltage).toBe(5)
    expect(wrapper.get('[data-testid="voltage-range"]').text()).toContain('5.5')
    expect(wrapper.get('[data-action="set-voltage"]').attributes('disabled')).toBeDefined()
    await wrapper.get('#power-voltage').setValue('3.3')
    await flushPromises()
    expect(store.options.power?.targetVoltage).toBe(3.3)
  })

  it('shows the calibration panel only with the debug feature, and otherwise where to find it', async () => {
    const { store, wrapper } = await page()
    expect(wrapper.find('[data-section="calibration"]').exists()).toBe(false)
    expect(wrapper.get('[data-testid="calibration-hint"]').text()).toContain('设置')
    store.settings.debugFeatureEnabled = true
    await flushPromises()
    expect(wrapper.find('[data-section="calibration"]').exists()).toBe(true)
    expect(wrapper.find('[data-testid="calibration-hint"]').exists()).toBe(false)
  })

  it('says beside the supply choice that the supply returns to external at start and after a calibration', async () => {
    const { wrapper } = await page()
    expect(wrapper.get('[data-testid="supply-reset-note"]').text()).toMatch(/每次启动.*电压校准后.*外部供电/)
  })

  it('leaves the order select and the VPP row out for a chip of the other platform, with RESET labels', async () => {
    const { wrapper } = await page('pelk6f346b')
    expect(wrapper.find('#icsp-order').exists()).toBe(false)
    expect(wrapper.find('[data-testid="vpp-row"]').exists()).toBe(false)
    expect(wrapper.get('#reset-after').text()).toContain('RESET')
  })

  it('cancels a running sampling when the page is left', async () => {
    const { store, wrapper } = await page()
    const cancel = vi.fn(async () => undefined)
    store.cancelOperation = cancel as never
    store.voltageCalibrationBusy = true
    wrapper.unmount()
    expect(cancel).toHaveBeenCalled()
  })
})
