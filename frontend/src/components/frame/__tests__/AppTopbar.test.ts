// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { i18n } from '@/i18n'
import AppTopbar from '../AppTopbar.vue'

const mountTopbar = (announceChanges: boolean) => mount(AppTopbar, {
  props: { connected: false, themeSetting: 'light', locale: 'zh', desktop: false, announceChanges },
  global: { plugins: [i18n] },
})

describe('AppTopbar glow', () => {
  it('pulses after each connection change until the next click, key or wheel step', async () => {
    const wrapper = mountTopbar(true)
    const settled = () => wrapper.get('header').classes().includes('glow-settled')
    expect(settled()).toBe(true)  // the state it opens with

    for (const input of ['pointerdown', 'keydown', 'wheel']) {
      await wrapper.setProps({ connected: !wrapper.props('connected') })
      expect(settled()).toBe(false)
      window.dispatchEvent(new Event('pointermove'))
      await wrapper.vm.$nextTick()
      expect(settled()).toBe(false)
      window.dispatchEvent(new Event(input))
      await wrapper.vm.$nextTick()
      expect(settled()).toBe(true)
    }
    wrapper.unmount()
  })

  it('rests on the state the start-up arrives at, then pulses on the first later change', async () => {
    const wrapper = mountTopbar(false)
    const settled = () => wrapper.get('header').classes().includes('glow-settled')
    await wrapper.setProps({ connected: true })  // the start-up's own connection
    expect(settled()).toBe(true)
    window.dispatchEvent(new Event('pointerdown'))
    await wrapper.setProps({ announceChanges: true })
    expect(settled()).toBe(true)
    await wrapper.setProps({ connected: false })
    expect(settled()).toBe(false)
    expect(wrapper.get('header').classes()).toContain('programmer-disconnected')
    wrapper.unmount()
  })
})
