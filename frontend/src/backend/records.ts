/**
 * Records exchanged with the back end, with the field names of the back end's JSON (lower
 * camel case). Fields the back end may leave out are optional.
 */

export type Protocol = 'ISP' | 'HVSP' | 'ICSP' | string
export type Transport = 'hid' | 'serial' | 'winusb'

// Programmer connection and tool runtime.

export interface ProgrammerDevice {
  id: string
  name: string
  transport: Transport | string
  state: 'available' | 'connected' | 'error' | string
  vid: string
  pid: string
  serialNumber?: string
  firmwareVersion?: string
  endpoint?: string
  port?: string
  baudRate?: number
  targetName?: string
  targetSignature?: string
  targetVoltage?: number
  targetVoltageWritable?: boolean
  targetVoltageReadAt?: number
  vppVoltage?: number
  vppVoltageWritable?: boolean
  vppVoltageReadAt?: number
  programmerModel?: string
  lastError?: string
}

export interface AvrdudeCommandEvent {
  operation: string
  commandLine: string
}

export interface AvrdudeOutputEvent {
  operation: string
  stream: string
  line: string
}

// Device operations and their progress.

export type OperationStage = 'prepare' | 'read' | 'erase' | 'write' | 'verify' | 'done' | string

export interface OperationProgressEvent {
  operation: string
  stage: OperationStage
  region?: string
  progress: number
  elapsedMs: number
  message: string
  cancellable: boolean
}

export type ProgressCallback = (event: OperationProgressEvent) => void

// Target power.

export interface PowerSettings {
  source: 'external' | 'programmer' | string
  targetVoltage: number
  icspPowerOrder: 'device-default' | 'vdd-first' | 'vpp-first' | string
  resetAfterProgramming: 'release' | 'hold' | string
}

// Target operations and firmware images.

export interface TargetRequestBase {
  deviceId: string
  chipId: string
  protocol: Protocol
  ispClockKhz?: number
  icspClockKhz?: number
  targetVoltage?: number
  vppVoltage?: number
  power?: PowerSettings
  allowIdentityMismatch?: boolean
  [extra: string]: unknown
}

export interface ReadTargetRequest extends TargetRequestBase {
  regions: string[]
}

export interface TargetActionRequest extends TargetRequestBase {
  preserveEeprom?: boolean
}

export interface FirmwareActionRequest extends TargetActionRequest {
  regions: FirmwareRegion[]
  eraseBeforeWrite?: boolean
  verifyAfterWrite?: boolean
  rollingCode?: RollingCodeReference
}

export interface WriteMemoryRequest extends TargetRequestBase {
  region: string
  baseCrc32: string
  data: string
}

export interface ConfigValueRequest {
  id: string
  oldValue: number
  newValue: number
}

export interface WriteConfigRequest extends TargetRequestBase {
  values: ConfigValueRequest[]
}

export interface IdentityCheck {
  kind: 'signature' | 'chipId' | 'none' | string
  value: string | null
  matches: boolean | null
  candidateDeviceIds: string[]
}

export interface MemoryRegionSnapshot {
  id: string
  label: string
  kind: string
  size: number
  validLength: number
  crc32: string
  data: string
}

export interface TargetReadResult {
  deviceId: string
  chipId: string
  detectedName: string
  identity: IdentityCheck
  targetVoltage?: number | null
  vppVoltage?: number | null
  readAt: number
  complete: boolean
  regions: Record<string, MemoryRegionSnapshot>
  warnings: string[]
}

export interface ProgramTargetResult {
  rollingCode?: RollingCodeAllocation
}

export interface FirmwareRegion {
  id: string
  kind: string
  sourceId: string
  sourceName: string
  size: number
  validLength: number
  crc32: string
  startAddress: number
  endAddress: number
  data: string
  enabled: boolean
  dangerous: boolean
}

export interface FirmwareSource {
  id: string
  name: string
  size: number
  format: string
  checksum: string
  modifiedAt: number | null
  data: string
  assignment: string
}

export interface InspectFirmwareRequest {
  sourceId: string
  chipId: string
  name: string
  format: string
  modifiedAt: number | null
  assignment: string
  data: string
}

export interface FirmwareInspection {
  source: FirmwareSource
  regions: FirmwareRegion[]
  warnings: string[]
  assignmentRequired?: boolean
}

// Rolling codes and the task workspace.

export type RollingCodeEncoding =
  | { kind: 'binary'; widthBytes: number; byteOrder: 'little' | 'big' | string }
  | { kind: 'text'; prefix: string; suffix: string; radix: number; digits: number }

export interface RollingCodeProfile {
  schemaVersion: number
  id: string
  chipId: string
  enabled: boolean
  memory: 'flash' | 'eeprom' | 'userid' | string
  startAddress: number
  startValue: string
  increment: string
  totalCount: string
  usedCount: string
  keepOnFailure: boolean
  revision: number
  encoding: RollingCodeEncoding
  picFlashMode: 'retlw' | 'raw' | string
  updatedAt: number
  /** The latest offline range a recording reserved in this profile, so that online programming never issues it. */
  offlineReserved?: OfflineReservation
  [extra: string]: unknown
}

/** An offline range kept out of an online profile's values: the recorded item and its first and last value. */
export interface OfflineReservation {
  itemId: string
  firstValue: string
  lastValue: string
  /** When the recording reserved it, in ms since the epoch. */
  reservedAt: number
}

export interface RollingCodeValue {
  value: string
  displayValue: string
  payloadHex: string
  storageHex: string
}

export interface RollingCodeConflict {
  address: number
  originalHex: string
  replacementHex: string
}

export interface RollingCodePreview {
  profileId: string
  revision: number
  memory: string
  addressUnit: string
  startAddress: number
  endAddress: number
  locationCount: number
  remainingCount: string
  exhausted: boolean
  values: RollingCodeValue[]
  conflicts: RollingCodeConflict[]
  conflictToken?: string
}

export interface RollingCodePreviewRequest {
  profile: RollingCodeProfile
  regions: FirmwareRegion[]
  count: number
}

export interface RollingCodeReference {
  profileId: string
  revision: number
  profile?: RollingCodeProfile
  conflictToken?: string
}

export interface RollingCodeAllocation {
  profileId: string
  revision: number
  value: string
  displayValue: string
  payloadHex: string
  storageHex: string
  memory: string
  addressUnit: string
  startAddress: number
  locationCount: number
}

export interface RollingCodePending extends RollingCodeAllocation {
  chipId: string
  startedAt: number
}

export interface RollingCodeState {
  schemaVersion: number
  profiles: Record<string, RollingCodeProfile>
  pending?: RollingCodePending
}

/** A program task as the back end stores it: an opaque JSON object. */
export type StoredTask = Record<string, unknown>
/** An offline project of the older task form: an opaque JSON object. */
export type OfflineProject = Record<string, unknown>

export interface TaskWorkspace {
  readOnly: boolean
  tasks: StoredTask[]
  rollingCode: RollingCodeState
}

// Offline tasks and handler signals.

export interface OfflineRollingCodeMetadata {
  schemaVersion: number
  enabled: boolean
  memory: string
  startAddress: number
  startValue: string
  increment: string
  totalCount: string
  keepOnFailure?: boolean
  encoding: RollingCodeEncoding
  picFlashMode?: string
  revision: number
  /**
   * The online profile the configuration was taken from: a successful recording reserves its
   * range there, so online programming goes on after it. Null or absent: no online profile.
   */
  onlineProfileId?: string | null
  [extra: string]: unknown
}

export interface OfflineRollingUpdate {
  hadRolling: boolean
  policy: 'reset-count' | 'keep-count' | 'preserve' | string
  expectedMetadataCrc?: number
  expectedReservedCount?: number
  expectedSuccessCount?: number
}

export interface OfflineRollingStatus {
  reservedCount: number
  successCount: number
  remainingCount: number
  memory?: string
  startAddress?: number
  byteCount?: number
  storageByteCount?: number
  addressUnit?: string
  currentValue?: string | null
  increment?: string
  metadataCrc?: number
  configuration?: OfflineRollingCodeMetadata | null
  configurationAvailable?: boolean
}

export interface OfflinePackage {
  index: number
  arch: number
  deviceIndex: number
  deviceName: string
  packets: number
  size: number
  flashAddress: number
  crc32: string
  itemId: string
  itemDesc: string
  active: boolean
  chipId?: string
  rollingStatus?: OfflineRollingStatus
  [extra: string]: unknown
}

export interface OfflineStorageSpace {
  totalBytes: number
  usedBytes: number
  freeBytes: number
  largestFreeBytes?: number
}

export interface OfflinePackageSummary {
  used: number
  capacity: number
  activeIndex: number | null
  storage?: OfflineStorageSpace
}

export interface OfflinePackageList {
  status: OfflinePackageSummary
  packages: OfflinePackage[]
}

export interface OfflineDeviceInfo {
  device: ProgrammerDevice
  status: OfflinePackageSummary
  activePackage: OfflinePackage | null
  readAt: number
}

export interface OfflineTaskRequest {
  deviceId: string
  chipId: string
  protocol: Protocol
  itemId: string
  itemDesc: string
  eraseBeforeWrite?: boolean
  verifyAfterWrite?: boolean
  preserveEeprom?: boolean
  regions: FirmwareRegion[]
  ispClockKhz?: number
  icspClockKhz?: number
  targetVoltage?: number
  power?: PowerSettings
  confirmRollingAddressChange?: boolean
  rollingUpdate?: OfflineRollingUpdate
  offlineRollingCode?: OfflineRollingCodeMetadata
  programOptions?: unknown
  configValues?: unknown
  programConfigEnabled?: boolean
  [extra: string]: unknown
}

export interface HandlerConfig {
  sotLevel: number
  eotLevel: number
  busyLevel: number
  passLevel: number
  ngLevel: number
  delayMsBinToEot: number
  delayMsMinTestTime: number
}

// Voltage calibration.

export interface VoltageSample {
  setVoltage: number
  actualVoltage: number
  readings: number[]
}

export interface VoltageFit {
  degree: number
  quadratic: number
  linear: number
  constant: number
  rmse: number
  maxError: number
  minActualVoltage: number
  maxActualVoltage: number
}

export interface VoltageCalibration {
  serialNumber: string
  samples: VoltageSample[]
  fit: VoltageFit
  createdAt: number
}

export interface VoltageSampleProgress {
  completed: number
  sample: VoltageSample
}

// Updates.

export interface UpdateArtifact {
  id: string
  kind: string
  version: string
  url: string
  size: number
  sha256: string
  signature: string
  metadata: unknown
  releaseNotes: string
  [extra: string]: unknown
}

export interface UpdateManifest {
  artifacts: { application?: UpdateArtifact | null; programmerFirmware?: UpdateArtifact | null }
  [extra: string]: unknown
}

export interface UpdateCheckResult {
  checkedAt: number
  currentAppVersion: string
  latest: Record<string, UpdateArtifact>
  manifest: UpdateManifest | null
  warnings: string[]
}

export interface UpdateProgress {
  kind: string
  phase: string
  progress: number
  bytesDownloaded: number
  totalBytes: number
  message: string
  cancellable: boolean
  elapsedMs: number
}

export type UpdateProgressCallback = (progress: UpdateProgress) => void

export interface UpdatePackage {
  updateId: string
  kind: string
  version: string
  path?: string
  sha256: string
  verified?: boolean
}

export interface ProgrammerFirmwareUpdateSupport {
  supported: boolean
  reason: string
  currentVersion: string | null
  targetVersion: string | null
  bootloaderVersion: string | null
  transport: string | null
  supportsResume: boolean
  supportsRollback: boolean
}

export interface ProgrammerFirmwarePackage {
  updateId: string
  name: string
  format: string
  size: number
  sha256: string
  startAddress: number
  endAddress: number
  blockCount: number
  target: string
  bootloader: string
  transport: string
  verified: boolean
  warning?: string
}
