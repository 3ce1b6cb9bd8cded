import { afterEach, describe, expect, it } from 'vitest'
import { setInterfaceLanguage } from '@/i18n'
import { addressText, firmwareWindowLine, sizeText, updateCenterSubtitle, verbosityLabel } from './updateCenterText'

afterEach(() => setInterfaceLanguage('zh'))

describe('update centre texts', () => {
  it.each([[0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [475136, '464.0 KB']])('size %d is %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text)
  })

  it('writes addresses with eight digits and the window line in the interface language', () => {
    expect(addressText(0xc000)).toBe('0x0000C000')
    const file = { startAddress: 0x0800c000, endAddress: 0x0800c1ff, blockCount: 2, target: 'STM32F103VET6' }
    expect(firmwareWindowLine(file as never)).toBe('0x0800C000–0x0800C1FF · 2 块 · STM32F103VET6')
    setInterfaceLanguage('en')
    expect(firmwareWindowLine(file as never)).toBe('0x0800C000–0x0800C1FF · 2 blocks · STM32F103VET6')
    expect(firmwareWindowLine({ ...file, blockCount: 1 } as never)).toBe('0x0800C000–0x0800C1FF · 1 block · STM32F103VET6')
  })

  it('labels the verbosity levels', () => {
    expect([0, 1, 4].map((level) => verbosityLabel(level, 'Off'))).toEqual(['0 · Off', '1 · -v', '4 · -vvvv'])
  })

  it.each([
    ['zh', false, '检查 Pelk Programmer 软件和烧录器固件的更新'],
    ['zh', true, '软件更新：Pelk Programmer 软件和烧录器固件的版本'],
    ['en', false, 'Check for Pelk Programmer software and programmer firmware updates'],
    ['en', true, 'Software updates: Pelk Programmer software and programmer firmware versions'],
  ] as const)('subtitles the update centre in %s (no service: %s) without promising a check it cannot make', (language, missing, text) => {
    setInterfaceLanguage(language)
    expect(updateCenterSubtitle(missing)).toBe(text)
  })
})
