import type { ComputedRef, Ref } from 'vue'
import type {
  ConfigValueRequest,
  FirmwareInspection,
  FirmwareRegion,
  MemoryRegionSnapshot,
  RollingCodePreview,
  RollingCodeProfile,
  TargetReadResult,
  TargetRequestBase,
  VoltageCalibration,
  VoltageSample,
} from '@/backend/records'
import type { ExportFormat } from '@/backend/backendInterface'
import type { ChipView } from '@/utils/chips'
import type { FirmwarePackage, OpenedTaskFile, ProgramCounter, ProgramTask, ProgressCardState } from '@/utils/taskTypes'
import type { AppContext } from './context'
import type { PendingReadBack } from '@/utils/rolling'

/**
 * The members the task page's domains add to the application store: the chip and its
 * target, the firmware package, the target operations, and the task actions beyond loading
 * and saving. Their modules replace the frame's first versions of the same domains and keep
 * every member name those versions offered.
 */

export type AutoPowerMode = 'off' | 'ask' | 'always'

export interface LowVoltagePrompt {
  value: number
  rememberMode: AutoPowerMode | null
}

export interface ChipMembers {
  selectedChipId: Ref<string>
  selectedChip: ComputedRef<ChipView>
  selectedProtocol: Ref<string>
  advancedOpen: Ref<boolean>
  targetConnecting: Ref<boolean>
  targetKey: ComputedRef<string | null>
  targetConnected: ComputedRef<boolean>
  targetConnectionBusy: ComputedRef<boolean>
  targetVoltageSetting: Ref<boolean>
  detectedDeviceCandidates: ComputedRef<ChipView[]>
  detectedDeviceName: ComputedRef<string>
  identityMatches: ComputedRef<boolean>
  identityMismatchKey: ComputedRef<string | null>
  identityMismatch: ComputedRef<boolean>
  identityOverrideActive: ComputedRef<boolean>
  identityReady: ComputedRef<boolean>
  lowVoltagePrompt: Ref<LowVoltagePrompt | null>
  selectChip(reference: string, revalidate?: boolean): void
  disconnectTarget(): Promise<boolean>
  requestIdentityMismatchConfirmation(): void
  dismissIdentityMismatchPrompt(): void
  confirmIdentityMismatch(): boolean
  dismissLowVoltagePrompt(mode?: AutoPowerMode | null): void
  confirmLowVoltage(mode?: AutoPowerMode | null): void
  setLowVoltageRememberMode(mode: AutoPowerMode | null): void
  ensureTargetSupply(): Promise<boolean>
  readTargetVoltage(options?: { logSuccess?: boolean }): Promise<number | null>
  setTargetVoltage(volts: number): Promise<boolean>
}

/** A firmware file chosen in the page. */
export interface ChosenFile {
  name: string
  lastModified: number
  arrayBuffer(): Promise<ArrayBuffer>
}

export interface FirmwarePackageMembers {
  firmwareValidationPending: Ref<boolean>
  firmwareValidationError: Ref<string>
  firmwareValidationAwaitsTarget: ComputedRef<boolean>
  activeFirmwareRegions: ComputedRef<FirmwareRegion[]>
  actionFirmwareRegions: ComputedRef<FirmwareRegion[]>
  firmwareNames: ComputedRef<string>
  programConfigEnabled: Ref<boolean>
  programConfigValues: Ref<Record<string, number>>
  effectiveProgramConfigValues: ComputedRef<Record<string, number>>
  programConfigReadOnlyIds: ComputedRef<Set<string>>
  programConfigApplied: Ref<boolean>
  inspectFirmwareFile(file: ChosenFile, assignment: string): Promise<FirmwareInspection>
  inspectFirmwarePath(path: string, assignment: string): Promise<FirmwareInspection>
  applyFirmwareInspection(inspection: FirmwareInspection): void
  setFirmwarePackage(firmwarePackage: FirmwarePackage): void
  removeFirmwareSource(sourceId: string): void
  swapFirmwareSources(): boolean
  applyProgramConfig(values: Record<string, number>, enabled: boolean): void
  revalidateFirmware(chipId?: string): Promise<void>
  cancelFirmwareValidation(): void
}

export type ActiveAction = 'program' | 'erase' | 'verify' | 'quick-read' | 'full-read' | 'blank-check' | 'offline-write'

export interface TargetOperationMembers {
  progress: Ref<ProgressCardState>
  progressVisible: Ref<boolean>
  activeAction: Ref<ActiveAction>
  progressNotificationId: Ref<number>
  /** Regions of `targetSnapshot` that the chip may no longer hold: shown as outdated, not saved or edited. */
  outdatedRegionIds: Ref<string[]>
  operationRunning: ComputedRef<boolean>
  canRead: ComputedRef<boolean>
  canBlankCheck: ComputedRef<boolean>
  canErase: ComputedRef<boolean>
  canVerify: ComputedRef<boolean>
  canProgram: ComputedRef<boolean>
  programCounter: Ref<ProgramCounter>
  programCountLimitReached: ComputedRef<boolean>
  programCountPercent: ComputedRef<number>
  runProgram(conflictToken?: string): Promise<boolean>
  eraseTarget(): Promise<boolean>
  verifyTarget(): Promise<boolean>
  readTarget(full?: boolean, mode?: 'read' | 'blank-check', readVoltage?: boolean): Promise<boolean>
  blankCheckTarget(): Promise<boolean>
  cancelOperation(): Promise<void>
  cancelProgram(): void
  /** Resolves once no erase, verify or program run is still writing what its end records (counter, task save, history). */
  runEndSettled(): Promise<void>
  writeMemory(region: MemoryRegionSnapshot, bytes: Uint8Array): Promise<boolean>
  writeFuses(values: ConfigValueRequest[]): Promise<boolean>
  exportRegion(region: MemoryRegionSnapshot, format: ExportFormat): Promise<void>
  exportTargetDataAsUnifiedHex(): Promise<boolean>
  applyProgramCounter(counter: unknown): void
  showOfflineNotification(message: string, status: string, elapsedMs?: number): void
  /** What every request on the target carries for this programmer: chip, interface, clocks and supply. */
  targetRequestBase(deviceId: string): TargetRequestBase
}

export interface TaskActionMembers {
  rollingCodeProfile: ComputedRef<RollingCodeProfile | undefined>
  rollingCodePreview: Ref<RollingCodePreview | null>
  rollingCodeConflict: Ref<RollingCodePreview | null>
  rollingCodeExhausted: ComputedRef<boolean>
  checkTaskWorkspace(): Promise<void>
  refreshTaskWorkspace(): Promise<boolean>
  persistTask(task: ProgramTask): Promise<ProgramTask[]>
  persistCurrentTask(): Promise<ProgramTask[] | null>
  selectTask(taskId: string): ProgramTask | null
  openTaskFile(options?: { replaceCurrent?: boolean }): Promise<OpenedTaskFile | null>
  saveTaskFile(task: ProgramTask): Promise<string | null>
  refreshRollingCodePreview(profile?: RollingCodeProfile): Promise<RollingCodePreview | null>
  previewRollingCodeProfile(profile: RollingCodeProfile, regions?: FirmwareRegion[], count?: number): Promise<RollingCodePreview>
  saveRollingCodeProfile(profile: RollingCodeProfile, resetCounter?: boolean): Promise<RollingCodeProfile>
  resolveRollingCodePending(profileId: string, resolution: 'used' | 'reuse'): Promise<boolean>
  rollingCodeDraft(taskId?: string | null): RollingCodeProfile
  setRollingCodeEnabled(enabled: boolean): Promise<RollingCodeProfile>
}

/** Members of the calibration domain that the target operations read when they exist. */
export interface CalibrationView {
  voltageCalibration?: Ref<VoltageCalibration | null>
  calibrationRunning?: Ref<boolean>
}

/** A read-back of the pending rolling code's place, with the programmer it came from. */
export interface PendingReadBackResult extends PendingReadBack {
  deviceId: string
  profileId: string
}

/** Reading back the place of a pending rolling code, so the operator can tell what was written. */
export interface PendingReadBackMembers {
  pendingReadBack: Ref<PendingReadBackResult | null>
  pendingReadBackBusy: Ref<boolean>
  pendingReadBackError: Ref<string>
  readPendingRollingCode(): Promise<boolean>
}

/** The calibration of the programmer's adjustable target supply. */
export interface CalibrationMembers {
  /** The calibration stored for the connected programmer, or null. */
  voltageCalibration: Ref<VoltageCalibration | null>
  /** The result of the last sampling run, not yet applied. */
  voltageCalibrationResult: Ref<VoltageCalibration | null>
  /** Samples of the running or last sampling run. */
  voltageCalibrationSamples: Ref<VoltageSample[]>
  voltageCalibrationBusy: Ref<boolean>
  voltageCalibrationSaving: Ref<boolean>
  voltageCalibrationLoading: Ref<boolean>
  voltageCalibrationError: Ref<string>
  /** A sampling run or a save is in progress: both count as a device operation. */
  calibrationRunning: ComputedRef<boolean>
  loadVoltageCalibration(): Promise<void>
  calibrateTargetVoltage(): Promise<boolean>
  applyVoltageCalibration(reset?: boolean): Promise<boolean>
}

/** The whole store as the task page's modules see it. */
export type TaskPageContext = Omit<AppContext, 'operationRunning' | 'lowVoltagePrompt' | 'dismissLowVoltagePrompt'>
  & ChipMembers & FirmwarePackageMembers & TargetOperationMembers & TaskActionMembers & CalibrationView & CalibrationMembers
  & PendingReadBackMembers
  & { targetSnapshot: Ref<TargetReadResult | null>; firmware: Ref<FirmwarePackage> }
