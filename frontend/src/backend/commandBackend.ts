import { createChannel, invokeCommand, shellDialog, type DialogFilter } from '@/bridge/shell'
import { translateLiteral } from '@/i18n'
import type { ChipView } from '@/utils/chips'
import { buildUnifiedHex } from '@/utils/unifiedHex'
import type { BackendInterface, ExportFormat, PageFile } from './backendInterface'
import { rememberTaskFolder, taskDialogStart } from './taskFolder'
import type {
  FirmwareActionRequest,
  HandlerConfig,
  InspectFirmwareRequest,
  MemoryRegionSnapshot,
  OfflineProject,
  OfflineTaskRequest,
  OperationProgressEvent,
  ProgressCallback,
  ReadTargetRequest,
  RollingCodePreviewRequest,
  RollingCodeProfile,
  StoredTask,
  TargetActionRequest,
  TargetReadResult,
  UpdateProgress,
  UpdateProgressCallback,
  VoltageCalibration,
  VoltageSampleProgress,
  WriteConfigRequest,
  WriteMemoryRequest,
} from './records'

const taskFilter = (): DialogFilter => ({ name: translateLiteral('Pelk Programmer 任务'), extensions: ['json'] })
const projectFilter = (): DialogFilter => ({ name: translateLiteral('Pelk Programmer 离线项目'), extensions: ['json'] })

/** The default file name of a saved task or project: its name, else its item id, else the fallback. */
export function documentFileName(document: StoredTask, fallback: string): string {
  const name = typeof document.name === 'string' && document.name !== '' ? document.name : undefined
  const itemId = typeof document.itemId === 'string' && document.itemId !== '' ? document.itemId : undefined
  return `${name ?? itemId ?? fallback}.json`
}

/** The single path of an open dialog's answer; a cancel or a list of paths gives none. */
async function openSinglePath(options: Parameters<typeof shellDialog.open>[0]): Promise<string | null> {
  const chosen = await shellDialog.open({ multiple: false, directory: false, ...options })
  return typeof chosen === 'string' ? chosen : null
}

const deviceChannel = (onProgress: ProgressCallback) => createChannel<OperationProgressEvent>(onProgress)
const updateChannel = (onProgress?: UpdateProgressCallback) =>
  createChannel<UpdateProgress>((message) => onProgress?.(message))

/**
 * The command gateway: each operation is one named back-end command (file operations first
 * open a native dialog). It keeps no state, adds nothing to the arguments, never retries and
 * sets no time limit; a failure rejects with the back end's error text itself.
 */
export class CommandBackend implements BackendInterface {
  // Task workspace, program tasks and offline projects.
  taskEditStatus() { return invokeCommand('task_edit_status') }
  refreshTaskWorkspace() { return invokeCommand('refresh_task_workspace') }
  loadTasks() { return invokeCommand('load_program_tasks') }
  saveTasks(tasks: StoredTask[]) { return invokeCommand('save_program_tasks', { tasks }) }

  // The task file dialogs start in the folder of the last task file, else in the documents folder.
  async selectTaskFile() {
    const path = await openSinglePath({ ...taskDialogStart(), filters: [taskFilter()] })
    if (path === null) return null
    rememberTaskFolder(path)
    return invokeCommand('load_program_task_file', { path })
  }

  async saveTaskFile(task: StoredTask) {
    const start = taskDialogStart(documentFileName(task, 'corvane-task'))
    const path = await shellDialog.save({ ...start, filters: [taskFilter()] })
    if (typeof path !== 'string') return null
    await invokeCommand('save_program_task_file', { path, task })
    rememberTaskFolder(path)
    return path
  }

  loadOfflineProjects() { return invokeCommand('load_offline_projects') }
  saveOfflineProjects(projects: OfflineProject[]) { return invokeCommand('save_offline_projects', { projects }) }

  async selectOfflineProjectFile() {
    const defaultPath = await invokeCommand('offline_projects_file_path')
    const path = await openSinglePath({ defaultPath, filters: [projectFilter()] })
    return path === null ? null : invokeCommand('load_offline_project_file', { path })
  }

  async saveOfflineProjectFile(project: OfflineProject) {
    const defaultPath = documentFileName(project, 'corvane-offline-project')
    const path = await shellDialog.save({ defaultPath, filters: [projectFilter()] })
    if (typeof path !== 'string') return null
    await invokeCommand('save_offline_project_file', { path, project })
    return path
  }

  // Rolling codes.
  loadRollingCodeState() { return invokeCommand('load_rolling_code_state') }
  saveRollingCodeProfile(profile: RollingCodeProfile, resetCounter: boolean) {
    return invokeCommand('save_rolling_code_profile', { profile, resetCounter })
  }
  previewRollingCode(request: RollingCodePreviewRequest) { return invokeCommand('preview_rolling_code', { request }) }
  resolveRollingCodePending(profileId: string, resolution: string) {
    return invokeCommand('resolve_rolling_code_pending', { profileId, resolution })
  }

  // Programmer connection, driver and cancellation.
  enumerate() { return invokeCommand('enumerate_programmers') }
  connect(deviceId: string) { return invokeCommand('connect_programmer', { deviceId }) }
  disconnect(deviceId: string) { return invokeCommand('disconnect_programmer', { deviceId }) }
  releaseTarget(deviceId: string) { return invokeCommand('release_target', { deviceId }) }
  installWinusbDriver() { return invokeCommand('install_winusb_driver') }
  cancelOperation() { return invokeCommand('cancel_operation') }

  // Device catalog, target operations and firmware files.
  getDeviceCatalog() { return invokeCommand('get_device_catalog') }
  readTarget(request: ReadTargetRequest, onProgress: ProgressCallback) {
    return invokeCommand('read_target', { request, onEvent: deviceChannel(onProgress) })
  }
  eraseTarget(request: TargetActionRequest, onProgress: ProgressCallback) {
    return invokeCommand('erase_target', { request, onEvent: deviceChannel(onProgress) })
  }
  verifyTarget(request: FirmwareActionRequest, onProgress: ProgressCallback) {
    return invokeCommand('verify_target', { request, onEvent: deviceChannel(onProgress) })
  }
  programTarget(request: FirmwareActionRequest, onProgress: ProgressCallback) {
    return invokeCommand('program_target', { request, onEvent: deviceChannel(onProgress) })
  }
  writeMemoryRegion(request: WriteMemoryRequest, onProgress: ProgressCallback) {
    return invokeCommand('write_memory_region', { request, onEvent: deviceChannel(onProgress) })
  }
  writeConfig(request: WriteConfigRequest, onProgress: ProgressCallback) {
    return invokeCommand('write_config', { request, onEvent: deviceChannel(onProgress) })
  }
  inspectFirmware(request: InspectFirmwareRequest) { return invokeCommand('inspect_firmware', { request }) }
  inspectFirmwarePath(path: string, sourceId: string, chipId: string, assignment: string) {
    return invokeCommand('inspect_firmware_path', { path, sourceId, chipId, assignment })
  }

  async exportRegion(region: MemoryRegionSnapshot, format: ExportFormat, defaultName: string) {
    const filters = [{ name: format.toUpperCase(), extensions: [format] }]
    const path = await shellDialog.save({ defaultPath: defaultName, filters })
    if (typeof path !== 'string') return null
    await invokeCommand('export_memory_region', { path, region, format })
    return path
  }

  async exportUnifiedHex(snapshot: TargetReadResult, chip: ChipView, defaultName: string) {
    // The image is built first: an incomplete read fails before any dialog opens.
    const contents = buildUnifiedHex(snapshot, chip)
    const path = await shellDialog.save({ defaultPath: defaultName, filters: [{ name: 'Intel HEX', extensions: ['hex'] }] })
    if (typeof path !== 'string') return null
    await invokeCommand('save_intel_hex_file', { path, contents })
    return path
  }

  // Offline tasks and handler signals.
  readOfflinePackages(deviceId: string) { return invokeCommand('read_offline_packages', { deviceId }) }
  readOfflineDeviceInfo(deviceId: string) { return invokeCommand('read_offline_device_info', { deviceId }) }
  readOfflineTaskForUpdate(deviceId: string, itemId: string) {
    return invokeCommand('read_offline_task_for_update', { deviceId, itemId })
  }
  writeOfflineTask(request: OfflineTaskRequest, onProgress: (percent: number) => void) {
    const onEvent = createChannel<OperationProgressEvent>((message) => onProgress(message.progress))
    return invokeCommand('write_offline_task', { request, onEvent })
  }
  setActiveOfflinePackage(deviceId: string, index: number) {
    return invokeCommand('set_active_offline_package', { deviceId, index })
  }
  readHandlerConfig(deviceId: string) { return invokeCommand('read_handler_config', { deviceId }) }
  writeHandlerConfig(deviceId: string, config: HandlerConfig) {
    return invokeCommand('write_handler_config', { deviceId, config })
  }

  // Target power and voltage calibration.
  readTargetVoltage(deviceId: string, chipId: string, protocol: string) {
    return invokeCommand('read_target_voltage', { deviceId, chipId, protocol })
  }
  setTargetVoltage(deviceId: string, chipId: string, protocol: string, voltage: number) {
    return invokeCommand('set_target_voltage', { deviceId, chipId, protocol, voltage })
  }
  readTargetVpp(deviceId: string, chipId: string, protocol: string) {
    return invokeCommand('read_target_vpp', { deviceId, chipId, protocol })
  }
  setTargetVpp(deviceId: string, chipId: string, protocol: string, voltage: number) {
    return invokeCommand('set_target_vpp', { deviceId, chipId, protocol, voltage })
  }
  readVoltageCalibration(deviceId: string) { return invokeCommand('read_voltage_calibration', { deviceId }) }
  calibrateTargetVoltage(deviceId: string, protocol: string, onSample: (progress: VoltageSampleProgress) => void) {
    return invokeCommand('calibrate_target_voltage', { deviceId, protocol, onSample: createChannel(onSample) })
  }
  saveVoltageCalibration(deviceId: string, calibration: VoltageCalibration | null) {
    return invokeCommand('save_voltage_calibration', { deviceId, calibration })
  }

  // Updates.
  checkForUpdates() { return invokeCommand('check_updates') }
  downloadUpdate(kind: string, version: string, onProgress?: UpdateProgressCallback) {
    return invokeCommand('download_update', { kind, version, onProgress: updateChannel(onProgress) })
  }
  updateApplication(updateId: string, onProgress?: UpdateProgressCallback) {
    return invokeCommand('update_application', { updateId, onProgress: updateChannel(onProgress) })
  }
  inspectProgrammerFirmware(updateId: string) { return invokeCommand('inspect_programmer_firmware', { updateId }) }

  async selectProgrammerFirmware() {
    const path = await openSinglePath({ filters: [{ name: translateLiteral('烧录器固件'), extensions: ['bin', 'hex'] }] })
    return path === null ? null : invokeCommand('inspect_programmer_firmware_file', { path })
  }

  async inspectProgrammerFirmwareFile(_file: PageFile): Promise<never> {
    // Inside the desktop shell a local firmware file is chosen through the native dialog only.
    throw new Error(translateLiteral('桌面端请使用系统文件选择器导入烧录器固件'))
  }

  updateProgrammerFirmware(deviceId: string, updateId: string, expectedSha256: string, onProgress?: UpdateProgressCallback) {
    return invokeCommand('update_programmer_firmware', {
      deviceId, updateId, expectedSha256, onProgress: updateChannel(onProgress),
    })
  }
  cancelUpdate() { return invokeCommand('cancel_update') }
}
