import { describe, expect, it } from 'vitest'
import { connectionSettingsText, readAppearance, readConnectionSettings, readSettings } from './settings'

const stored = (value: Record<string, unknown>) => JSON.stringify(value)
const storage = (values: Record<string, string>) => ({ getItem: (key: string) => values[key] ?? null, setItem: () => undefined })

describe('connection settings', () => {
  it('reads the defaults from nothing and from unreadable text', () => {
    const defaults = {
      defaultTransport: 'auto', enabledSerial: false, enabledHid: false, enabledWinusb: true, autoScan: true, autoConnect: true,
      autoIdentify: false, autoPowerMode: 'ask', autoPowerOnLowVoltage: true, baudRate: 115200,
    }
    expect(readConnectionSettings(null)).toEqual(defaults)
    expect(readConnectionSettings('{not json')).toEqual(defaults)
    expect(readConnectionSettings('[1,2]')).toEqual(defaults)
  })

  it.each([
    ['WinUSB comes back when nothing is enabled', { enabledWinusb: false }, { enabledWinusb: true, defaultTransport: 'auto' }],
    ['the serial default comes back when nothing is enabled', { enabledWinusb: false, defaultTransport: 'serial' }, { enabledSerial: true, enabledWinusb: false, defaultTransport: 'serial' }],
    ['the HID default comes back when nothing is enabled', { enabledWinusb: false, defaultTransport: 'hid' }, { enabledHid: true, defaultTransport: 'hid' }],
    ['a disabled default becomes auto', { defaultTransport: 'hid', enabledHid: false }, { defaultTransport: 'auto', enabledWinusb: true }],
    ['an unknown default is auto', { defaultTransport: 'usb' }, { defaultTransport: 'auto' }],
    ['auto connect turns scanning on', { autoConnect: true, autoScan: false }, { autoScan: true }],
    ['scanning can be off without auto connect', { autoConnect: false, autoScan: false }, { autoScan: false, autoConnect: false }],
    ['the older power switch off means mode off', { autoPowerOnLowVoltage: false }, { autoPowerMode: 'off', autoPowerOnLowVoltage: false }],
    ['the older power switch on means ask', { autoPowerOnLowVoltage: true }, { autoPowerMode: 'ask' }],
    ['a stored mode wins over the older switch', { autoPowerMode: 'always', autoPowerOnLowVoltage: false }, { autoPowerMode: 'always', autoPowerOnLowVoltage: true }],
    ['a baud rate that is no number is the default', { baudRate: '9600' }, { baudRate: 115200 }],
    ['flags are true only when stored true', { enabledSerial: 'yes', autoIdentify: 1 }, { enabledSerial: false, autoIdentify: false }],
  ])('%s', (_name, value, expected) => {
    expect(readConnectionSettings(stored(value))).toMatchObject(expected)
  })

  it('writes exactly the ten fields in their order', () => {
    const text = connectionSettingsText({ ...readConnectionSettings(null), extra: 1 } as never)
    expect(Object.keys(JSON.parse(text))).toEqual([
      'defaultTransport', 'enabledSerial', 'enabledHid', 'enabledWinusb', 'autoScan', 'autoConnect', 'autoIdentify',
      'autoPowerMode', 'autoPowerOnLowVoltage', 'baudRate',
    ])
  })
})

describe('settings and appearance', () => {
  it('reads each stored form', () => {
    const settings = readSettings(storage({
      'corvane-task-mode': 'single', 'corvane-debug-feature-enabled': 'true', 'corvane-confirm-erase': 'false',
      'corvane-log-level': 'debug', 'corvane-avrdude-verbosity': '7',
    }), true)
    expect(settings).toMatchObject({ taskMode: 'single', debugFeatureEnabled: true, confirmErase: false, logLevel: 'debug', avrdudeVerbosity: 4, simulator: false })
    expect(readSettings(storage({}), false)).toMatchObject({ taskMode: 'multi', confirmErase: true, logLevel: 'info', avrdudeVerbosity: 1, simulator: true })
  })

  it.each([['extra-large', 'large'], ['large', 'large'], ['small', 'small'], ['huge', 'standard'], [undefined, 'standard']])(
    'reads the font size %j as %s', (value, fontSize) => {
      expect(readAppearance(storage(value === undefined ? {} : { 'corvane-font-size': value })).fontSize).toBe(fontSize)
    })

  it('keeps a stored theme and language as they are', () => {
    expect(readAppearance(storage({ 'corvane-theme': 'dark', 'corvane-locale': 'fr' }))).toMatchObject({ theme: 'dark', locale: 'fr' })
    expect(readAppearance(storage({}))).toEqual({ theme: 'system', locale: 'zh', fontSize: 'standard' })
  })
})
