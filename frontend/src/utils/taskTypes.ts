import type { FirmwareRegion, FirmwareSource, PowerSettings, RollingCodeProfile } from '@/backend/records'

/** The firmware a task writes: the chosen files, their region images and warnings. */
export interface FirmwarePackage {
  sources: FirmwareSource[]
  providers: Record<string, FirmwareRegion[]>
  regions: Record<string, FirmwareRegion>
  warnings: string[]
  verifiedAt?: number
  [extra: string]: unknown
}

/** Options of the next operation, also the programOptions of a task. */
export interface ProgramOptions {
  eraseBeforeWrite: boolean
  verifyAfterWrite: boolean
  preserveEeprom: boolean
  clockKhz: number
  ispClockKhz: number
  icspClockKhz: number
  targetVoltage: number
  rawConfig: string
  power: PowerSettings
  [extra: string]: unknown
}

/** Counter of successful program runs. */
export interface ProgramCounter {
  enabled: boolean
  limit: number
  completed: number
}

export type RecordedState = 'never' | 'pending' | 'confirmed'

/** One program task in the one form the front end holds it. */
export interface ProgramTask {
  id: string
  name?: string
  itemId?: string
  chipId: string
  deviceName?: string
  protocol: string
  firmwarePackage: FirmwarePackage
  programOptions: ProgramOptions
  programCounter: ProgramCounter
  configValues: Record<string, number>
  programConfigEnabled: boolean
  createdAt: number
  updatedAt: number
  lastRecordedState: RecordedState | string
  lastRecordedSummary?: Record<string, unknown>
  lastRecordedDeviceId?: string
  lastRecordedAt?: number
  rollingCodeProfile: RollingCodeProfile
  [extra: string]: unknown
}

/** The progress card of the target actions. */
export interface ProgressCardState {
  status: string
  stage: string
  progress: number
  elapsedMs: number
  address: string
  message: string
}

/** One USERID location of a PelkB chip, edited like a configuration register. */
export interface UseridLocation {
  id: string
  name: string
  address: number
  sizeBytes: number
  defaultValue: number
}

/** The tasks a task file added, and the ids of those whose name was cut to the stored limit. */
export interface OpenedTaskFile {
  tasks: ProgramTask[]
  shortenedIds: string[]
}
