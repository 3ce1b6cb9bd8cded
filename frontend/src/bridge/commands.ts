/**
 * The back end's commands as the front end invokes them: the argument object of each and
 * its result. A command without arguments has `undefined` as its argument type.
 */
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
  VoltageCalibration,
  WriteConfigRequest,
  WriteMemoryRequest,
} from '@/backend/records'
import type { ShellChannel } from './channel'

interface DeviceArgs { deviceId: string }
interface TargetPowerArgs { deviceId: string; chipId: string; protocol: string }
interface Command<A, R> { args: A; result: R }

export interface CommandMap {
  // Task workspace, program tasks and offline projects.
  task_edit_status: Command<undefined, boolean>
  refresh_task_workspace: Command<undefined, TaskWorkspace>
  load_program_tasks: Command<undefined, StoredTask[]>
  save_program_tasks: Command<{ tasks: StoredTask[] }, unknown>
  program_tasks_file_path: Command<undefined, string>
  load_program_task_file: Command<{ path: string }, StoredTask[]>
  save_program_task_file: Command<{ path: string; task: StoredTask }, unknown>
  load_offline_projects: Command<undefined, OfflineProject[]>
  save_offline_projects: Command<{ projects: OfflineProject[] }, unknown>
  offline_projects_file_path: Command<undefined, string>
  load_offline_project_file: Command<{ path: string }, OfflineProject[]>
  save_offline_project_file: Command<{ path: string; project: OfflineProject }, unknown>
  // Rolling codes.
  load_rolling_code_state: Command<undefined, RollingCodeState>
  save_rolling_code_profile: Command<{ profile: RollingCodeProfile; resetCounter: boolean }, RollingCodeProfile>
  preview_rolling_code: Command<{ request: RollingCodePreviewRequest }, RollingCodePreview>
  resolve_rolling_code_pending: Command<{ profileId: string; resolution: string }, RollingCodeState>
  // Programmer connection, driver and cancellation.
  enumerate_programmers: Command<undefined, ProgrammerDevice[]>
  connect_programmer: Command<DeviceArgs, ProgrammerDevice>
  disconnect_programmer: Command<DeviceArgs, unknown>
  release_target: Command<DeviceArgs, unknown>
  install_winusb_driver: Command<undefined, unknown>
  cancel_operation: Command<undefined, boolean>
  set_avrdude_verbosity: Command<{ level: number }, unknown>
  // Device catalog, target operations and firmware files.
  get_device_catalog: Command<undefined, unknown>
  read_target: Command<{ request: ReadTargetRequest; onEvent: ShellChannel }, TargetReadResult>
  erase_target: Command<{ request: TargetActionRequest; onEvent: ShellChannel }, unknown>
  verify_target: Command<{ request: FirmwareActionRequest; onEvent: ShellChannel }, unknown>
  program_target: Command<{ request: FirmwareActionRequest; onEvent: ShellChannel }, ProgramTargetResult>
  write_memory_region: Command<{ request: WriteMemoryRequest; onEvent: ShellChannel }, MemoryRegionSnapshot>
  write_config: Command<{ request: WriteConfigRequest; onEvent: ShellChannel }, MemoryRegionSnapshot[]>
  inspect_firmware: Command<{ request: InspectFirmwareRequest }, FirmwareInspection>
  inspect_firmware_path: Command<{ path: string; sourceId: string; chipId: string; assignment: string }, FirmwareInspection>
  export_memory_region: Command<{ path: string; region: MemoryRegionSnapshot; format: string }, unknown>
  save_intel_hex_file: Command<{ path: string; contents: string }, unknown>
  // Offline tasks and handler signals.
  read_offline_packages: Command<DeviceArgs, OfflinePackageList>
  read_offline_device_info: Command<DeviceArgs, OfflineDeviceInfo>
  read_offline_task_for_update: Command<{ deviceId: string; itemId: string }, OfflinePackage | null>
  write_offline_task: Command<{ request: OfflineTaskRequest; onEvent: ShellChannel }, OfflinePackage>
  set_active_offline_package: Command<{ deviceId: string; index: number }, unknown>
  read_handler_config: Command<DeviceArgs, HandlerConfig>
  write_handler_config: Command<{ deviceId: string; config: HandlerConfig }, unknown>
  // Target power and voltage calibration.
  read_target_voltage: Command<TargetPowerArgs, number>
  set_target_voltage: Command<TargetPowerArgs & { voltage: number }, number>
  read_target_vpp: Command<TargetPowerArgs, number>
  set_target_vpp: Command<TargetPowerArgs & { voltage: number }, number>
  read_voltage_calibration: Command<DeviceArgs, VoltageCalibration | null>
  calibrate_target_voltage: Command<{ deviceId: string; protocol: string; onSample: ShellChannel }, VoltageCalibration>
  save_voltage_calibration: Command<{ deviceId: string; calibration: VoltageCalibration | null }, VoltageCalibration | null>
  // Updates.
  check_updates: Command<undefined, UpdateCheckResult>
  download_update: Command<{ kind: string; version: string; onProgress: ShellChannel }, UpdatePackage>
  update_application: Command<{ updateId: string; onProgress: ShellChannel }, unknown>
  inspect_programmer_firmware: Command<{ updateId: string }, ProgrammerFirmwareUpdateSupport>
  inspect_programmer_firmware_file: Command<{ path: string }, ProgrammerFirmwarePackage>
  update_programmer_firmware: Command<{ deviceId: string; updateId: string; expectedSha256: string; onProgress: ShellChannel }, unknown>
  cancel_update: Command<undefined, unknown>
  // The debug console's own commands.
  preview_avrdude_debug: Command<{ request: Record<string, unknown> }, unknown>
  run_avrdude_debug: Command<{ request: Record<string, unknown>; onEvent: ShellChannel }, unknown>
}

export type CommandName = keyof CommandMap
export type CommandArgs<C extends CommandName> = CommandMap[C]['args']
export type CommandResult<C extends CommandName> = CommandMap[C]['result']
