import { ref } from 'vue'
import type { HandlerConfig, OfflineDeviceInfo, OfflinePackage, OfflinePackageSummary, ProgrammerDevice } from '@/backend/records'
import { translateLiteral } from '@/i18n'
import { findChip } from '@/utils/chips'
import { describeError } from '@/utils/describeError'
import { activeOfflinePackage, packageChipId } from '@/utils/offlinePackages'
import { OFFLINE_TASK_CONFIGURATIONS_KEY, readStored } from '@/utils/settingsReaders'
import type { AppContext, OfflineMembers, OfflineSlot } from './context'
import { appPlatform } from './platform'

const emptySummary = (): OfflinePackageSummary => ({ used: 0, capacity: 0, activeIndex: null })

/** What the store remembers of a recording, since the programmer's package list carries none of it. */
interface RememberedConfiguration {
  programOptions?: unknown
  configValues?: unknown
  programConfigEnabled?: unknown
}

/** The key of a programmer's remembered recordings: vid:pid:serial, else its device id. */
export function programmerConfigKey(device: Pick<ProgrammerDevice, 'id' | 'vid' | 'pid' | 'serialNumber'>): string {
  const serial = device.serialNumber?.trim() ?? ''
  return serial !== '' ? `${device.vid}:${device.pid}:${serial}` : device.id
}

/** The keys tried in order, including the two brand forms of a long serial number. */
export function programmerConfigKeys(device: Pick<ProgrammerDevice, 'id' | 'vid' | 'pid' | 'serialNumber'>): string[] {
  const keys = [programmerConfigKey(device)]
  const match = /^(?:PELK|ZORVIK)-([0-9a-f]{24})$/i.exec(device.serialNumber?.trim() ?? '')
  if (match) {
    const digits = (match[1] ?? '').toUpperCase()
    keys.push(`${device.vid}:${device.pid}:PELK-${digits}`, `${device.vid}:${device.pid}:ZORVIK-${digits}`)
  }
  return keys
}

function rememberedConfigurations(): Record<string, RememberedConfiguration> {
  try {
    const parsed: unknown = JSON.parse(readStored(OFFLINE_TASK_CONFIGURATIONS_KEY, appPlatform.storage()) ?? '{}')
    return typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed) ? (parsed as Record<string, RememberedConfiguration>) : {}
  } catch {
    return {}
  }
}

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

/**
 * The package stored in the programmer. Recording, the update review, the device
 * information, the handler and the calibration are added to this module with their pages.
 */
export function createOfflineModule(ctx: AppContext): OfflineMembers {
  const slots = ref<OfflineSlot[]>([])
  const offlineSlotsLoaded = ref(false)
  const offlineStatus = ref<OfflinePackageSummary>(emptySummary())
  const offlineDeviceInfo = ref<OfflineDeviceInfo | null>(null)
  const handlerConfig = ref<HandlerConfig>({
    sotLevel: 0, eotLevel: 0, busyLevel: 0, passLevel: 1, ngLevel: 1, delayMsBinToEot: 100, delayMsMinTestTime: 100,
  })

  function withRemembered(item: OfflinePackage, deviceId: string): OfflinePackage {
    if (item.programOptions !== undefined && item.configValues !== undefined && item.programConfigEnabled !== undefined) return item
    const device = ctx.connectedDevice.value ?? { id: deviceId, vid: '', pid: '' }
    const remembered = rememberedConfigurations()
    const entry = programmerConfigKeys(device).map((key) => remembered[`${key}:${item.itemId}`]).find(Boolean)
    if (!entry) return item
    return {
      ...item,
      programOptions: item.programOptions ?? entry.programOptions,
      configValues: item.configValues ?? entry.configValues,
      programConfigEnabled: item.programConfigEnabled ?? entry.programConfigEnabled,
    }
  }

  const staleFor = (deviceId: string) => !ctx.settings.simulator && ctx.connectedDevice.value?.id !== deviceId

  async function loadSlots(deviceId: string = ctx.connectedDevice.value?.id ?? 'simulator'): Promise<boolean> {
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

  function resetOfflineState(): void {
    offlineStatus.value = emptySummary()
    slots.value = []
    offlineSlotsLoaded.value = false
  }

  return { slots, offlineSlotsLoaded, offlineStatus, offlineDeviceInfo, handlerConfig, loadSlots, resetOfflineState }
}
