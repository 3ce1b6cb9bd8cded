import type {
  AvrdudeDebugOperation,
  AvrdudeDebugRequest,
  AvrdudeMemoryAction,
  AvrdudeMemoryOperation,
  AvrdudeTerminalOperation,
} from './types'

/** The memory names the operation rows offer, in the order shown. */
export const MEMORY_NAMES: readonly string[] = [
  'append', 'application', 'apptable', 'bodcfg', 'boot', 'bootend', 'bootrow', 'bootsize', 'calibration',
  'codesize', 'config', 'eeprom', 'efuse', 'flash', 'fuse', 'fuse0', 'fuse1', 'fuse2', 'fuse3', 'fuse4',
  'fuse5', 'fuse6', 'fuse7', 'fuse8', 'fusea', 'fuses', 'hfuse', 'hwmoncfg', 'io', 'lfuse', 'lock',
  'lockbits', 'osc16err', 'osc20err', 'osccal16', 'osccal20', 'osccfg', 'pdicfg', 'pincfg', 'prodsig',
  'sernum', 'sib', 'signature', 'sigrow', 'sram', 'syscfg0', 'syscfg1', 'tcd0cfg', 'tempsense', 'userid',
  'userrow', 'usersig', 'wdtcfg',
]

/** The tool's file formats with their labels (Chinese literals, translated where shown). */
export const FORMAT_LABELS: Readonly<Record<string, string>> = {
  a: 'a · 自动',
  i: 'i · Intel HEX',
  s: 's · Motorola S-record',
  r: 'r · 原始二进制',
  m: 'm · 立即数',
  d: 'd · 十进制',
  h: 'h · 十六进制',
  o: 'o · 八进制',
  b: 'b · 二进制',
}

const ALL_FORMATS = ['a', 'i', 's', 'r', 'm', 'd', 'h', 'o', 'b']
const CONFIG_WRITE_FORMATS = ['m', 'i', 'r', 'h', 'o', 'd', 'b']
const READ_FORMATS = ALL_FORMATS.filter((format) => format !== 'm')

/** A fuse, lock or configuration memory, by its whole name. */
export function isConfigurationMemory(memory: string): boolean {
  return /^(fuse[0-9]*|fusea|fuses|lfuse|hfuse|efuse|lock|lockbits|config[0-9]*)$/i.test(memory)
}

/** The formats a row may use: no immediate value for a read, no auto-detection for a fuse write. */
export function allowedFormats(memory: string, operation: AvrdudeMemoryAction): string[] {
  if (operation === 'w' && isConfigurationMemory(memory)) return CONFIG_WRITE_FORMATS
  if (operation === 'r') return READ_FORMATS
  return ALL_FORMATS
}

/** The row with its format moved to the first allowed one when its own is not allowed. */
export function withAllowedFormat(row: AvrdudeMemoryOperation): AvrdudeMemoryOperation {
  const allowed = allowedFormats(row.memory, row.operation)
  return allowed.includes(row.format) ? row : { ...row, format: allowed[0] ?? 'a' }
}

/** An id: the time in base 36, a hyphen and up to six random base-36 characters. */
export function debugId(now: number = Date.now(), random: () => number = Math.random): string {
  return `${now.toString(36)}-${random().toString(36).slice(2, 8)}`
}

export function newMemoryOperation(id = debugId()): AvrdudeMemoryOperation {
  return { id, type: 'memory', memory: 'flash', operation: 'r', value: '-', format: 'i' }
}

export function newTerminalOperation(id = debugId()): AvrdudeTerminalOperation {
  return { id, type: 'terminal', command: 'read signature' }
}

/** What the default request takes from the application's current state. */
export interface DebugTargetState {
  partId?: string
  protocol: string
  endpoint?: string
  port?: string
}

const PROGRAMMER_BY_PROTOCOL: Readonly<Record<string, string>> = { ICSP: 'stk500icsp', HVSP: 'stk500hvsp' }

export function programmerForProtocol(protocol: string): string {
  return PROGRAMMER_BY_PROTOCOL[protocol] ?? 'stk500v2'
}

export function defaultRequest(target: DebugTargetState, id = debugId()): AvrdudeDebugRequest {
  return {
    configMode: 'bundled',
    additionalConfigPaths: [],
    part: target.partId || 'atmega328pb',
    programmer: programmerForProtocol(target.protocol),
    port: target.endpoint || target.port || '',
    reconnect: false,
    keepTrailingFf: false,
    noErase: false,
    force: false,
    erase: false,
    osccal: false,
    testMemory: false,
    noVerify: false,
    verbosity: 0,
    quell: 0,
    exitSpecs: [],
    extendedParams: [],
    operations: [{ id, type: 'memory', memory: 'signature', operation: 'r', value: '-', format: 'h' }],
    extraArgs: [],
  }
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value)

/** Operations of a stored or imported request; rows without a known type are dropped, ids are made fresh. */
function readOperations(value: unknown, fallback: AvrdudeDebugOperation[]): AvrdudeDebugOperation[] {
  if (!Array.isArray(value)) return fallback
  const rows: AvrdudeDebugOperation[] = []
  for (const item of value) {
    if (!isRecord(item)) continue
    if (item.type === 'memory') rows.push({ ...newMemoryOperation(), ...item, id: debugId() } as AvrdudeMemoryOperation)
    else if (item.type === 'terminal') rows.push({ ...newTerminalOperation(), ...item, id: debugId() } as AvrdudeTerminalOperation)
  }
  return rows
}

/**
 * A stored or imported request merged over the default one, so that a preset written by an
 * older version (or edited by hand) still carries every field the page and back end need.
 */
export function mergeOverDefault(stored: unknown, defaults: AvrdudeDebugRequest): AvrdudeDebugRequest {
  if (!isRecord(stored)) return defaults
  const merged = { ...defaults, ...stored } as AvrdudeDebugRequest
  for (const key of ['additionalConfigPaths', 'exitSpecs', 'extendedParams', 'extraArgs'] as const) {
    const list = stored[key]
    merged[key] = Array.isArray(list) ? list.filter((entry): entry is string => typeof entry === 'string') : defaults[key]
  }
  merged.operations = readOperations(stored.operations, defaults.operations)
  return merged
}

/** The request as the back end reads it: the rows without their page ids, unset numbers left out. */
export function requestForBackend(request: AvrdudeDebugRequest): Record<string, unknown> {
  const copy = JSON.parse(JSON.stringify(request)) as Record<string, unknown>
  copy.operations = request.operations.map((row) => {
    const { id: _id, ...rest } = row
    return rest
  })
  for (const key of ['baudRate', 'bitClock', 'ispClockDelay'] as const) {
    const value = request[key]
    if (typeof value !== 'number' || !Number.isFinite(value)) delete copy[key]
  }
  for (const key of ['configPath', 'logFile'] as const) {
    if (typeof request[key] !== 'string' || request[key] === '') delete copy[key]
  }
  return copy
}
