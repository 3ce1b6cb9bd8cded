import type { ComputedRef, Ref } from 'vue'
import type { BackendInterface } from '@/backend/backendInterface'
import type {
  FirmwareRegion,
  FirmwareSource,
  HandlerConfig,
  OfflineDeviceInfo,
  OfflinePackage,
  OfflinePackageSummary,
  OfflineRollingCodeMetadata,
  OfflineRollingUpdate,
  OperationProgressEvent,
  ProgrammerDevice,
  RollingCodeState,
  TargetReadResult,
  Transport,
} from '@/backend/records'
import type { FirmwarePackage, ProgramOptions, ProgramTask } from '@/utils/taskTypes'
import type { AvrdudeCommandEvent, AvrdudeOutputEvent } from '@/backend/records'
import type { FontSizeSetting, Settings } from './settings'

/**
 * The members of the application store "app", by domain. Each domain module adds its part
 * to one shared context; a module reads other domains' members only inside its actions and
 * watchers, so the modules may be created in any order that puts state before its use.
 */

export type LogLevelName = 'info' | 'success' | 'warning' | 'error' | 'debug'

export interface LogEntry {
  id: string
  timestamp: number
  level: LogLevelName
  /** The text as written, in the interface language of that moment. */
  message: string
  /** A catalogue key with its values, for a line that the front end wrote from its catalogues. */
  key?: string
  params?: Record<string, unknown>
}

/** A line to log from the catalogues: shown in the interface language of the moment it is looked at. */
export interface CatalogueLogMessage {
  key: string
  params?: Record<string, unknown>
}

export interface HistoryRecord {
  id: string
  timestamp: number
  mode: 'online' | 'offline'
  chipId: string
  firmwareName: string
  result: 'success' | 'failed' | 'cancelled'
  durationMs: number
  transport: Transport
  log: string[]
  rollingCode?: unknown
}

/** Settings, appearance and the choice of back end. */
export interface SettingsMembers {
  settings: Settings
  theme: Ref<string>
  locale: Ref<string>
  fontSize: Ref<FontSizeSetting>
  /** The back end that serves the next call, asked afresh each time. */
  backend(): BackendInterface
  applyTheme(): void
  applyFontSize(): void
  resetSettings(): void
}

export interface LogMembers {
  logs: Ref<LogEntry[]>
  addLog(message: string | CatalogueLogMessage, level?: LogLevelName): void
  recordAvrdudeCommand(payload: AvrdudeCommandEvent): void
  recordAvrdudeOutput(payload: AvrdudeOutputEvent): void
}

export interface HistoryMembers {
  history: Ref<HistoryRecord[]>
}

export interface DockMembers {
  logOpen: Ref<boolean>
  dockPinned: Ref<boolean>
  dockTab: Ref<'log' | 'data' | 'firmware'>
  dataTab: Ref<string>
  dockHeight: Ref<number>
  firmwarePreviewSourceId: Ref<string | null>
  firmwarePreviewRegionId: Ref<string>
  firmwarePreviewSource: ComputedRef<FirmwareSource | undefined>
  firmwarePreviewRegions: ComputedRef<FirmwareRegion[]>
  openDataDock(tab: string): void
  openFirmwarePreview(sourceId: string): void
}

export interface ConnectionMembers {
  devices: Ref<ProgrammerDevice[]>
  connectedDevice: Ref<ProgrammerDevice | null>
  scanning: Ref<boolean>
  connectingId: Ref<string | null>
  connectionError: Ref<string>
  enabledTransportCount: ComputedRef<number>
  driverInstalling: Ref<boolean>
  setTransportEnabled(transport: Transport, enabled: boolean): void
  scanDevices(): Promise<void>
  /** Scans at once (unless a scan runs) after an operation failed because its programmer went away. */
  followProgrammerLoss(): void
  /** The back end (`fromSimulator`: the page's simulator) says that programmer `deviceId` went away while connected. */
  programmerGone(deviceId: string, fromSimulator: boolean): void
  /** Waits, for a bounded time, for a connection that is being made; at once without one. */
  waitForConnection(): Promise<void>
  connect(device: ProgrammerDevice): Promise<void>
  refreshConnectedDeviceInfo(): Promise<boolean>
  disconnect(): Promise<void>
  installDriver(): Promise<void>
  syncAvrdudeVerbosity(): Promise<void>
}

/** Target operations (their actions come with the task page). */
export interface OperationMembers {
  operationGeneration: Ref<number>
  operationRunning: Ref<boolean>
  operationProgress: Ref<OperationProgressEvent | null>
  operationError: Ref<string>
}

/** Chip, target connection and supply (the identification flow comes with the task page). */
export interface TargetMembers {
  selectedChipId: Ref<string>
  selectedProtocol: Ref<string>
  options: Ref<ProgramOptions>
  targetHeld: Ref<boolean>
  targetReleasePending: Ref<boolean>
  targetSnapshot: Ref<TargetReadResult | null>
  confirmedTargetKey: Ref<string | null>
  identityOverrideKey: Ref<string | null>
  identityMismatchPrompt: Ref<boolean>
  lowVoltagePrompt: Ref<{ value: number; rememberMode: string | null } | null>
  targetVoltageReading: Ref<boolean>
  targetVoltageError: Ref<string>
  /** The offline-slot load started by the last connection, for identification to wait on. */
  connectionSlotLoad: Ref<{ deviceId: string; pending: Promise<boolean> } | null>
  invalidateLowVoltageCheck(): void
  dismissLowVoltagePrompt(): void
  resetTargetVoltageRead(): void
  releaseTarget(): Promise<void>
  connectTarget(): Promise<boolean>
}

/** The firmware package (inspection and validation come with the task page). */
export interface FirmwareMembers {
  firmware: Ref<FirmwarePackage>
}

export interface OfflineSlot {
  id: number
  name: string
  occupied: boolean
  chipId: string | undefined
  itemId: string
  itemDesc: string
  packets: number
  size: number
  flashAddress: number
  checksum: string
  crc32: string
  active: boolean
  arch: number
  deviceIndex: number
  deviceName: string
  programOptions?: unknown
  configValues?: unknown
  programConfigEnabled?: unknown
}

/** Offline slots, handler signals and calibration (recording comes with the task page). */
export interface OfflineMembers {
  slots: Ref<OfflineSlot[]>
  offlineSlotsLoaded: Ref<boolean>
  offlineStatus: Ref<OfflinePackageSummary>
  offlineDeviceInfo: Ref<OfflineDeviceInfo | null>
  /** The programmer's offline package changed (recorded, activated) after `offlineDeviceInfo` was read. */
  offlineDeviceInfoStale: Ref<boolean>
  handlerConfig: Ref<HandlerConfig>
  handlerBusy: Ref<boolean>
  loadSlots(deviceId?: string): Promise<boolean>
  resetOfflineState(): void
  saveSlot(slot: OfflineSlotRequest, onProgress?: (percent: number) => void, confirmRollingAddressChange?: boolean,
    rollingUpdate?: OfflineRollingUpdateChoice): Promise<OfflineSlot>
  recordCurrentTaskToProgrammer(task: ProgramTask, onProgress?: (percent: number) => void, confirmRollingAddressChange?: boolean,
    rollingUpdate?: OfflineRollingUpdateChoice): Promise<OfflineSlot>
  reviewOfflineTaskUpdate(task: ProgramTask): Promise<OfflinePackage | null>
  readOfflineDeviceInfo(): Promise<OfflineDeviceInfo>
  /** Makes the stored package of this index the programmer's active one. */
  activateOfflinePackage(index: number): Promise<void>
  readHandler(): Promise<HandlerConfig>
  saveHandler(config: HandlerConfig): Promise<void>
}

/** What a recording takes of a slot: the chip, interface and item; the rest comes from the editor. */
export interface OfflineSlotRequest {
  id?: number
  name?: string
  chipId: string | undefined
  protocol?: string
  itemId: string | undefined
  itemDesc: string | undefined
  [extra: string]: unknown
}

/** The outcome of an update review: the confirmation sent with the recording and the rolling code to record. */
export interface OfflineRollingUpdateChoice {
  update?: OfflineRollingUpdate
  configuration?: OfflineRollingCodeMetadata
}

/** Tasks, the task workspace lock and rolling codes. */
export interface TaskMembers {
  taskReadOnly: Ref<boolean>
  taskNeedsRefresh: Ref<boolean>
  taskRefreshBusy: Ref<boolean>
  taskAccessPrompt: Ref<'read-only' | 'refresh-required' | null>
  taskRefreshError: Ref<string>
  taskWorkspaceGeneration: Ref<number>
  taskEditingBlocked: ComputedRef<boolean>
  tasks: Ref<ProgramTask[]>
  selectedTaskId: Ref<string | null>
  selectedTask: ComputedRef<ProgramTask | undefined>
  taskSaveState: Ref<'saved' | 'saving' | 'error' | 'dirty'>
  rollingCodeState: Ref<RollingCodeState>
  rollingCodeBusy: Ref<boolean>
  rollingCodeError: Ref<string>
  handleTaskAccessError(error: unknown): boolean
  ensureTaskEditStatus(): Promise<boolean>
  requestTaskEdit(): boolean
  assertTaskEditable(): Promise<void>
  loadTasks(): Promise<ProgramTask[]>
  saveTasks(tasks: ProgramTask[]): Promise<ProgramTask[]>
  loadRollingCodeState(): Promise<RollingCodeState | null>
}

export interface StartupMembers {
  initialize(): Promise<void>
}

export type AppContext = SettingsMembers & LogMembers & HistoryMembers & DockMembers & ConnectionMembers
  & OperationMembers & TargetMembers & FirmwareMembers & OfflineMembers & TaskMembers & StartupMembers
