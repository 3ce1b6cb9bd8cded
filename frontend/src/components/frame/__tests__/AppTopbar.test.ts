// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { i18n } from '@/i18n'
import AppTopbar from '../AppTopbar.vue'

const props = { connected: false, themeSetting: 'light', locale: 'zh', desktop: false, announceChanges: false }
const mountBar = () => mount(AppTopbar, { props, global: { plugins: [i18n] } })
const pulses = (wrapper: ReturnType<typeof mountBar>) => wrapper.get('header').classes('glow-pulse')

describe('the top bar glow', () => {
  it('rests on the state the start-up arrives at, then pulses on each later change', async () => {
    const wrapper = mountBar()
    expect(pulses(wrapper)).toBe(false)
    await wrapper.setProps({ connected: true })  // the start-up's own connection
    expect(pulses(wrapper)).toBe(false)
    await wrapper.setProps({ announceChanges: true })
    expect(pulses(wrapper)).toBe(false)
    await wrapper.setProps({ connected: false })
    expect(pulses(wrapper)).toBe(true)
    expect(wrapper.get('header').classes()).toContain('programmer-disconnected')
    await wrapper.setProps({ connected: true })
    expect(wrapper.get('header').classes()).toEqual(expect.arrayContaining(['programmer-connected', 'glow-pulse']))
  })
})
