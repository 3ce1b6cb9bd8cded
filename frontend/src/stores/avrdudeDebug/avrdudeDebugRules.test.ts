import { describe, expect, it } from 'vitest'
import { createSimulatedDebugBackend } from './debugBackend'
import { argumentsOf, buildLocalPreview, commandLineOf } from './localPreview'
import { allowedFormats, defaultRequest, MEMORY_NAMES, mergeOverDefault, requestForBackend, withAllowedFormat } from './request'
import { exportPresetsText, parsePresetFile, readHistory, readPresets, UNSUPPORTED_PRESET_FILE } from './storage'
import type { AvrdudeDebugOutputEvent, AvrdudeDebugRequest, AvrdudeMemoryOperation } from './types'
import { memoryStorage } from '@/backend/simulator/__tests__/testEnvironment'

const base = (): AvrdudeDebugRequest => ({
  ...defaultRequest({ partId: 'm328p', protocol: 'ISP', endpoint: 'usb:1-2' }, 'row'),
  operations: [],
})
const memory = (fields: Partial<AvrdudeMemoryOperation>): AvrdudeMemoryOperation =>
  ({ id: 'x', type: 'memory', memory: 'flash', operation: 'r', value: '-', format: 'i', ...fields })
const CONNECTION = ['-p', 'm328p', '-c', 'stk500v2', '-P', 'usb:1-2']

describe('debug request defaults', () => {
  it.each([
    [{ partId: 'm8', protocol: 'ICSP', endpoint: 'usb:1', port: '/dev/ttyACM0' }, 'm8', 'stk500icsp', 'usb:1'],
    [{ protocol: 'HVSP', port: '/dev/ttyACM0' }, 'atmega328pb', 'stk500hvsp', '/dev/ttyACM0'],
    [{ protocol: 'ISP' }, 'atmega328pb', 'stk500v2', ''],
  ])('takes part, programmer and port from the application: %o', (target, part, programmer, port) => {
    const request = defaultRequest(target, 'row')
    expect([request.part, request.programmer, request.port]).toEqual([part, programmer, port])
    expect(request.operations).toEqual([{ id: 'row', type: 'memory', memory: 'signature', operation: 'r', value: '-', format: 'h' }])
  })

  it('offers the 53 memory names once each', () => {
    expect(MEMORY_NAMES).toHaveLength(53)
    expect(new Set(MEMORY_NAMES).size).toBe(53)
  })
})

describe('request to tool arguments', () => {
  it.each<[string, Partial<AvrdudeDebugRequest>, string[]]>([
    ['bundled configuration', {}, ['-C', 'avrdude.conf', ...CONNECTION]],
    ['custom configuration', { configMode: 'custom', configPath: '/etc/a.conf' }, ['-C', '/etc/a.conf', ...CONNECTION]],
    ['no configuration keeps the additional files', { configMode: 'none', additionalConfigPaths: ['x.conf'] }, ['-N', '-C', '+x.conf', ...CONNECTION]],
    ['numbers when set and not 0', { baudRate: 115200, bitClock: 0.5, ispClockDelay: 0 }, ['-C', 'avrdude.conf', ...CONNECTION, '-b', '115200', '-B', '0.5']],
    ['flags in their order', { noVerify: true, reconnect: true, erase: true, keepTrailingFf: true, force: true, noErase: true, osccal: true, testMemory: true },
      ['-C', 'avrdude.conf', ...CONNECTION, '-r', '-A', '-D', '-F', '-e', '-O', '-n', '-V']],
    ['verbosity, quell and log file', { verbosity: 3, quell: 2, logFile: 'out.log' }, ['-C', 'avrdude.conf', ...CONNECTION, '-v', '-v', '-v', '-q', '-q', '-l', 'out.log']],
    ['lists skip empty entries', { exitSpecs: ['reset', ''], extendedParams: ['', 'a=1'], extraArgs: ['-B', '', '4'] },
      ['-C', 'avrdude.conf', ...CONNECTION, '-E', 'reset', '-x', 'a=1', '-B', '4']],
    ['operations in order', { operations: [memory({ memory: 'eeprom', operation: 'w', value: 'e.hex', format: 'i' }), { id: 't', type: 'terminal', command: 'dump flash' }] },
      ['-C', 'avrdude.conf', ...CONNECTION, '-U', 'eeprom:w:e.hex:i', '-T', 'dump flash']],
  ])('%s', (_name, fields, expected) => {
    expect(argumentsOf({ ...base(), ...fields })).toEqual(expected)
  })

  it('sends every field under its own name, without the page ids and unset numbers', () => {
    const sent = requestForBackend({ ...base(), keepTrailingFf: true, baudRate: undefined, operations: [memory({})] })
    expect(sent).toMatchObject({ keepTrailingFf: true, part: 'm328p', operations: [{ type: 'memory', memory: 'flash' }] })
    expect(sent).not.toHaveProperty('baudRate')
    expect((sent.operations as object[])[0]).not.toHaveProperty('id')
  })
})

describe('local preview checks', () => {
  it.each<[Partial<AvrdudeDebugRequest>, string]>([
    [{ port: '' }, '器件、Programmer 和端口不能为空'],
    [{ part: '' }, '器件、Programmer 和端口不能为空'],
    [{ configMode: 'custom', configPath: '' }, '请选择自定义配置文件'],
    [{ extraArgs: ['-B', '-Uflash:w:x.hex'] }, '原始参数不允许使用 -Uflash:w:x.hex'],
    [{ extraArgs: ['--version'] }, '原始参数不允许使用 --version'],
    [{ extraArgs: ['-tx'] }, '原始参数不允许使用 -tx'],
    [{ extraArgs: ['-P/dev/ttyUSB0'] }, '原始参数不允许使用 -P/dev/ttyUSB0'],
  ])('refuses %o', (fields, message) => {
    expect(() => buildLocalPreview({ ...base(), ...fields })).toThrow(message)
  })

  it('accepts options that are not refused', () => {
    expect(buildLocalPreview({ ...base(), extraArgs: ['-B', '8', '-u'] }).args.slice(-3)).toEqual(['-B', '8', '-u'])
  })

  it('flags the risks and warns in order', () => {
    const preview = buildLocalPreview({ ...base(), erase: true, force: true, operations: [memory({ memory: 'hfuse', operation: 'w', value: '0xD9', format: 'm' })] })
    expect(preview.risk).toEqual({ writes: true, erases: true, force: true, configWrite: true })
    expect(preview.warnings).toEqual([
      '命令包含整片擦除，目标器件内容将被清除。', '命令包含写入操作，中途停止可能造成目标内容不完整。',
      '命令将写入 Fuse、Lock 或 CONFIG。', '已启用 -F，将绕过签名或初始检查。',
    ])
    const readOnly = buildLocalPreview({ ...base(), operations: [memory({ memory: 'lfuse' })] })
    expect(readOnly.risk).toEqual({ writes: false, erases: false, force: false, configWrite: false })
    expect(readOnly.warnings).toEqual([])
  })

  it('quotes arguments with blanks and escapes double quotes', () => {
    expect(commandLineOf(['-C', '/home/a b/x.conf', '-T', 'write "x"', '-v']))
      .toBe('avrdude.exe -C "/home/a b/x.conf" -T "write \\"x\\"" -v')
  })
})

describe('format rule', () => {
  it.each<[string, 'r' | 'w' | 'v', string[]]>([
    ['hfuse', 'w', ['m', 'i', 'r', 'h', 'o', 'd', 'b']],
    ['FUSE2', 'w', ['m', 'i', 'r', 'h', 'o', 'd', 'b']],
    ['lockbits', 'w', ['m', 'i', 'r', 'h', 'o', 'd', 'b']],
    ['config12', 'w', ['m', 'i', 'r', 'h', 'o', 'd', 'b']],
    ['fuses', 'w', ['m', 'i', 'r', 'h', 'o', 'd', 'b']],
    ['hfuse', 'r', ['a', 'i', 's', 'r', 'd', 'h', 'o', 'b']],
    ['hfuse', 'v', ['a', 'i', 's', 'r', 'm', 'd', 'h', 'o', 'b']],
    ['fusebox', 'w', ['a', 'i', 's', 'r', 'm', 'd', 'h', 'o', 'b']],
    ['flash', 'w', ['a', 'i', 's', 'r', 'm', 'd', 'h', 'o', 'b']],
  ])('%s with %s', (name, operation, formats) => {
    expect(allowedFormats(name, operation)).toEqual(formats)
  })

  it('moves a format that is no longer allowed to the first allowed one', () => {
    expect(withAllowedFormat(memory({ memory: 'hfuse', operation: 'w', format: 'a' })).format).toBe('m')
    expect(withAllowedFormat(memory({ memory: 'hfuse', operation: 'r', format: 'm' })).format).toBe('a')
    expect(withAllowedFormat(memory({ memory: 'hfuse', operation: 'r', format: 'h' })).format).toBe('h')
  })
})

describe('presets and history in storage', () => {
  const defaults = () => defaultRequest({ partId: 'm8', protocol: 'ISP', port: '/dev/ttyACM0' }, 'row')

  it('merges a stored or imported request over the default one', () => {
    const merged = mergeOverDefault({ part: 'm16', operations: [{ type: 'terminal', command: 'dump' }, { type: 'odd' }], extraArgs: 'x' }, defaults())
    expect(merged).toMatchObject({ part: 'm16', programmer: 'stk500v2', port: '/dev/ttyACM0', configMode: 'bundled', verbosity: 0, extraArgs: [], exitSpecs: [] })
    expect(merged.operations).toHaveLength(1)
    expect(merged.operations[0]).toMatchObject({ type: 'terminal', command: 'dump' })
    expect(typeof merged.operations[0]?.id).toBe('string')
  })

  it('imports named entries with new ids and refuses other versions', () => {
    const file = JSON.stringify({ schemaVersion: 1, presets: [
      { id: 'old', name: 'fuses', request: { part: 'm16' } }, { name: '', request: {} }, { name: 'no request' },
    ] })
    const imported = parsePresetFile(file, defaults, 1_700_000_000_000)
    expect(imported.map((preset) => [preset.name, preset.request.part, preset.request.port, preset.updatedAt]))
      .toEqual([['fuses', 'm16', '/dev/ttyACM0', 1_700_000_000_000]])
    expect(imported[0]?.id).not.toBe('old')
    expect(imported[0]?.id).toMatch(/^[0-9a-z]+-[0-9a-z]{0,6}$/)
    for (const text of [JSON.stringify({ schemaVersion: 2, presets: [] }), JSON.stringify({ schemaVersion: 1, presets: {} }), '{', '[]']) {
      expect(() => parsePresetFile(text, defaults, 0)).toThrow(UNSUPPORTED_PRESET_FILE)
    }
  })

  it('exports what it imports again', () => {
    const presets = [{ id: 'a', name: 'one', request: defaults(), updatedAt: 5 }]
    const text = exportPresetsText(presets)
    expect(text).toContain('\n  "schemaVersion": 1')
    expect(parsePresetFile(text, defaults, 9)[0]).toMatchObject({ name: 'one', request: { part: 'm8' } })
  })

  it('reads only version 1 lists and at most 20 history entries', () => {
    const storage = memoryStorage()
    const entry = (index: number) => ({ id: `h${index}`, timestamp: index, commandLine: 'avrdude.exe', exitCode: 0, elapsedMs: 1, cancelled: false })
    storage.setItem('corvane-avrdude-debug-history-v1', JSON.stringify({ schemaVersion: 1, items: Array.from({ length: 25 }, (_, i) => entry(i)) }))
    expect(readHistory(storage).map((item) => item.id)).toEqual(Array.from({ length: 20 }, (_, i) => `h${i}`))
    storage.setItem('corvane-avrdude-debug-history-v1', JSON.stringify({ schemaVersion: 2, items: [entry(1)] }))
    expect(readHistory(storage)).toEqual([])
    storage.setItem('corvane-avrdude-debug-presets-v1', 'not json')
    expect(readPresets(defaults, storage)).toEqual([])
    storage.setItem('corvane-avrdude-debug-presets-v1', JSON.stringify({ schemaVersion: 1, items: [{ id: 'p', name: 'kept', request: { erase: true } }] }))
    expect(readPresets(defaults, storage)[0]?.request).toMatchObject({ erase: true, part: 'm8', operations: defaults().operations.map(() => expect.objectContaining({ memory: 'signature' })) })
  })
})

describe('simulated run', () => {
  function virtualClock() {
    let now = 0
    const pauses: Array<() => void> = []
    return {
      clock: { now: () => now, delay: (ms: number) => new Promise<void>((resolve) => pauses.push(() => { now += ms; resolve() })) },
      async step() {
        await Promise.resolve()
        pauses.shift()?.()
        await Promise.resolve()
      },
    }
  }

  it.each([[[], 0], [['--mock-fail'], 1]])('plays three lines and exits (extra %o gives %i)', async (extraArgs, code) => {
    const { clock, step } = virtualClock()
    const backend = createSimulatedDebugBackend(clock)
    const lines: AvrdudeDebugOutputEvent[] = []
    const running = backend.run({ ...base(), extraArgs }, (line) => lines.push(line))
    for (let i = 0; i < 3; i += 1) await step()
    const result = await running
    expect(lines.map((line) => [line.stream, line.line, line.elapsedMs])).toEqual([
      ['process', '正在启动 AVRDUDE（模拟）', 0], ['stderr', '设备已初始化，可以开始操作', 350],
      ['stdout', 'Part: m328p', 700], ['stderr', 'Avrdude done.  Thank you.', 1050], ['process', `AVRDUDE 已退出，退出码 ${code}`, 1050],
    ])
    expect(result).toMatchObject({ exitCode: code, cancelled: false, elapsedMs: 1050 })
  })

  it('stops after the first line', async () => {
    const { clock, step } = virtualClock()
    const backend = createSimulatedDebugBackend(clock)
    const lines: string[] = []
    const running = backend.run(base(), (line) => lines.push(line.line))
    await step()
    await backend.stop()
    await step()
    expect(await running).toMatchObject({ exitCode: null, cancelled: true })
    expect(lines).toEqual(['正在启动 AVRDUDE（模拟）', '设备已初始化，可以开始操作', 'AVRDUDE 已停止'])
  })

  it('fails a run whose request is refused', async () => {
    await expect(createSimulatedDebugBackend().run({ ...base(), port: '' }, () => undefined)).rejects.toThrow('器件、Programmer 和端口不能为空')
  })
})

describe('console status', () => {
  it('says a run that failed before it had a result failed, not that nothing ran', async () => {
    const { consoleStatusText, runFailed } = await import('./consoleText')
    const refused = '烧录器已被其他软件连接，请先断开另一软件中的设备。'
    expect(consoleStatusText(null, refused)).toBe('执行失败')
    expect(runFailed(null, refused)).toBe(true)
    expect(consoleStatusText(null)).toBe('尚未执行')
    expect(runFailed(null)).toBe(false)
  })
})
