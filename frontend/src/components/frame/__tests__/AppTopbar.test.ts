// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { i18n } from '@/i18n'
import AppTopbar from '../AppTopbar.vue'

const mountTopbar = () => mount(AppTopbar, {
  props: { connected: false, themeSetting: 'light', locale: 'zh', desktop: false },
  global: { plugins: [i18n] },
})

describe('AppTopbar glow', () => {
  it('pulses after each connection change until the next click, key or wheel step', async () => {
    const wrapper = mountTopbar()
    const settled = () => wrapper.get('header').classes().includes('glow-settled')
    expect(settled()).toBe(false)
    window.dispatchEvent(new Event('pointerdown'))
    await wrapper.vm.$nextTick()
    expect(settled()).toBe(true)

    for (const input of ['keydown', 'wheel']) {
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
})
