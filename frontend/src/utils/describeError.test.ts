import { afterEach, describe, expect, it } from 'vitest'
import { setInterfaceLanguage, translateBackendMessage } from '@/i18n'
import { describeError } from './describeError'
import { readAvrdudeVerbosity, readTaskMode, parseAutoPowerMode, debugFeatureEnabled } from './settingsReaders'

afterEach(() => setInterfaceLanguage('zh'))

const IDENTITY = '器件身份不匹配，请检查器件型号和连接方向。'
const VERIFY = '器件校验失败，目标内容与固件不一致，请检查连接稳定性后重试。'
const INIT = '器件初始化失败，请检查烧录器、目标器件供电、接口接线和协议选择。'
const NOT_FOUND = '未找到烧录器或目标器件，请检查设备是否连接正确。'
const ACCESS = '无法访问烧录器，请关闭占用该设备的程序并检查系统权限。'
const TIMEOUT = '设备通信超时，请检查连接稳定性、目标供电和接口时钟设置。'
const BUSY = '烧录器正被其他程序占用，请关闭占用程序后重试。'

const SEATING = '读到的器件签名无效（全 0 或全 1），目标器件可能未放好或接触不良，请检查器件的放置方向、接线和供电后重试。'

describe('describeError of a target that answers no valid signature', () => {
  // The tool's lines for a chip seated wrongly on "connect target", as the stock and the
  // programmer's own tool print them.
  const stock = 'avrdude: AVR device initialized and ready to accept instructions avrdude: Device signature = 0x000000 '
    + 'avrdude error: Yikes!  Invalid device signature. avrdude error: expected signature for ATmega328PB is 1E 95 16 '
    + 'Double check connections and try again, or use -F to override this check.'
  it.each([
    ['the stock tool, all zeros', stock, SEATING],
    ['all ones without the tool\'s verdict', 'avrdude: Device signature = 0xffffff', SEATING],
    ['the programmer\'s own tool', 'avrdude: Yikes!  Invalid device signature.\navrdude: Expected signature for PELK6F346B is 1E 95 16', SEATING],
    ['another part\'s signature', 'avrdude: Device signature = 0x1e950f avrdude: Expected signature for ATmega328PB is 1E 95 16', IDENTITY],
  ])('%s', (_name, error, text) => {
    expect(describeError(error)).toBe(text)
  })

  it('reads as a sentence in English too', () => {
    setInterfaceLanguage('en')
    expect(describeError(stock)).toMatch(/^The device signature read is invalid .* seated wrongly/)
  })
})

describe('describeError', () => {
  it.each([
    ['TASK_READ_ONLY: 当前任务被其他烧录器实例占用，处于只读状态。', '当前任务被其他烧录器实例占用，处于只读状态。'],
    ['Error: TASK_READ_ONLY: 当前任务被其他烧录器实例占用，处于只读状态。', '当前任务被其他烧录器实例占用，处于只读状态。'],
    ['失败：TASK_REFRESH_REQUIRED: 请刷新', '失败：TASK_REFRESH_REQUIRED: 请刷新'],
    ['avrdude: Device signature = 0x1e950f, expected signature mismatch', IDENTITY],
    ['Chip ID does not match', IDENTITY],
    ['chip-id 不匹配', IDENTITY],
    ['verification error, first mismatch at byte 0x0000', `地址 0x0000。${VERIFY}`],
    ['Verify failed', VERIFY],
    ['initialization failed, rc=-1', INIT],
    ['rc = -1', INIT],
    ['program enable: target doesn\'t answer, failed', INIT],
    ['target is not responding', INIT],
    ['Device not found', NOT_FOUND],
    ['cannot open port /dev/ttyUSB0 (COM)', NOT_FOUND],
    ['烧录器未连接', NOT_FOUND],
    ['Permission denied', ACCESS],
    ['拒绝访问。', ACCESS],
    ['operation timed out', TIMEOUT],
    ['timeout waiting', TIMEOUT],
    ['通信超时', TIMEOUT],
    ['Resource busy', BUSY],
    ['Error: 写入失败', '写入失败'],
    ['ERROR:   something else', 'something else'],
    ['CANCELLED', 'CANCELLED'],
  ])('%j reads %j', (error, text) => {
    expect(describeError(error)).toBe(text)
    expect(describeError(new Error(error))).toBe(text)
  })

  // What the back end answers: the tool's error lines joined by blanks, or its own checks.
  const avrVerify = 'avrdude: AVR device initialized and ready to accept instructions ' +
    'avrdude: Device signature = 0x1e9516 (probably m328pb) ' +
    'avrdude: processing -U flash:v:/tmp/run/flash.hex:i avrdude: reading input file "/tmp/run/flash.hex" ' +
    'avrdude: verifying flash memory against /tmp/run/flash.hex: ' +
    'avrdude: verification error, first mismatch at byte 0x0010 avrdude: verification error; content mismatch'
  const picVerify = 'avrdude: PelkB device initialized and ready to accept instructions ' +
    'avrdude: ICSP deviceid verified (expected=0x2140 read=0x2140 mask=0x3FE0) ' +
    'avrdude: verification error, first mismatch at byte 0x0002 avrdude: verification error; content mismatch'
  it.each([
    ['a failed verify that shows the device signature', avrVerify, `FLASH 地址 0x0010。${VERIFY}`],
    ['a failed verify that shows the chip id line', picVerify, `地址 0x0002。${VERIFY}`],
    ['the same wrapped as an error', `Error: ${avrVerify}`, `FLASH 地址 0x0010。${VERIFY}`],
    ['a chip id that does not match', '目标 Chip ID 不匹配：读取 0x1234，期望 0x2140（掩码 0x3FE0）。确认后才可继续操作。', IDENTITY],
    ['a signature mismatch', 'avrdude: Device signature = 0x1e950f (probably m328p) avrdude: signature mismatch', IDENTITY],
  ])('tells %s', (_name, error, text) => {
    expect(describeError(error)).toBe(text)
  })

  it('names the first difference avrdude 7.x reports for a failed verify', () => {
    const error = 'avrdude warning: verification mismatch device 0x34 != input 0x35 at addr 0x00a2 (error) '
      + 'avrdude error: verification mismatch'
    expect(describeError(error)).toBe(`地址 0x00A2：器件 0x34，固件 0x35。${VERIFY}`)
    setInterfaceLanguage('en')
    expect(describeError(error)).toMatch(/^Address 0x00A2: device 0x34, firmware 0x35\. /)
  })

  it.each([
    ['the programmer\'s own tool, with both bytes', 'avrdude: verifying eeprom memory against /tmp/run/eeprom.hex: '
      + 'avrdude: verification error, first mismatch at byte 0x0010\n         0x12 != 0x34 avrdude: verification error; content mismatch',
    `EEPROM 地址 0x0010：器件 0x12，固件 0x34。${VERIFY}`, 'EEPROM address 0x0010: device 0x12, firmware 0x34. '],
    ['avrdude 7.x', 'avrdude: verifying flash memory against /tmp/run/flash.hex avrdude warning: verification mismatch '
      + 'device 0x34 != input 0x35 at addr 0x00a2 (error) avrdude error: verification mismatch',
    `FLASH 地址 0x00A2：器件 0x34，固件 0x35。${VERIFY}`, 'FLASH address 0x00A2: device 0x34, firmware 0x35. '],
    ['regions verified one after the other', 'avrdude: verifying eeprom memory against e.hex: avrdude: 32 bytes of eeprom verified '
      + 'avrdude: verifying flash memory against f.hex: avrdude: verification error, first mismatch at byte 0x0010 0x5b != 0xa4 '
      + 'avrdude: verification error; content mismatch',
    `FLASH 地址 0x0010：器件 0x5B，固件 0xA4。${VERIFY}`, 'FLASH address 0x0010: device 0x5B, firmware 0xA4. '],
    ['a tool that names the region only', 'avrdude: verifying lfuse memory against 0x62: avrdude: verification error; content mismatch',
      `校验区域 LFUSE：${VERIFY}`, 'Verified region LFUSE: '],
  ])('names the region, the address and both bytes of a failed verify with %s, before its sentence', (_name, error, zhText, enHead) => {
    expect(describeError(error)).toBe(zhText)
    // Shown again after a change of language (the status line and the log keep the text).
    expect(translateBackendMessage(zhText, 'en')).toBe(`${enHead}${translateBackendMessage(VERIFY, 'en')}`)
    setInterfaceLanguage('en')
    expect(describeError(error).startsWith(enHead)).toBe(true)
  })

  it('gives its own sentences in the interface language and a text for anything', () => {
    setInterfaceLanguage('en')
    expect(describeError('Device not found')).toMatch(/^[\x20-\x7e]+$/)
    expect(describeError(null)).toBe('')
    expect(describeError(42)).toBe('42')
  })
})

describe('settings readers', () => {
  const storage = (values: Record<string, string>) => ({ getItem: (key: string) => values[key] ?? null, setItem: () => undefined })

  it.each([['7', 4], ['-2', 0], ['x', 1], ['3abc', 3], [undefined, 1]])('reads verbosity %j as %d', (stored, level) => {
    expect(readAvrdudeVerbosity(storage(stored === undefined ? {} : { 'corvane-avrdude-verbosity': stored }))).toBe(level)
  })

  it('reads the task mode, auto power mode and debug feature', () => {
    expect(readTaskMode(storage({ 'corvane-task-mode': 'single' }))).toBe('single')
    expect(readTaskMode(storage({ 'corvane-task-mode': 'SINGLE' }))).toBe('multi')
    expect(parseAutoPowerMode('always')).toBe('always')
    expect(parseAutoPowerMode('on')).toBeUndefined()
    expect(debugFeatureEnabled(storage({ 'corvane-debug-feature-enabled': 'true' }))).toBe(true)
    expect(debugFeatureEnabled(storage({ 'corvane-debug-feature-enabled': 'TRUE' }))).toBe(false)
  })
})
