// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest'
import { ref } from 'vue'
import type { FontSizeSetting } from '@/stores/app/settings'
import { followStoredAppearance } from './helpWindowAppearance'

function setUp(values: Record<string, string>) {
  const storage = { getItem: (key: string) => values[key] ?? null, setItem: () => undefined }
  const refs = { locale: ref('zh'), theme: ref('light'), fontSize: ref<FontSizeSetting>('small') }
  const stop = followStoredAppearance(refs, storage)
  const announce = (key: string | null) => window.dispatchEvent(new StorageEvent('storage', { key }))
  const shown = () => ({ locale: refs.locale.value, theme: refs.theme.value, fontSize: refs.fontSize.value })
  return { stop, announce, shown, values }
}

const kept = { 'corvane-locale': 'zh', 'corvane-theme': 'light', 'corvane-font-size': 'small' }

describe('the help window follows the appearance stored by the main window', () => {
  it.each([
    ['the language', 'corvane-locale', { ...kept, 'corvane-locale': 'en' }, { locale: 'en', theme: 'light', fontSize: 'small' }],
    ['the theme', 'corvane-theme', { ...kept, 'corvane-theme': 'dark' }, { locale: 'zh', theme: 'dark', fontSize: 'small' }],
    ['the text size', 'corvane-font-size', { ...kept, 'corvane-font-size': 'extra-large' }, { locale: 'zh', theme: 'light', fontSize: 'large' }],
    ['a cleared storage', null, {}, { locale: 'zh', theme: 'system', fontSize: 'standard' }],
  ])('%s', (_name, key, stored, expected) => {
    const { stop, announce, shown } = setUp(stored)
    announce(key)
    expect(shown()).toEqual(expected)
    stop()
  })

  it('ignores other keys and stops when asked', () => {
    const { stop, announce, shown, values } = setUp({ ...kept, 'corvane-locale': 'en' })
    announce('corvane-program-tasks')
    expect(shown().locale).toBe('zh')
    stop()
    announce('corvane-locale')
    expect(shown().locale).toBe('zh')
    expect(values['corvane-locale']).toBe('en')
  })
})
