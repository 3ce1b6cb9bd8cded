/** The debug console's request, as edited on the page and sent to the back end field by field. */

export type AvrdudeConfigMode = 'bundled' | 'custom' | 'none'
export type AvrdudeMemoryAction = 'r' | 'w' | 'v'

export interface AvrdudeMemoryOperation {
  id: string
  type: 'memory'
  memory: string
  operation: AvrdudeMemoryAction
  value: string
  format: string
}

export interface AvrdudeTerminalOperation {
  id: string
  type: 'terminal'
  command: string
}

export type AvrdudeDebugOperation = AvrdudeMemoryOperation | AvrdudeTerminalOperation

export interface AvrdudeDebugRequest {
  configMode: AvrdudeConfigMode
  configPath?: string
  additionalConfigPaths: string[]
  part: string
  programmer: string
  port: string
  baudRate?: number
  bitClock?: number
  ispClockDelay?: number
  reconnect: boolean
  keepTrailingFf: boolean
  noErase: boolean
  force: boolean
  erase: boolean
  osccal: boolean
  testMemory: boolean
  noVerify: boolean
  verbosity: number
  quell: number
  logFile?: string
  exitSpecs: string[]
  extendedParams: string[]
  operations: AvrdudeDebugOperation[]
  extraArgs: string[]
}

export interface AvrdudeDebugRisk {
  writes: boolean
  erases: boolean
  force: boolean
  configWrite: boolean
}

export interface AvrdudeDebugPreview {
  args: string[]
  commandLine: string
  warnings: string[]
  risk: AvrdudeDebugRisk
}

export interface AvrdudeDebugResult {
  commandLine: string
  exitCode: number | null
  elapsedMs: number
  cancelled: boolean
}

export interface AvrdudeDebugOutputEvent {
  stream: 'process' | 'stdout' | 'stderr'
  line: string
  elapsedMs: number
}

export interface AvrdudeDebugPreset {
  id: string
  name: string
  request: AvrdudeDebugRequest
  updatedAt: number
}

export interface AvrdudeDebugHistoryEntry extends AvrdudeDebugResult {
  id: string
  timestamp: number
}
