import { invokeCommand } from '@/bridge/shell'
import { requireChip, type ChipView } from '@/utils/chips'
import { base64ToBytes } from '@/utils/codecs'
import { jsonCopy } from '@/utils/jsonCopy'
import { writeIntelHex } from '@/utils/intelHex'
import { buildUnifiedHex } from '@/utils/unifiedHex'
import { calibrationSetPoints, chooseVoltageFit, evaluateVoltageFit, voltageSetPoint } from '@/utils/voltageFit'
import { PROGRAMMER_LOST_DURING_RUN, type BackendInterface, type ExportFormat, type PageFile } from '../backendInterface'
import { documentFileName } from '../commandBackend'
import type {
  FirmwareActionRequest,
  HandlerConfig,
  InspectFirmwareRequest,
  MemoryRegionSnapshot,
  OfflineProject,
  OfflineTaskRequest,
  ProgrammerDevice,
  ProgramTargetResult,
  ProgressCallback,
  ReadTargetRequest,
  RollingCodePreviewRequest,
  RollingCodeProfile,
  StoredTask,
  TargetActionRequest,
  TargetReadResult,
  TaskWorkspace,
  UpdateCheckResult,
  UpdatePackage,
  UpdateProgressCallback,
  VoltageCalibration,
  VoltageSample,
  VoltageSampleProgress,
  WriteConfigRequest,
  WriteMemoryRequest,
} from '../records'
import {
  simulateAction,
  simulateRead,
  simulateWriteConfig,
  simulateWriteMemory,
  type CancelFlag,
} from './deviceOperations'
import { pageEnvironment, updatePlatform, type SimulatorEnvironment } from './environment'
import { APPLICATION_VERSION, simulatedProgrammers } from './fixtures'
import { inspectFirmwareFile } from './firmwareInspection'
import { CANCELLED, DEVICE_NOT_FOUND, simulatorError, simulatorText, TASK_READ_ONLY } from './messages'
import { SimulatedOfflineStorage } from './offlineStorage'
import { inspectProgrammerImage } from './programmerFirmware'
import { SimulatedRollingCodes } from './rollingCodes'
import { SimulatorStorage } from './simulatorStorage'
import { WorkspaceLock } from './workspaceLock'

const saysProgrammerLost = (error: unknown) => error instanceof Error && error.message === PROGRAMMER_LOST_DURING_RUN

/** How often the simulator looks whether its connected programmer is still plugged in. */
const PRESENCE_LOOK_MS = 500

const json = (value: unknown) => new Blob([JSON.stringify(value, null, 2)], { type: 'application/json' })

/**
 * The back end inside the page: three simulated programmers, synthetic chip contents, an
 * offline package, a synthetic supply curve and an update service that offers nothing.
 * Tasks, projects, rolling codes and calibrations live in local storage.
 */
export class SimulatorBackend implements BackendInterface {
  private readonly flag: CancelFlag = { cancelled: false }
  private updateCancelled = false
  private readonly programmers = simulatedProgrammers()
  private readonly storage: SimulatorStorage
  private readonly rolling: SimulatedRollingCodes
  private readonly offline = new SimulatedOfflineStorage()
  private readonly workspace: WorkspaceLock
  private readonly goneListeners = new Set<(deviceId: string) => void>()
  private endPresenceWatch: (() => void) | null = null

  constructor(private readonly environment: SimulatorEnvironment = pageEnvironment()) {
    this.storage = new SimulatorStorage(environment.storage)
    this.rolling = new SimulatedRollingCodes(this.storage, () => environment.now())
    this.workspace = new WorkspaceLock(environment)
  }

  private wait(ms: number) {
    return this.environment.delay(ms)
  }

  private programmer(deviceId: string): ProgrammerDevice {
    const found = this.programmers.find((item) => item.id === deviceId && !this.storage.unplugged(item.id))
    if (!found) throw simulatorError(DEVICE_NOT_FOUND)
    return found
  }

  /** The cancel flag of a run on this programmer, which also ends the run when it is unplugged. */
  private runOn(deviceId: string): CancelFlag {
    this.flag.unplugged = () => this.storage.unplugged(deviceId)
    return this.flag
  }

  /**
   * Tells `listener` when the connected programmer is unplugged while connected (the session
   * then ends, as the real back end ends it); answers the unsubscribe.
   */
  onProgrammerGone(listener: (deviceId: string) => void): () => void {
    this.goneListeners.add(listener)
    return () => void this.goneListeners.delete(listener)
  }

  private watchPresence(deviceId: string): void {
    this.stopPresenceWatch()
    const stop = this.environment.every(PRESENCE_LOOK_MS, () => {
      if (!this.storage.unplugged(deviceId)) return
      this.stopPresenceWatch()
      for (const listener of [...this.goneListeners]) listener(deviceId)
    })
    this.endPresenceWatch = stop
  }

  private stopPresenceWatch(): void {
    this.endPresenceWatch?.()
    this.endPresenceWatch = null
  }

  private async requireTaskWrite(): Promise<void> {
    if (await this.workspace.readOnly()) throw simulatorError(TASK_READ_ONLY)
  }

  // Task workspace, program tasks and offline projects.

  taskEditStatus() {
    return this.workspace.readOnly()
  }

  async refreshTaskWorkspace(): Promise<TaskWorkspace> {
    const readOnly = await this.taskEditStatus()
    const tasks = await this.loadTasks()
    return { readOnly, tasks, rollingCode: await this.loadRollingCodeState() }
  }

  async loadTasks(): Promise<StoredTask[]> {
    const stored = this.storage.programTasks()
    if (stored) return stored
    const projects = this.storage.offlineProjects()
    if (projects.length === 0) return []
    // The older offline projects become the program tasks; a read-only page leaves that to
    // the page that holds the workspace and still shows them.
    await this.saveTasks(projects).catch(() => undefined)
    return projects
  }

  async saveTasks(tasks: StoredTask[]) {
    await this.requireTaskWrite()
    this.storage.saveProgramTasks(jsonCopy(tasks))
  }

  async selectTaskFile() {
    return this.storage.offlineProjects()
  }

  async saveTaskFile(task: StoredTask) {
    const name = documentFileName(task, 'corvane-task')
    this.environment.download(name, json({ schemaVersion: 2, tasks: [task] }))
    return name
  }

  async loadOfflineProjects() {
    return this.storage.offlineProjects()
  }

  async saveOfflineProjects(projects: OfflineProject[]) {
    this.storage.saveOfflineProjects(jsonCopy(projects))
  }

  async selectOfflineProjectFile() {
    return this.storage.offlineProjects()
  }

  async saveOfflineProjectFile(project: OfflineProject) {
    const name = documentFileName(project, 'corvane-offline-project')
    this.environment.download(name, json({ schemaVersion: 1, projects: [project] }))
    return name
  }

  // Rolling codes.

  async loadRollingCodeState() {
    return this.rolling.state()
  }

  async saveRollingCodeProfile(profile: RollingCodeProfile, resetCounter: boolean) {
    await this.requireTaskWrite()
    return this.rolling.saveProfile(jsonCopy(profile), resetCounter)
  }

  previewRollingCode(request: RollingCodePreviewRequest) {
    return this.rolling.preview(jsonCopy(request))
  }

  async resolveRollingCodePending(profileId: string, resolution: string) {
    await this.requireTaskWrite()
    return this.rolling.resolvePending(profileId, resolution)
  }

  // Programmer connection, driver and cancellation.

  async enumerate() {
    await this.wait(450)
    return this.programmers.filter((item) => !this.storage.unplugged(item.id)).map((item) => ({ ...item, state: 'available' }))
  }

  async connect(deviceId: string) {
    await this.wait(700)
    const connected = { ...this.programmer(deviceId), state: 'connected' }
    this.watchPresence(deviceId)
    return connected
  }

  async disconnect(_deviceId: string) {
    await this.wait(180)
    this.stopPresenceWatch()
  }

  async releaseTarget(deviceId: string) {
    await this.wait(80)
    const found = this.programmers.find((item) => item.id === deviceId)
    if (found) found.targetVoltage = 0
  }

  async installWinusbDriver() {
    await this.wait(120)
  }

  async cancelOperation() {
    this.flag.cancelled = true
    return true
  }

  // Device catalog, target operations and firmware files.

  async getDeviceCatalog() {
    const { frontendCatalog } = await import('@/utils/builtinCatalog')
    return jsonCopy(frontendCatalog)
  }

  readTarget(request: ReadTargetRequest, onProgress: ProgressCallback) {
    return simulateRead(this.environment, this.runOn(request.deviceId), request, onProgress)
  }

  eraseTarget(request: TargetActionRequest, onProgress: ProgressCallback) {
    return simulateAction(this.environment, this.runOn(request.deviceId), 'erase-target', [], onProgress)
  }

  verifyTarget(request: FirmwareActionRequest, onProgress: ProgressCallback) {
    const ids = request.regions.map((region) => region.id)
    return simulateAction(this.environment, this.runOn(request.deviceId), 'verify-target', ids, onProgress)
  }

  async programTarget(request: FirmwareActionRequest, onProgress: ProgressCallback): Promise<ProgramTargetResult> {
    this.flag.cancelled = false
    await this.requireTaskWrite()
    if (this.flag.cancelled) throw simulatorError(CANCELLED)
    const chip = requireChip(request.chipId)
    const reservation = await this.rolling.reserve(jsonCopy(request), chip, () => this.flag.cancelled)
    try {
      await simulateAction(this.environment, this.runOn(request.deviceId), 'program-target', request.regions.map((region) => region.id), onProgress, {
        eraseBeforeWrite: request.eraseBeforeWrite === true,
        verifyAfterWrite: request.verifyAfterWrite === true,
      })
    } catch (error) {
      // A cancelled run, or one whose programmer was unplugged, leaves the value pending for
      // the user to resolve; any other failure counts it unless the profile keeps values on failure.
      if (reservation && !this.flag.cancelled && !saysProgrammerLost(error)) {
        this.rolling.settle(reservation.allocation.profileId, !reservation.profile.keepOnFailure)
      }
      throw error
    }
    if (!reservation) return {}
    this.rolling.settle(reservation.allocation.profileId, true)
    return { rollingCode: reservation.allocation }
  }

  writeMemoryRegion(request: WriteMemoryRequest, onProgress: ProgressCallback) {
    return simulateWriteMemory(this.environment, request, onProgress)
  }

  writeConfig(request: WriteConfigRequest, onProgress: ProgressCallback) {
    return simulateWriteConfig(this.environment, request, onProgress)
  }

  async inspectFirmware(request: InspectFirmwareRequest) {
    await this.wait(120)
    return inspectFirmwareFile(request)
  }

  inspectFirmwarePath(path: string, sourceId: string, chipId: string, assignment: string) {
    // A dropped file's path exists only inside the desktop shell, whose back end reads it.
    return invokeCommand('inspect_firmware_path', { path, sourceId, chipId, assignment })
  }

  async exportRegion(region: MemoryRegionSnapshot, format: ExportFormat, fileName: string) {
    const bytes = base64ToBytes(region.data)
    // A file named .hex holds Intel HEX text: the region's bytes from address 0.
    const content = format === 'json'
      ? json({ region: region.id, crc32: region.crc32, data: [...bytes] })
      : format === 'hex'
        ? new Blob([writeIntelHex(new Map([...bytes].map((byte, address) => [address, byte])))], { type: 'text/plain;charset=utf-8' })
        : new Blob([bytes as Uint8Array<ArrayBuffer>], { type: 'application/octet-stream' })
    this.environment.download(fileName, content)
    return fileName
  }

  async exportUnifiedHex(snapshot: TargetReadResult, chip: ChipView, fileName: string) {
    const contents = buildUnifiedHex(snapshot, chip)
    this.environment.download(fileName, new Blob([contents], { type: 'text/plain;charset=utf-8' }))
    return fileName
  }

  // Offline tasks and handler signals.

  async readOfflinePackages(_deviceId: string) {
    await this.wait(350)
    return this.offline.list()
  }

  async readOfflineDeviceInfo(deviceId: string) {
    await this.wait(120)
    const device = this.programmers.find((item) => item.id === deviceId) ?? this.programmers[0]!
    return this.offline.deviceInfo(device, this.environment.now())
  }

  async readOfflineTaskForUpdate(_deviceId: string, _itemId: string) {
    await this.wait(150)
    return this.offline.taskForUpdate()
  }

  async writeOfflineTask(request: OfflineTaskRequest, onProgress: (percent: number) => void) {
    this.flag.cancelled = false
    await this.requireTaskWrite()
    this.offline.checkRequest(request)
    for (let percent = 0; percent <= 100; percent += 10) {
      if (this.flag.cancelled) throw simulatorError('CANCELLED: 离线录制已取消')
      onProgress(percent)
      await this.wait(65)
    }
    if (this.flag.cancelled) throw simulatorError('CANCELLED: 离线录制已取消')
    const recorded = this.offline.record(jsonCopy(request))
    // Only a recording that succeeded keeps its range out of the online profile.
    this.rolling.reserveOfflineRange(request.offlineRollingCode, recorded.itemId)
    return recorded
  }

  async setActiveOfflinePackage(_deviceId: string, index: number) {
    await this.wait(150)
    this.offline.setActive(index)
  }

  async readHandlerConfig(_deviceId: string) {
    await this.wait(180)
    return this.offline.handlerConfig()
  }

  async writeHandlerConfig(_deviceId: string, config: HandlerConfig) {
    await this.wait(180)
    this.offline.writeHandlerConfig(config)
  }

  // Target power and voltage calibration.

  async readTargetVoltage(deviceId: string, _chipId: string, _protocol: string) {
    return this.programmers.find((item) => item.id === deviceId)?.targetVoltage ?? 0
  }

  async setTargetVoltage(deviceId: string, _chipId: string, _protocol: string, voltage: number) {
    const programmer = this.programmer(deviceId)
    const stored = this.storedCalibration(programmer)
    if (stored) {
      const fit = chooseVoltageFit(stored.samples)
      programmer.targetVoltage = evaluateVoltageFit(fit, voltageSetPoint(voltage, fit))
    } else {
      programmer.targetVoltage = voltage
    }
    return programmer.targetVoltage
  }

  private vppChip(chipId: string, protocol: string): ChipView {
    const chip = requireChip(chipId)
    if (chip.platform !== 'pic' || protocol !== 'ICSP') throw simulatorError('VPP 仅适用于 PelkB 的 ICP 接口')
    return chip
  }

  async readTargetVpp(deviceId: string, chipId: string, protocol: string) {
    const programmer = this.programmer(deviceId)
    this.vppChip(chipId, protocol)
    return programmer.vppVoltage ?? 12
  }

  async setTargetVpp(deviceId: string, chipId: string, protocol: string, voltage: number) {
    const programmer = this.programmer(deviceId)
    const chip = this.vppChip(chipId, protocol)
    const min = chip.electrical.vppMin ?? 8
    const max = chip.electrical.vppMax ?? 14
    if (!Number.isFinite(voltage) || voltage < min || voltage > max) {
      throw simulatorError('VPP 电压必须在 {0}-{1} V 范围内', min.toFixed(1), max.toFixed(1))
    }
    programmer.vppVoltage = voltage
    return voltage
  }

  private storedCalibration(programmer: ProgrammerDevice): VoltageCalibration | undefined {
    return this.storage.voltageCalibrations()[programmer.serialNumber ?? '']
  }

  async readVoltageCalibration(deviceId: string) {
    const stored = this.storedCalibration(this.programmer(deviceId))
    return stored ? { ...stored, fit: chooseVoltageFit(stored.samples) } : null
  }

  async calibrateTargetVoltage(deviceId: string, _protocol: string, onSample: (progress: VoltageSampleProgress) => void) {
    const programmer = this.programmer(deviceId)
    this.flag.cancelled = false
    const samples: VoltageSample[] = []
    try {
      for (const setVoltage of calibrationSetPoints()) {
        if (this.flag.cancelled) throw simulatorError('电压采样已取消')
        const actualVoltage = 0.04 * setVoltage * setVoltage + 0.7 * setVoltage - 0.1
        programmer.targetVoltage = actualVoltage
        await this.wait(40)
        if (this.flag.cancelled) throw simulatorError('电压采样已取消')
        const sample = { setVoltage, actualVoltage, readings: [actualVoltage, actualVoltage, actualVoltage] }
        samples.push(sample)
        onSample({ completed: samples.length, sample })
      }
      return {
        serialNumber: programmer.serialNumber ?? '',
        samples,
        fit: chooseVoltageFit(samples),
        createdAt: this.environment.now(),
      }
    } finally {
      await this.releaseTarget(deviceId)
    }
  }

  async saveVoltageCalibration(deviceId: string, calibration: VoltageCalibration | null) {
    const programmer = this.programmer(deviceId)
    const serial = programmer.serialNumber ?? ''
    const calibrations = this.storage.voltageCalibrations()
    if (calibration === null) {
      delete calibrations[serial]
      this.storage.saveVoltageCalibrations(calibrations)
      return null
    }
    if (calibration.serialNumber !== serial) throw simulatorError('拟合结果属于其他烧录器，请重新采样')
    const stored = { ...jsonCopy(calibration), fit: chooseVoltageFit(calibration.samples) }
    calibrations[serial] = stored
    this.storage.saveVoltageCalibrations(calibrations)
    return stored
  }

  // Updates: nothing is ever offered or installed.

  async checkForUpdates(): Promise<UpdateCheckResult> {
    await this.wait(120)
    const now = this.environment.now()
    const version = APPLICATION_VERSION
    return {
      checkedAt: now,
      currentAppVersion: version,
      latest: {},
      manifest: {
        schemaVersion: 1,
        channel: 'stable',
        platform: updatePlatform(this.environment.platform),
        generatedAt: new Date(now).toISOString(),
        artifacts: {
          application: {
            id: `browser-app-${version}`,
            kind: 'application',
            version,
            // The reserved top-level domain ".invalid" never resolves.
            url: `https://updates.pelk.invalid/corvane-${version}`,
            sha256: 'browser-simulation',
            size: 1,
            signature: 'browser-simulation',
            keyId: 'browser',
            signaturePayloadVersion: 2,
            metadataSha256: 'browser-simulation',
            metadata: {},
            releaseNotes: '',
            publishedAt: now,
          },
          programmerFirmware: null,
        },
      },
      warnings: ['浏览器模拟服务未连接发布服务器'],
    }
  }

  async downloadUpdate(kind: string, version: string, onProgress?: UpdateProgressCallback): Promise<UpdatePackage> {
    this.updateCancelled = false
    const started = this.environment.now()
    for (let progress = 0; progress <= 100; progress += 10) {
      if (this.updateCancelled) throw simulatorError('UPDATE_CANCELLED')
      const verifying = progress >= 70
      onProgress?.({
        kind, phase: verifying ? 'verifying' : 'downloading', progress, bytesDownloaded: progress, totalBytes: 100,
        message: verifying ? '正在校验更新包' : '正在下载更新包', cancellable: true, elapsedMs: this.environment.now() - started,
      })
      await this.wait(25)
    }
    return { updateId: `${kind}:${version}`, kind, version, sha256: 'browser-simulation', verified: true }
  }

  async updateApplication(updateId: string, onProgress?: UpdateProgressCallback) {
    onProgress?.({
      kind: 'application', phase: 'completed', progress: 100, bytesDownloaded: 0, totalBytes: 0,
      message: simulatorText('应用 {0} 已准备重启更新', updateId), cancellable: false, elapsedMs: 0,
    })
  }

  async inspectProgrammerFirmware(updateId: string) {
    const colon = updateId.indexOf(':')
    return {
      supported: false,
      reason: '已识别烧录器 Bootloader STK500v2 协议，但当前没有可验证的签名固件包；升级入口保持禁用。',
      currentVersion: null,
      targetVersion: colon >= 0 ? updateId.slice(colon + 1) : null,
      bootloaderVersion: null,
      transport: null,
      supportsResume: false,
      supportsRollback: false,
    }
  }

  async selectProgrammerFirmware() {
    return null
  }

  inspectProgrammerFirmwareFile(file: PageFile) {
    return inspectProgrammerImage(file)
  }

  async updateProgrammerFirmware(_deviceId: string, updateId: string, _expectedSha256: string, onProgress?: UpdateProgressCallback) {
    if (!updateId.startsWith('browser-local:')) throw simulatorError('PROGRAMMER_FIRMWARE_UPDATE_NOT_AVAILABLE')
    const started = this.environment.now()
    for (let progress = 0; progress <= 100; progress += 10) {
      const phase = progress < 92 ? 'installing' : progress < 100 ? 'verifying' : 'completed'
      const message = progress < 92 ? '模拟写入烧录器固件' : progress < 100 ? '模拟回读校验固件' : '模拟升级完成'
      onProgress?.({
        kind: 'programmer-firmware', phase, progress, bytesDownloaded: progress, totalBytes: 100, message,
        cancellable: progress < 12, elapsedMs: this.environment.now() - started,
      })
      await this.wait(25)
    }
  }

  async cancelUpdate() {
    this.updateCancelled = true
    return true
  }
}
