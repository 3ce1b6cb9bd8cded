import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { requireChip } from '@/utils/chips'
import type { BackendInterface, PageFile } from './backendInterface'
import { CommandBackend } from './commandBackend'
import type { MemoryRegionSnapshot, TargetReadResult } from './records'

/** A stand-in for the shell's page interface that records every call. */
function fakeShell() {
  const calls: Array<{ cmd: string; args: Record<string, unknown> | undefined }> = []
  const dialogs: Array<{ kind: string; options: Record<string, unknown> }> = []
  const channels: Array<(message: unknown) => void> = []
  const answers = new Map<string, unknown>()
  const dialogAnswers: unknown[] = []
  return {
    calls, dialogs, channels, answers, dialogAnswers,
    shell: {
      invoke: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
        calls.push({ cmd, args })
        const answer = answers.get(cmd)
        if (answer instanceof Error) throw answer.message
        return answer ?? null
      }),
      channel: (onMessage: (message: unknown) => void) => {
        channels.push(onMessage)
        const id = channels.length
        return { id, toJSON: () => `__CHANNEL__:${id}` }
      },
      listen: vi.fn(),
      window: {},
      windows: {},
      dialog: {
        open: async (options: Record<string, unknown>) => {
          dialogs.push({ kind: 'open', options })
          return dialogAnswers.shift() ?? null
        },
        save: async (options: Record<string, unknown>) => {
          dialogs.push({ kind: 'save', options })
          return dialogAnswers.shift() ?? null
        },
        message: vi.fn(),
      },
    },
  }
}

let fake: ReturnType<typeof fakeShell>
let gateway: BackendInterface

beforeEach(() => {
  fake = fakeShell()
  vi.stubGlobal('window', { __PELK_SHELL__: fake.shell })
  gateway = new CommandBackend()
})

afterEach(() => vi.unstubAllGlobals())

const progress = () => undefined
const snapshot: MemoryRegionSnapshot = { id: 'flash', label: 'FLASH', kind: 'flash', size: 1, validLength: 1, crc32: 'D202EF8D', data: 'AA==' }

/** A local storage kept in memory, for the settings the gateway remembers. */
function memoryStorage() {
  const items = new Map<string, string>()
  return { getItem: (key: string) => items.get(key) ?? null, setItem: (key: string, value: string) => void items.set(key, value) }
}

/** The argument object as the shell sends it: channels appear in their JSON form. */
const sent = (index = -1) => JSON.parse(JSON.stringify(fake.calls.at(index)?.args ?? {})) as Record<string, unknown>

describe('CommandBackend commands', () => {
  const request = { deviceId: 'd', chipId: 'c', protocol: 'ISP' }
  const regionsRequest = { ...request, regions: [] }
  const cases: Array<[string, (g: BackendInterface) => Promise<unknown>, string, string[]]> = [
    ['taskEditStatus', (g) => g.taskEditStatus(), 'task_edit_status', []],
    ['refreshTaskWorkspace', (g) => g.refreshTaskWorkspace(), 'refresh_task_workspace', []],
    ['loadTasks', (g) => g.loadTasks(), 'load_program_tasks', []],
    ['saveTasks', (g) => g.saveTasks([]), 'save_program_tasks', ['tasks']],
    ['loadOfflineProjects', (g) => g.loadOfflineProjects(), 'load_offline_projects', []],
    ['saveOfflineProjects', (g) => g.saveOfflineProjects([]), 'save_offline_projects', ['projects']],
    ['loadRollingCodeState', (g) => g.loadRollingCodeState(), 'load_rolling_code_state', []],
    ['saveRollingCodeProfile', (g) => g.saveRollingCodeProfile({} as never, true), 'save_rolling_code_profile', ['profile', 'resetCounter']],
    ['previewRollingCode', (g) => g.previewRollingCode({} as never), 'preview_rolling_code', ['request']],
    ['resolveRollingCodePending', (g) => g.resolveRollingCodePending('p', 'used'), 'resolve_rolling_code_pending', ['profileId', 'resolution']],
    ['enumerate', (g) => g.enumerate(), 'enumerate_programmers', []],
    ['connect', (g) => g.connect('d'), 'connect_programmer', ['deviceId']],
    ['disconnect', (g) => g.disconnect('d'), 'disconnect_programmer', ['deviceId']],
    ['releaseTarget', (g) => g.releaseTarget('d'), 'release_target', ['deviceId']],
    ['installWinusbDriver', (g) => g.installWinusbDriver(), 'install_winusb_driver', []],
    ['cancelOperation', (g) => g.cancelOperation(), 'cancel_operation', []],
    ['getDeviceCatalog', (g) => g.getDeviceCatalog(), 'get_device_catalog', []],
    ['readTarget', (g) => g.readTarget(regionsRequest as never, progress), 'read_target', ['request', 'onEvent']],
    ['eraseTarget', (g) => g.eraseTarget(request, progress), 'erase_target', ['request', 'onEvent']],
    ['verifyTarget', (g) => g.verifyTarget(regionsRequest, progress), 'verify_target', ['request', 'onEvent']],
    ['programTarget', (g) => g.programTarget(regionsRequest, progress), 'program_target', ['request', 'onEvent']],
    ['writeMemoryRegion', (g) => g.writeMemoryRegion({} as never, progress), 'write_memory_region', ['request', 'onEvent']],
    ['writeConfig', (g) => g.writeConfig({} as never, progress), 'write_config', ['request', 'onEvent']],
    ['inspectFirmware', (g) => g.inspectFirmware({} as never), 'inspect_firmware', ['request']],
    ['inspectFirmwarePath', (g) => g.inspectFirmwarePath('/a.hex', 's', 'c', 'auto'), 'inspect_firmware_path', ['path', 'sourceId', 'chipId', 'assignment']],
    ['readOfflinePackages', (g) => g.readOfflinePackages('d'), 'read_offline_packages', ['deviceId']],
    ['readOfflineDeviceInfo', (g) => g.readOfflineDeviceInfo('d'), 'read_offline_device_info', ['deviceId']],
    ['readOfflineTaskForUpdate', (g) => g.readOfflineTaskForUpdate('d', '260908120000'), 'read_offline_task_for_update', ['deviceId', 'itemId']],
    ['writeOfflineTask', (g) => g.writeOfflineTask({} as never, progress), 'write_offline_task', ['request', 'onEvent']],
    ['setActiveOfflinePackage', (g) => g.setActiveOfflinePackage('d', 2), 'set_active_offline_package', ['deviceId', 'index']],
    ['readHandlerConfig', (g) => g.readHandlerConfig('d'), 'read_handler_config', ['deviceId']],
    ['writeHandlerConfig', (g) => g.writeHandlerConfig('d', {} as never), 'write_handler_config', ['deviceId', 'config']],
    ['readTargetVoltage', (g) => g.readTargetVoltage('d', 'c', 'ISP'), 'read_target_voltage', ['deviceId', 'chipId', 'protocol']],
    ['setTargetVoltage', (g) => g.setTargetVoltage('d', 'c', 'ISP', 5), 'set_target_voltage', ['deviceId', 'chipId', 'protocol', 'voltage']],
    ['readTargetVpp', (g) => g.readTargetVpp('d', 'c', 'ICSP'), 'read_target_vpp', ['deviceId', 'chipId', 'protocol']],
    ['setTargetVpp', (g) => g.setTargetVpp('d', 'c', 'ICSP', 12), 'set_target_vpp', ['deviceId', 'chipId', 'protocol', 'voltage']],
    ['readVoltageCalibration', (g) => g.readVoltageCalibration('d'), 'read_voltage_calibration', ['deviceId']],
    ['calibrateTargetVoltage', (g) => g.calibrateTargetVoltage('d', 'ISP', progress), 'calibrate_target_voltage', ['deviceId', 'protocol', 'onSample']],
    ['saveVoltageCalibration', (g) => g.saveVoltageCalibration('d', null), 'save_voltage_calibration', ['deviceId', 'calibration']],
    ['checkForUpdates', (g) => g.checkForUpdates(), 'check_updates', []],
    ['downloadUpdate', (g) => g.downloadUpdate('application', '1.2.0'), 'download_update', ['kind', 'version', 'onProgress']],
    ['updateApplication', (g) => g.updateApplication('u'), 'update_application', ['updateId', 'onProgress']],
    ['inspectProgrammerFirmware', (g) => g.inspectProgrammerFirmware('u'), 'inspect_programmer_firmware', ['updateId']],
    ['updateProgrammerFirmware', (g) => g.updateProgrammerFirmware('d', 'u', 'a'.repeat(64)), 'update_programmer_firmware', ['deviceId', 'updateId', 'expectedSha256', 'onProgress']],
    ['cancelUpdate', (g) => g.cancelUpdate(), 'cancel_update', []],
  ]

  it.each(cases)('%s invokes its command with exactly its argument keys', async (_name, call, command, keys) => {
    await call(gateway)
    expect(fake.calls).toHaveLength(1)
    expect(fake.calls[0]?.cmd).toBe(command)
    expect(Object.keys(fake.calls[0]?.args ?? {})).toEqual(keys)
  })

  it('passes the values on unchanged and channels in their JSON form', async () => {
    const readRequest = { deviceId: 'CV-USB-03', chipId: 'pelk6f346b', protocol: 'ISP', regions: ['flash'], allowIdentityMismatch: false }
    await gateway.readTarget(readRequest, progress)
    expect(sent()).toEqual({ request: readRequest, onEvent: '__CHANNEL__:1' })
    await gateway.setTargetVoltage('d', 'c', 'ICSP', 3.3)
    expect(sent()).toEqual({ deviceId: 'd', chipId: 'c', protocol: 'ICSP', voltage: 3.3 })
  })

  it('hands device progress on unchanged, offline progress as numbers, update progress only when asked', async () => {
    const device = vi.fn()
    const percent = vi.fn()
    await gateway.eraseTarget({ deviceId: 'd', chipId: 'c', protocol: 'ISP' }, device)
    await gateway.writeOfflineTask({} as never, percent)
    await gateway.downloadUpdate('application', '1.2.0')
    const message = { operation: 'erase-target', stage: 'erase', progress: 40, elapsedMs: 5, message: 'm', cancellable: false }
    fake.channels[0]?.(message)
    fake.channels[1]?.({ ...message, progress: 70 })
    expect(() => fake.channels[2]?.({ phase: 'downloading' })).not.toThrow()
    expect(device).toHaveBeenCalledWith(message)
    expect(percent).toHaveBeenCalledWith(70)
  })

  it('rejects with the back end error text itself', async () => {
    fake.answers.set('connect_programmer', new Error('TASK_READ_ONLY: 只读'))
    await expect(gateway.connect('d')).rejects.toBe('TASK_READ_ONLY: 只读')
  })
})

describe('CommandBackend file flows', () => {
  it('opens the task file the user picks, starting in the documents folder, then where the last one was', async () => {
    vi.stubGlobal('localStorage', memoryStorage())
    fake.answers.set('load_program_task_file', [{ id: 't' }])
    fake.dialogAnswers.push('/home/u/boards/a.json', '/srv/b.json')
    await expect(gateway.selectTaskFile()).resolves.toEqual([{ id: 't' }])
    expect(fake.dialogs[0]?.options).toEqual({
      multiple: false, directory: false, startIn: 'documents',
      filters: [{ name: 'Pelk Programmer 任务', extensions: ['json'] }],
    })
    expect(sent()).toEqual({ path: '/home/u/boards/a.json' })
    // Never the application's own data folder.
    expect(fake.calls.map((call) => call.cmd)).toEqual(['load_program_task_file'])
    await gateway.selectTaskFile()
    expect(fake.dialogs[1]?.options).toMatchObject({ defaultPath: '/home/u/boards', startIn: 'documents' })
    await gateway.selectTaskFile()
    expect(fake.dialogs[2]?.options).toMatchObject({ defaultPath: '/srv', startIn: 'documents' })
  })

  it('offers a saved task in the folder of the last task file, and remembers where it was saved', async () => {
    vi.stubGlobal('localStorage', memoryStorage())
    fake.dialogAnswers.push('/home/u/out/Board.json', null)
    await gateway.saveTaskFile({ id: 't', name: 'Board' })
    expect(fake.dialogs[0]?.options).toMatchObject({ defaultPath: 'Board.json', startIn: 'documents' })
    await gateway.saveTaskFile({ id: 't', name: 'Next' })
    expect(fake.dialogs[1]?.options).toMatchObject({ defaultPath: '/home/u/out/Next.json', startIn: 'documents' })
    // A cancelled dialog keeps the folder.
    await gateway.selectTaskFile()
    expect(fake.dialogs[2]?.options).toMatchObject({ defaultPath: '/home/u/out' })
  })

  it.each([[null], [['/a.json', '/b.json']]])('answers null and loads nothing for the dialog answer %j', async (answer) => {
    fake.dialogAnswers.push(answer)
    await expect(gateway.selectOfflineProjectFile()).resolves.toBeNull()
    expect(fake.calls.map((call) => call.cmd)).toEqual(['offline_projects_file_path'])
  })

  it.each([
    [{ id: 't', name: 'Board', itemId: '260908120000' }, 'Board.json'],
    [{ id: 't', name: '', itemId: '260908120000' }, '260908120000.json'],
    [{ id: 't' }, 'corvane-task.json'],
  ])('offers task %j as %s', async (task, fileName) => {
    fake.dialogAnswers.push('/tmp/out.json')
    await expect(gateway.saveTaskFile(task)).resolves.toBe('/tmp/out.json')
    expect(fake.dialogs[0]?.options.defaultPath).toBe(fileName)
    expect(sent()).toEqual({ path: '/tmp/out.json', task })
  })

  it('saves nothing when the save dialog is cancelled', async () => {
    await expect(gateway.saveOfflineProjectFile({ id: 'p' })).resolves.toBeNull()
    expect(fake.dialogs[0]?.options.defaultPath).toBe('corvane-offline-project.json')
    expect(fake.calls).toEqual([])
    await expect(gateway.exportRegion(snapshot, 'bin', 'PELK6F346B-flash.bin')).resolves.toBeNull()
    expect(fake.dialogs[1]?.options).toEqual({ defaultPath: 'PELK6F346B-flash.bin', filters: [{ name: 'BIN', extensions: ['bin'] }] })
    expect(fake.calls).toEqual([])
  })

  it('exports a region to the chosen path', async () => {
    fake.dialogAnswers.push('/tmp/flash.json')
    await expect(gateway.exportRegion(snapshot, 'json', 'x.json')).resolves.toBe('/tmp/flash.json')
    expect(fake.calls[0]).toEqual({ cmd: 'export_memory_region', args: { path: '/tmp/flash.json', region: snapshot, format: 'json' } })
  })

  it('builds the unified image before any dialog and writes it to the chosen path', async () => {
    const chip = requireChip('pelk6f346b')
    const incomplete = { complete: false, regions: {} } as unknown as TargetReadResult
    await expect(gateway.exportUnifiedHex(incomplete, chip, 'PELK6F346B-readback.hex')).rejects.toThrow('TARGET_DATA_READ_INCOMPLETE')
    expect(fake.dialogs).toEqual([])
    const full = { complete: true, regions: {} } as unknown as TargetReadResult
    const data = (size: number) => Buffer.alloc(size, 0xff).toString('base64')
    for (const region of chip.memoryRegions) {
      full.regions[region.id] = { ...snapshot, id: region.id, size: region.size, data: data(region.size) }
    }
    await expect(gateway.exportUnifiedHex(full, chip, 'PELK6F346B-readback.hex')).resolves.toBeNull()
    fake.dialogAnswers.push('/tmp/r.hex')
    await expect(gateway.exportUnifiedHex(full, chip, 'PELK6F346B-readback.hex')).resolves.toBe('/tmp/r.hex')
    expect(fake.dialogs[1]?.options.filters).toEqual([{ name: 'Intel HEX', extensions: ['hex'] }])
    expect(fake.calls[0]?.cmd).toBe('save_intel_hex_file')
    expect(String(sent().contents)).toMatch(/:00000001FF\n$/)
  })

  it('picks programmer firmware through the native dialog only', async () => {
    fake.dialogAnswers.push('/fw/app.bin')
    fake.answers.set('inspect_programmer_firmware_file', { updateId: 'local:1' })
    await expect(gateway.selectProgrammerFirmware()).resolves.toEqual({ updateId: 'local:1' })
    expect(fake.dialogs[0]?.options).toEqual({
      multiple: false, directory: false, filters: [{ name: '烧录器固件', extensions: ['bin', 'hex'] }],
    })
    expect(sent()).toEqual({ path: '/fw/app.bin' })
    const file: PageFile = { name: 'a.bin', size: 1, lastModified: 0, arrayBuffer: async () => new ArrayBuffer(1) }
    await expect(gateway.inspectProgrammerFirmwareFile(file)).rejects.toThrow('桌面端请使用系统文件选择器导入烧录器固件')
  })
})
