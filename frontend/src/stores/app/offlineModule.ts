import { ref } from 'vue'
import { connectedThroughStockTool } from '@/backend/backendInterface'
import type {
  HandlerConfig,
  OfflineDeviceInfo,
  OfflinePackage,
  OfflinePackageSummary,
  OfflineTaskRequest,
} from '@/backend/records'
import { translateLiteral } from '@/i18n'
import { findChip } from '@/utils/chips'
import { describeError } from '@/utils/describeError'
import { jsonCopy } from '@/utils/jsonCopy'
import { activeOfflinePackage, packageChipId } from '@/utils/offlinePackages'
import { offlineRollingMetadata } from '@/utils/rolling'
import type { ProgramTask } from '@/utils/taskTypes'
import type { OfflineMembers, OfflineRollingUpdateChoice, OfflineSlot, OfflineSlotRequest } from './context'
import { rememberConfiguration, rememberedConfiguration, type RememberedConfiguration } from './offlineConfigurations'
import type { TaskPageContext } from './taskPageContext'

export { programmerConfigKey, programmerConfigKeys } from './offlineConfigurations'

const emptySummary = (): OfflinePackageSummary => ({ used: 0, capacity: 0, activeIndex: null })
const NO_PROGRAMMER = '请先连接烧录器'

/** One slot of the programmer's stored package. */
export function slotFromPackage(item: OfflinePackage): OfflineSlot {
  return {
    id: item.index,
    name: item.itemDesc || item.deviceName,
    occupied: true,
    chipId: packageChipId(item),
    itemId: item.itemId,
    itemDesc: item.itemDesc,
    packets: item.packets,
    size: item.size,
    flashAddress: item.flashAddress,
    checksum: item.crc32,
    crc32: item.crc32,
    active: item.active,
    arch: item.arch,
    deviceIndex: item.deviceIndex,
    deviceName: findChip(item.deviceName)?.name ?? item.deviceName,
    programOptions: item.programOptions,
    configValues: item.configValues,
    programConfigEnabled: item.programConfigEnabled,
  }
}

/** A package with the remembered configuration filling only the fields it lacks. */
export function withConfiguration(item: OfflinePackage, entry: RememberedConfiguration | undefined): OfflinePackage {
  if (!entry) return item
  return {
    ...item,
    programOptions: item.programOptions ?? entry.programOptions,
    configValues: item.configValues ?? entry.configValues,
    programConfigEnabled: item.programConfigEnabled ?? entry.programConfigEnabled,
  }
}

/**
 * The programmer's own storage and settings: the stored package, recording the edited task
 * into it, reading it back before an update, the offline device information and the Handler
 * signal configuration.
 */
export function createOfflineModule(ctx: TaskPageContext): OfflineMembers {
  const slots = ref<OfflineSlot[]>([])
  const offlineSlotsLoaded = ref(false)
  const offlineStatus = ref<OfflinePackageSummary>(emptySummary())
  const offlineDeviceInfo = ref<OfflineDeviceInfo | null>(null)
  const offlineDeviceInfoStale = ref(false)
  // Counts the changes of the programmer's offline package, so that a read that overlapped one stays stale.
  let packageChanges = 0
  const handlerConfig = ref<HandlerConfig>({
    sotLevel: 0, eotLevel: 0, busyLevel: 0, passLevel: 1, ngLevel: 1, delayMsBinToEot: 100, delayMsMinTestTime: 100,
  })
  const handlerBusy = ref(false)

  const deviceIdOrSimulator = () => ctx.connectedDevice.value?.id ?? 'simulator'
  const staleFor = (deviceId: string) => !ctx.settings.simulator && ctx.connectedDevice.value?.id !== deviceId

  function withRemembered(item: OfflinePackage, deviceId: string): OfflinePackage {
    if (item.programOptions !== undefined && item.configValues !== undefined && item.programConfigEnabled !== undefined) return item
    const device = ctx.connectedDevice.value ?? { id: deviceId, vid: '', pid: '' }
    return withConfiguration(item, rememberedConfiguration(device, item.itemId))
  }

  async function loadSlots(deviceId: string = deviceIdOrSimulator()): Promise<boolean> {
    // A stock tool cannot read the programmer's offline packages: it is not asked to.
    const connected = ctx.connectedDevice.value
    if (connected?.id === deviceId && connectedThroughStockTool(connected)) {
      resetOfflineState()
      offlineSlotsLoaded.value = true
      return false
    }
    try {
      const list = await ctx.backend().readOfflinePackages(deviceId)
      if (staleFor(deviceId)) return false
      offlineStatus.value = list.status
      const shown = activeOfflinePackage(list.packages.map((item) => withRemembered(item, deviceId)))
      slots.value = shown ? [slotFromPackage(shown)] : []
      offlineSlotsLoaded.value = true
      return true
    } catch (error) {
      // Without a programmer on the real back end there is nothing to read: quietly nothing.
      if (staleFor(deviceId)) return false
      if (ctx.connectedDevice.value) ctx.addLog(translateLiteral('读取离线包失败：{0}', describeError(error)), 'warning')
      resetOfflineState()
      offlineSlotsLoaded.value = true
      return false
    }
  }

  function packageChanged(): void {
    packageChanges += 1
    offlineDeviceInfoStale.value = offlineDeviceInfo.value !== null
  }

  function resetOfflineState(): void {
    offlineStatus.value = emptySummary()
    slots.value = []
    offlineSlotsLoaded.value = false
  }

  // Recording.

  /** The request of a recording, built from the editor's state; of the slot only its identity counts. */
  function recordingRequest(slot: OfflineSlotRequest, deviceId: string, configuration: RememberedConfiguration,
    confirmRollingAddressChange: boolean, rollingUpdate: OfflineRollingUpdateChoice | undefined): OfflineTaskRequest {
    const options = jsonCopy(ctx.options.value)
    const request: OfflineTaskRequest = {
      deviceId,
      chipId: slot.chipId!,
      protocol: slot.protocol || ctx.selectedProtocol.value,
      itemId: slot.itemId!,
      itemDesc: slot.itemDesc!,
      eraseBeforeWrite: options.eraseBeforeWrite,
      verifyAfterWrite: options.verifyAfterWrite,
      regions: jsonCopy(ctx.actionFirmwareRegions.value),
      programOptions: configuration.programOptions,
      configValues: configuration.configValues,
      programConfigEnabled: configuration.programConfigEnabled as boolean,
      ispClockKhz: options.ispClockKhz ?? options.clockKhz,
      icspClockKhz: options.icspClockKhz ?? options.clockKhz,
      targetVoltage: options.targetVoltage,
      power: options.power,
      confirmRollingAddressChange,
    }
    if (ctx.selectedChip.value.platform === 'pic') request.preserveEeprom = options.preserveEeprom
    if (rollingUpdate?.update) request.rollingUpdate = jsonCopy(rollingUpdate.update)
    // An update review decides the rolling code itself, also when it turns the profile's off.
    const rolling = rollingUpdate ? rollingUpdate.configuration : offlineRollingMetadata(ctx.rollingCodeProfile.value)
    if (rolling) request.offlineRollingCode = jsonCopy(rolling)
    return request
  }

  async function saveSlot(slot: OfflineSlotRequest, onProgress: (percent: number) => void = () => undefined,
    confirmRollingAddressChange = false, rollingUpdate?: OfflineRollingUpdateChoice): Promise<OfflineSlot> {
    await ctx.assertTaskEditable()
    if (!slot.chipId || !slot.itemId || !slot.itemDesc) throw new Error(translateLiteral('离线任务缺少器件或项目标识'))
    const device = ctx.connectedDevice.value
    const deviceId = device?.id ?? 'simulator'
    const configuration: RememberedConfiguration = {
      programOptions: jsonCopy(ctx.options.value),
      configValues: { ...ctx.programConfigValues.value },
      programConfigEnabled: ctx.programConfigEnabled.value,
    }
    const request = recordingRequest(slot, deviceId, configuration, confirmRollingAddressChange, rollingUpdate)
    let stored: OfflinePackage
    try {
      stored = await ctx.backend().writeOfflineTask(request, onProgress)
    } catch (error) {
      ctx.handleTaskAccessError(error)
      throw error
    }
    packageChanged()
    const merged: OfflinePackage = { ...stored, ...configuration }
    rememberConfiguration(device ?? { id: deviceId, vid: '', pid: '' }, merged.itemId, configuration)
    await loadSlots(deviceId)
    // The recording reserved its offline range in the online profile: the online count moved on,
    // and a program run with the old count would be refused. The tasks take the new count here.
    if (request.offlineRollingCode) await ctx.loadRollingCodeState()
    ctx.addLog(translateLiteral('离线任务已写入项目 {0}', merged.itemId), 'success')
    return slotFromPackage(merged)
  }

  function recordCurrentTaskToProgrammer(task: ProgramTask, onProgress?: (percent: number) => void,
    confirmRollingAddressChange = false, rollingUpdate?: OfflineRollingUpdateChoice): Promise<OfflineSlot> {
    const index = task.lastRecordedSummary?.index
    return saveSlot({
      id: typeof index === 'number' ? index : 0,
      name: task.name,
      chipId: task.chipId,
      protocol: task.protocol,
      itemId: task.itemId,
      itemDesc: task.name,
      firmwarePackage: task.firmwarePackage,
      programOptions: task.programOptions,
      configValues: task.configValues,
      programConfigEnabled: task.programConfigEnabled,
    }, onProgress, confirmRollingAddressChange, rollingUpdate)
  }

  async function reviewOfflineTaskUpdate(task: ProgramTask): Promise<OfflinePackage | null> {
    const deviceId = deviceIdOrSimulator()
    const stored = await ctx.backend().readOfflineTaskForUpdate(deviceId, task.itemId ?? '')
    if (staleFor(deviceId)) throw new Error(translateLiteral('连接设备已变化，请重新写入'))
    return stored ?? null
  }

  // Device information and Handler signals.

  async function readOfflineDeviceInfo(): Promise<OfflineDeviceInfo> {
    if (!ctx.connectedDevice.value && !ctx.settings.simulator) throw new Error(translateLiteral(NO_PROGRAMMER))
    const seen = packageChanges
    const info = await ctx.backend().readOfflineDeviceInfo(deviceIdOrSimulator())
    offlineDeviceInfo.value = info
    offlineDeviceInfoStale.value = seen !== packageChanges
    offlineStatus.value = info.status
    return info
  }

  async function activateOfflinePackage(index: number): Promise<void> {
    const deviceId = deviceIdOrSimulator()
    try {
      await ctx.backend().setActiveOfflinePackage(deviceId, index)
    } finally {
      // A failed activation may still have switched the package: the figures count as changed either way.
      packageChanged()
    }
    await loadSlots(deviceId)
  }

  async function withHandler<T>(action: (deviceId: string) => Promise<T>): Promise<T> {
    const device = ctx.connectedDevice.value
    if (!device) throw new Error(translateLiteral(NO_PROGRAMMER))
    handlerBusy.value = true
    try {
      return await action(device.id)
    } finally {
      handlerBusy.value = false
    }
  }

  const readHandler = () => withHandler(async (deviceId) => {
    const config = await ctx.backend().readHandlerConfig(deviceId)
    handlerConfig.value = { ...config }
    return config
  })

  const saveHandler = (config: HandlerConfig) => withHandler(async (deviceId) => {
    await ctx.backend().writeHandlerConfig(deviceId, { ...config })
    handlerConfig.value = { ...config }
  })

  return {
    slots, offlineSlotsLoaded, offlineStatus, offlineDeviceInfo, offlineDeviceInfoStale, handlerConfig, handlerBusy, loadSlots,
    resetOfflineState, saveSlot, recordCurrentTaskToProgrammer, reviewOfflineTaskUpdate, readOfflineDeviceInfo, activateOfflinePackage,
    readHandler, saveHandler,
  }
}
