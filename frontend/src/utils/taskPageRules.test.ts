import { afterEach, describe, expect, it, vi } from 'vitest'
import { createAutosave } from './autosave'
import { bandgapField, bandgapMask } from './bandgap'
import { chips, requireChip } from './chips'
import { enteredConfigValue } from './configEntry'
import { cssPoint, fallbackAssignment, firstAssignment, looksLikeConfigFile, settleAutoAnswer } from './firmwareDrop'
import { currentStep, progressSteps, progressTitleKey } from './progressSteps'
import { contextMenuPosition, cutToUtf8Bytes, nextTaskNumber, utf8Length } from './taskName'

describe('task names', () => {
  it('cuts 30 Chinese characters to 21 (63 bytes) and keeps whole characters', () => {
    const cut = cutToUtf8Bytes('烧'.repeat(30))
    expect([...cut]).toHaveLength(21)
    expect(utf8Length(cut)).toBe(63)
    expect(cutToUtf8Bytes(`${cut}烧`)).toBe(cut)
    expect(utf8Length(cutToUtf8Bytes(`${cut}a`))).toBe(64)
  })

  it('numbers new tasks upwards during one visit even when a lower number is free again', () => {
    const name = (n: number) => `新建任务${n}`
    const two = nextTaskNumber([name(1)], 0, name)
    const three = nextTaskNumber([name(1), name(2)], two, name)
    const afterDelete = nextTaskNumber([name(1), name(3)], three, name)
    expect([two, three, afterDelete]).toEqual([2, 3, 4])
  })

  it('keeps the context menu 8 pixels inside the window', () => {
    expect(contextMenuPosition(1350, 830, 1360, 840)).toEqual({ left: 1192, top: 720 })
    expect(contextMenuPosition(2, 3, 1360, 840)).toEqual({ left: 8, top: 8 })
  })
})

describe('firmware drops', () => {
  it.each([
    ['board_hfuse.hex', true], ['lock.bin', true], ['x-config.eep', true], ['clockwork.hex', false], ['fuses.hex', false],
  ])('%s looks like a configuration file: %s', (name, expected) => {
    expect(looksLikeConfigFile(name)).toBe(expected)
  })

  it.each([
    ['app.elf', 'eeprom', 'auto', 'eeprom'],
    ['data.eep', 'auto', 'auto', 'eeprom'],
    ['app.hex', 'auto', 'auto', 'flash'],
    ['app.hex', 'eeprom', 'auto', 'eeprom'],
    ['board-config.bin', 'flash', 'config', 'config'],
    ['image.bin', 'auto', 'flash', 'flash'],
  ] as const)('%s on the %s slot: first %s, then %s', (name, slot, first, second) => {
    expect(firstAssignment(name, slot)).toBe(first)
    expect(fallbackAssignment(name, slot)).toBe(second)
  })

  it('turns a HEX answer holding only EEPROM data into an EEPROM source', () => {
    const region = { id: 'eeprom' } as never
    const answer = { source: { assignment: 'auto' }, regions: [region], warnings: [] } as never
    expect(settleAutoAnswer(answer).source.assignment).toBe('eeprom')
  })

  it('looks a drop at 300,150 up at 200,100 on a screen scaled to 150 %', () => {
    expect(cssPoint(300, 150, 1.5)).toEqual({ x: 200, y: 100 })
    expect(cssPoint(300, 150, undefined)).toEqual({ x: 300, y: 150 })
  })
})

describe('configuration entry', () => {
  it('drops bits above the register width', () => {
    const chip = requireChip('pelk6f346b')
    const register = chip.configuration.registers.find((entry) => entry.id === 'lfuse')!
    expect(enteredConfigValue(chip, register, '0x1ff', 0x62)).toBe(0x1f)
    expect(enteredConfigValue(chip, register, 'zz', 0x62)).toBeUndefined()
  })

  it('keeps the bandgap trim of the value in force whatever was typed', () => {
    const chip = chips.find((candidate) => bandgapField(candidate))
    expect(chip).toBeDefined()
    const { register, field } = bandgapField(chip)!
    expect(bandgapMask(chip, register.id)).toBe(field.rawMask)
    const current = field.rawMask & 0x1000
    const value = enteredConfigValue(chip!, register, '3FFF', current)!
    expect(value & field.rawMask).toBe(current)
    expect(value & ~field.rawMask & (2 ** register.widthBits - 1)).toBe((0x3fff & ~field.rawMask) & (2 ** register.widthBits - 1))
  })
})

describe('progress card', () => {
  it('shows only write and verify for a run without erase', () => {
    const steps = progressSteps('program', false, true)
    expect(steps).toEqual(['write', 'verify'])
    expect(currentStep(steps, 'verify')).toBe(1)
    expect(currentStep(steps, 'done')).toBe(2)
    expect(currentStep(steps, 'prepare')).toBe(-1)
  })

  it.each([
    ['failed', 'offline-write', 'offline.recordingFailed'],
    ['cancelled', 'program', 'progress.cancelled'],
    ['warning', 'full-read', 'progress.identityWarning'],
    ['warning', 'blank-check', 'progress.blankCheckWarning'],
    ['success', 'erase', 'progress.eraseSuccess'],
    ['success', 'program', 'progress.success'],
    ['running', 'quick-read', 'progress.identifying'],
  ])('%s %s is titled %s', (status, action, key) => {
    expect(progressTitleKey(status, action)).toBe(key)
  })
})

describe('autosave', () => {
  afterEach(() => vi.useRealTimers())

  it('saves 300 ms after the last change and never for a cancelled one', () => {
    vi.useFakeTimers()
    const save = vi.fn()
    const autosave = createAutosave(300, save)
    autosave.schedule()
    vi.advanceTimersByTime(200)
    autosave.schedule()
    vi.advanceTimersByTime(299)
    expect(save).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(save).toHaveBeenCalledTimes(1)
    autosave.schedule()
    autosave.cancel()
    vi.advanceTimersByTime(1000)
    expect(save).toHaveBeenCalledTimes(1)
    expect(autosave.pending).toBe(false)
  })
})
