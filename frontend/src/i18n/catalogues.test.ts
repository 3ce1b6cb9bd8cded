import { describe, expect, it, vi } from 'vitest'
import { catalogBrandRewrite, type MessageTree } from './brand'
import { catalogues } from './catalogues'
import { en } from './catalogue/en'
import { zh } from './catalogue/zh'
import { createAppI18n, initialLocale, LOCALE_STORAGE_KEY } from './instance'

/** Every text of a catalogue by its dotted key. */
function flatten(tree: MessageTree, prefix = ''): Map<string, string> {
  const out = new Map<string, string>()
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${key}` : key
    if (typeof value === 'string') out.set(path, value)
    else for (const [k, v] of flatten(value, path)) out.set(k, v)
  }
  return out
}

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()

const zhTexts = flatten(zh)
const enTexts = flatten(en)
const shownZh = flatten(catalogues.zh)
const shownEn = flatten(catalogues.en)

const NAMESPACE_SIZES: Record<string, number> = {
  taskAccess: 7, app: 2, window: 3, nav: 21, device: 19, online: 39, firmware: 40,
  progress: 27, advanced: 47, memory: 74, offline: 164, history: 20, settings: 92, log: 8,
  common: 5, changes: 14, offlineConfig: 11, help: 15, helpTips: 20, rolling: 85, power: 82,
}

const PLACEHOLDER_NAMES = new Set([
  'actual', 'address', 'bit', 'bits', 'chip', 'count', 'device', 'end', 'expected', 'id', 'max',
  'memory', 'min', 'name', 'number', 'region', 'revision', 'rmse', 'section', 'start', 'used',
  'value', 'version',
])

describe('message catalogues', () => {
  it('have the same 795 keys in both languages, namespace by namespace', () => {
    expect([...zhTexts.keys()]).toEqual([...enTexts.keys()])
    expect(zhTexts.size).toBe(795)
    const sizes: Record<string, number> = {}
    for (const key of zhTexts.keys()) {
      const ns = key.split('.')[0] ?? ''
      sizes[ns] = (sizes[ns] ?? 0) + 1
    }
    expect(sizes).toEqual(NAMESPACE_SIZES)
  })

  it('use the same named placeholders in both languages, from the known set', () => {
    const mismatched = [...zhTexts].filter(([key, text]) =>
      placeholders(text).join() !== placeholders(enTexts.get(key) ?? '').join())
    expect(mismatched).toEqual([])
    const unknown = [...zhTexts.values()].flatMap(placeholders).filter((n) => !PLACEHOLDER_NAMES.has(n ?? ''))
    expect(unknown).toEqual([])
  })

  it('hold no empty text and no message-syntax characters besides placeholders', () => {
    for (const texts of [zhTexts, enTexts]) {
      for (const [key, text] of texts) {
        expect(text.trim(), key).not.toBe('')
        expect(text.replace(/\{\w+\}/g, ''), key).not.toMatch(/[{}@|$%]/)
      }
    }
    const multiLine = [...zhTexts].filter(([, t]) => t.includes('\n')).map(([k]) => k)
    expect(multiLine).toEqual(['advanced.reservedBit'])
  })

  it('never show a public brand word after the rewrite', () => {
    const brandWord = /(?<![A-Za-z0-9_])(?:PIC|AVR|ICSP|AVRDUDE)(?![A-Za-z0-9_])/i
    for (const [key, text] of [...shownZh, ...shownEn]) expect(text, key).not.toMatch(brandWord)
  })

  it('rewrite the brand words as whole words only', () => {
    expect(shownZh.get('settings.avrdudeVerbosity')).toBe('烧录引擎 详细级别')
    expect(shownEn.get('settings.avrdudeVerbosity')).toBe('programming engine verbosity')
    expect(shownZh.get('memory.picUnsupported')).toBe('当前适配器暂不支持此 PelkB 器件的真实读取')
    expect(shownEn.get('memory.picUnsupported')).toBe('Real reads for this PelkB are not supported by the current adapter')
    expect(shownEn.get('settings.debugFeatureDesc')).toBe('Show the programming engine debug entry in the sidebar')
    // Inside Chinese text the Chinese engine name keeps no blanks of the Latin name it replaces.
    expect(shownZh.get('settings.debugFeatureDesc')).toBe('开启后在左侧导航栏显示烧录引擎调试入口')
    expect(shownZh.get('nav.debugTitle')).toBe('直接构建并执行烧录引擎命令')
    const rewritten = catalogBrandRewrite({ a: 'PIC16F628A AVRDUDE pic avr icsp', b: { c: 'X_AVR AVR_ AVR1 AVR' } }, 'en')
    expect(rewritten).toEqual({ a: 'PIC16F628A programming engine PelkB PelkA ICP', b: { c: 'X_AVR AVR_ AVR1 PelkA' } })
  })
})

describe('i18n instance', () => {
  const i18n = createAppI18n('zh')
  const t = i18n.global.t

  it('renders every text with its placeholders filled', () => {
    const params = Object.fromEntries([...PLACEHOLDER_NAMES].map((n) => [n, `<${n}>`]))
    for (const locale of ['zh', 'en'] as const) {
      i18n.global.locale.value = locale
      const shown = locale === 'zh' ? shownZh : shownEn
      for (const [key, text] of shown) {
        expect(t(key, params), key).toBe(text.replace(/\{(\w+)\}/g, '<$1>'))
      }
    }
  })

  it.each([
    ['offline.taskNameBytes', { count: 13 }, '13/64 字节', '13/64 bytes'],
    ['changes.updateTitle', { version: '1.1.25' }, 'Pelk Programmer 已更新至 1.1.25', 'Pelk Programmer updated to 1.1.25'],
    ['power.calibrationCancel', { count: 3 }, '取消采样（3/7）', 'Cancel sampling (3/7)'],
  ])('%s fills its parameters', (key, params, zhText, enText) => {
    i18n.global.locale.value = 'zh'
    expect(t(key, params)).toBe(zhText)
    i18n.global.locale.value = 'en'
    expect(t(key, params)).toBe(enText)
  })

  it('name the settings row of the driver button after the udev rule it installs, in both languages', () => {
    // On this system the button installs a udev rule; no WinUSB driver is installed by it.
    for (const texts of [shownZh, shownEn]) {
      const row = ['settings.driver', 'settings.driverDesc', 'settings.installDriver'].map((key) => texts.get(key) ?? '')
      expect(row.filter((text) => /WinUSB|驱动|driver/i.test(text))).toEqual([])
      expect(row[0]).toMatch(/udev/)
      expect(texts.get('settings.installDriverTitle')).toMatch(/udev/)
    }
  })

  it('starts with the stored language, whatever it holds, else Chinese', () => {
    const stored = (value: string | null) => ({ getItem: (key: string) => (key === LOCALE_STORAGE_KEY ? value : null) })
    expect(initialLocale(undefined)).toBe('zh')
    expect(initialLocale(stored(null))).toBe('zh')
    expect(initialLocale(stored('en'))).toBe('en')
    expect(initialLocale(stored('fr'))).toBe('fr')
  })

  it('shows Chinese for an unknown stored language and the key for an unknown key', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    const other = createAppI18n('fr')
    expect(other.global.locale.value).toBe('fr')
    expect(other.global.t('common.cancel')).toBe('取消')
    expect(other.global.t('common.noSuchKey')).toBe('common.noSuchKey')
    warn.mockRestore()
  })
})
