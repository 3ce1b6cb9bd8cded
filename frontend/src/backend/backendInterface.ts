import type { ChipView } from '@/utils/chips'
import type {
  FirmwareActionRequest,
  FirmwareInspection,
  HandlerConfig,
  InspectFirmwareRequest,
  MemoryRegionSnapshot,
  OfflineDeviceInfo,
  OfflinePackage,
  OfflinePackageList,
  OfflineProject,
  OfflineTaskRequest,
  ProgrammerDevice,
  ProgrammerFirmwarePackage,
  ProgrammerFirmwareUpdateSupport,
  ProgramTargetResult,
  ProgressCallback,
  ReadTargetRequest,
  RollingCodePreview,
  RollingCodePreviewRequest,
  RollingCodeProfile,
  RollingCodeState,
  StoredTask,
  TargetActionRequest,
  TargetReadResult,
  TaskWorkspace,
  UpdateCheckResult,
  UpdatePackage,
  UpdateProgressCallback,
  VoltageCalibration,
  VoltageSampleProgress,
  WriteConfigRequest,
  WriteMemoryRequest,
} from './records'

/** A local file chosen in the page (the simulator's programmer firmware import). */
export interface PageFile {
  name: string
  size: number
  lastModified: number
  arrayBuffer(): Promise<ArrayBuffer>
}

export type ExportFormat = 'json' | 'bin' | 'hex'

/** The back end's text for a device operation whose programmer went away while it ran. */
export const PROGRAMMER_LOST_DURING_RUN = '烧录器在操作过程中断开连接，芯片可能只写入了一部分'
/** The same for a run that only read: nothing reached the chip. */
export const PROGRAMMER_LOST_DURING_READ = '烧录器在操作过程中断开连接，芯片未被写入'
/** How the back end's notice on a record connected through a stock programming tool begins. */
export const STOCK_TOOL_NOTICE_START = '当前 AVRDUDE 是标准版本'

/**
 * Whether the programmer was connected through a stock programming tool (the back end says
 * so in the record's `lastError`): it has no offline-task commands, among others.
 */
export function connectedThroughStockTool(device: { lastError?: string } | null | undefined): boolean {
  return device?.lastError?.startsWith(STOCK_TOOL_NOTICE_START) === true
}

/** The back end's text for a call on a programmer that is no longer there. */
export const PROGRAMMER_NOT_FOUND = '设备已断开或未找到'
/**
 * The broadcast event {deviceId} by which a back end says that a connected programmer went
 * away while connected and its session has ended.
 */
export const PROGRAMMER_GONE_EVENT = 'programmer-gone'
export interface ProgrammerGoneEvent { deviceId: string }

/**
 * Every back-end operation the stores use. Offered by the command gateway (named back-end
 * commands) and by the simulator (the same operations inside the page); `selectBackend`
 * picks one at every call. Failures reject with the back end's error text.
 */
export interface BackendInterface {
  // Task workspace, program tasks and offline projects.
  taskEditStatus(): Promise<boolean>
  refreshTaskWorkspace(): Promise<TaskWorkspace>
  loadTasks(): Promise<StoredTask[]>
  saveTasks(tasks: StoredTask[]): Promise<unknown>
  selectTaskFile(): Promise<StoredTask[] | null>
  saveTaskFile(task: StoredTask): Promise<string | null>
  loadOfflineProjects(): Promise<OfflineProject[]>
  saveOfflineProjects(projects: OfflineProject[]): Promise<unknown>
  selectOfflineProjectFile(): Promise<OfflineProject[] | null>
  saveOfflineProjectFile(project: OfflineProject): Promise<string | null>

  // Rolling codes.
  loadRollingCodeState(): Promise<RollingCodeState>
  saveRollingCodeProfile(profile: RollingCodeProfile, resetCounter: boolean): Promise<RollingCodeProfile>
  previewRollingCode(request: RollingCodePreviewRequest): Promise<RollingCodePreview>
  resolveRollingCodePending(profileId: string, resolution: string): Promise<RollingCodeState>

  // Programmer connection, driver and cancellation.
  enumerate(): Promise<ProgrammerDevice[]>
  connect(deviceId: string): Promise<ProgrammerDevice>
  disconnect(deviceId: string): Promise<unknown>
  releaseTarget(deviceId: string): Promise<unknown>
  installWinusbDriver(): Promise<unknown>
  cancelOperation(): Promise<boolean>

  // Device catalog, target operations and firmware files.
  getDeviceCatalog(): Promise<unknown>
  readTarget(request: ReadTargetRequest, onProgress: ProgressCallback): Promise<TargetReadResult>
  eraseTarget(request: TargetActionRequest, onProgress: ProgressCallback): Promise<unknown>
  verifyTarget(request: FirmwareActionRequest, onProgress: ProgressCallback): Promise<unknown>
  programTarget(request: FirmwareActionRequest, onProgress: ProgressCallback): Promise<ProgramTargetResult>
  writeMemoryRegion(request: WriteMemoryRequest, onProgress: ProgressCallback): Promise<MemoryRegionSnapshot>
  writeConfig(request: WriteConfigRequest, onProgress: ProgressCallback): Promise<MemoryRegionSnapshot[]>
  inspectFirmware(request: InspectFirmwareRequest): Promise<FirmwareInspection>
  inspectFirmwarePath(path: string, sourceId: string, chipId: string, assignment: string): Promise<FirmwareInspection>
  /** Where the file went, or null when the user cancelled the file dialog. */
  exportRegion(region: MemoryRegionSnapshot, format: ExportFormat, defaultName: string): Promise<string | null>
  /** Where the file went, or null when the user cancelled the file dialog. */
  exportUnifiedHex(snapshot: TargetReadResult, chip: ChipView, defaultName: string): Promise<string | null>

  // Offline tasks and handler signals.
  readOfflinePackages(deviceId: string): Promise<OfflinePackageList>
  readOfflineDeviceInfo(deviceId: string): Promise<OfflineDeviceInfo>
  readOfflineTaskForUpdate(deviceId: string, itemId: string): Promise<OfflinePackage | null>
  writeOfflineTask(request: OfflineTaskRequest, onProgress: (percent: number) => void): Promise<OfflinePackage>
  setActiveOfflinePackage(deviceId: string, index: number): Promise<unknown>
  readHandlerConfig(deviceId: string): Promise<HandlerConfig>
  writeHandlerConfig(deviceId: string, config: HandlerConfig): Promise<unknown>

  // Target power and voltage calibration.
  readTargetVoltage(deviceId: string, chipId: string, protocol: string): Promise<number>
  setTargetVoltage(deviceId: string, chipId: string, protocol: string, voltage: number): Promise<number>
  readTargetVpp(deviceId: string, chipId: string, protocol: string): Promise<number>
  setTargetVpp(deviceId: string, chipId: string, protocol: string, voltage: number): Promise<number>
  readVoltageCalibration(deviceId: string): Promise<VoltageCalibration | null>
  calibrateTargetVoltage(deviceId: string, protocol: string, onSample: (progress: VoltageSampleProgress) => void): Promise<VoltageCalibration>
  saveVoltageCalibration(deviceId: string, calibration: VoltageCalibration | null): Promise<VoltageCalibration | null>

  // Updates.
  checkForUpdates(): Promise<UpdateCheckResult>
  downloadUpdate(kind: string, version: string, onProgress?: UpdateProgressCallback): Promise<UpdatePackage>
  updateApplication(updateId: string, onProgress?: UpdateProgressCallback): Promise<unknown>
  inspectProgrammerFirmware(updateId: string): Promise<ProgrammerFirmwareUpdateSupport>
  selectProgrammerFirmware(): Promise<ProgrammerFirmwarePackage | null>
  inspectProgrammerFirmwareFile(file: PageFile): Promise<ProgrammerFirmwarePackage>
  updateProgrammerFirmware(deviceId: string, updateId: string, expectedSha256: string, onProgress?: UpdateProgressCallback): Promise<unknown>
  cancelUpdate(): Promise<unknown>
}
