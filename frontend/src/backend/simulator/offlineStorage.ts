import type {
  FirmwareRegion,
  HandlerConfig,
  OfflineDeviceInfo,
  OfflinePackage,
  OfflinePackageList,
  OfflinePackageSummary,
  OfflineRollingCodeMetadata,
  OfflineRollingStatus,
  OfflineTaskRequest,
  ProgrammerDevice,
} from '@/backend/records'
import { requireChip, type ChipView } from '@/utils/chips'
import { base64ToBytes, crc32Value } from '@/utils/codecs'
import { activeOfflinePackage, packageMatchesChip } from '@/utils/offlinePackages'
import { rollingPayloadLength, sameRollingConfiguration } from '@/utils/rolling'
import { initialHandlerConfig, initialOfflinePackage } from './fixtures'
import { simulatorError } from './messages'
import { jsonCopy } from '@/utils/jsonCopy'

/** A recorded offline rolling configuration with the chip and interface it was recorded for. */
interface RecordedRolling {
  chipId: string
  protocol: string
  metadata: OfflineRollingCodeMetadata
}

const HANDLER_LEVELS = ['sotLevel', 'eotLevel', 'busyLevel', 'passLevel', 'ngLevel'] as const
const HANDLER_DELAYS = ['delayMsBinToEot', 'delayMsMinTestTime'] as const
const PACKAGE_SLOTS = 32
const ADDRESS_CONFIRM = 'OFFLINE_ROLLING_ADDRESS_CONFIRM_REQUIRED: 离线滚码地址与烧录器中保存的地址不同，请确认修改；原号段和计数将保留。'

const utf8Length = (text: string) => new TextEncoder().encode(text).length
const integer = (text: string) => (/^\d+$/.test(text) ? BigInt(text) : 0n)

/** The simulated programmer's offline storage: one package, its rolling data and the handler. */
export class SimulatedOfflineStorage {
  private packages: OfflinePackage[] = [initialOfflinePackage()]
  private recorded = new Map<string, RecordedRolling>()
  private handler: HandlerConfig = initialHandlerConfig()

  private summary(): OfflinePackageSummary {
    return {
      used: this.packages.length > 0 ? 1 : 0,
      capacity: 1,
      activeIndex: this.packages.find((item) => item.active)?.index ?? null,
    }
  }

  private shown(): OfflinePackage | undefined {
    const item = activeOfflinePackage(this.packages)
    return item ? jsonCopy(item) : undefined
  }

  list(): OfflinePackageList {
    const item = this.shown()
    return { status: this.summary(), packages: item ? [item] : [] }
  }

  taskForUpdate(): OfflinePackage | null {
    return this.shown() ?? null
  }

  deviceInfo(device: ProgrammerDevice, readAt: number): OfflineDeviceInfo {
    return { device: { ...device, state: 'connected' }, status: this.summary(), activePackage: this.shown() ?? null, readAt }
  }

  setActive(index: number): void {
    if (!this.packages.some((item) => item.index === index)) throw simulatorError('离线包索引不存在')
    for (const item of this.packages) item.active = item.index === index
  }

  handlerConfig(): HandlerConfig {
    return { ...this.handler }
  }

  writeHandlerConfig(config: HandlerConfig): void {
    for (const field of HANDLER_LEVELS) {
      if (config[field] !== 0 && config[field] !== 1) throw simulatorError('{0} 必须为 0 或 1', field)
    }
    for (const field of HANDLER_DELAYS) {
      const value = config[field]
      if (!Number.isInteger(value) || value < 0 || value > 60000) throw simulatorError('{0} 必须为 0-60000 ms 的整数', field)
    }
    this.handler = { ...config }
  }

  /** Checks that come before the recording's progress: the item id and description. */
  checkRequest(request: OfflineTaskRequest): void {
    if (typeof request.itemId !== 'string' || !/^[0-9]{12}$/.test(request.itemId)) {
      throw simulatorError('离线任务 itemId 必须是 12 位 ASCII 数字')
    }
    if (utf8Length(request.itemDesc ?? '') > 64) throw simulatorError('离线任务描述不能超过 64 个 UTF-8 字节')
  }

  /** Records a task as the programmer's only package, after every rolling-code check. */
  record(request: OfflineTaskRequest): OfflinePackage {
    const chip = requireChip(request.chipId)
    const previous = activeOfflinePackage(this.packages)
    const sameChip = packageMatchesChip(previous, request.chipId, chip.name)
    const sameTask = sameChip && previous?.itemId === request.itemId
    const requested = request.offlineRollingCode?.enabled === true ? request.offlineRollingCode : undefined
    const recorded = previous ? this.recorded.get(previous.itemId) : undefined
    this.checkRolling(request, chip, previous, sameTask, requested, recorded)

    const item = this.newPackage(request, chip, previous, sameTask, requested)
    this.recorded.clear()
    if (requested) this.recorded.set(request.itemId, { chipId: chip.id, protocol: request.protocol, metadata: jsonCopy(requested) })
    this.packages = [item]
    return jsonCopy(item)
  }

  private checkRolling(
    request: OfflineTaskRequest,
    chip: ChipView,
    previous: OfflinePackage | undefined,
    sameTask: boolean,
    requested: OfflineRollingCodeMetadata | undefined,
    recorded: RecordedRolling | undefined,
  ): void {
    const update = request.rollingUpdate
    if (update) {
      const status = previous?.rollingStatus
      const changed = !previous
        || update.hadRolling !== (recorded !== undefined)
        || (update.expectedMetadataCrc ?? 0) !== (status?.metadataCrc ?? 0)
        || (update.expectedReservedCount ?? 0) !== (status?.reservedCount ?? 0)
        || (update.expectedSuccessCount ?? 0) !== (status?.successCount ?? 0)
      if (changed) throw simulatorError('设备中的滚码配置或计数已变化，请重新写入并查看最新差异后确认。')
      if (!sameTask && update.policy !== 'reset-count') throw simulatorError('任务 ID 或器件变化时应从零计数开始')
      if (update.policy === 'preserve' && requested && !sameRollingConfiguration(requested, recorded?.metadata)) {
        throw simulatorError('保留设备配置时不得改变滚码参数')
      }
      if (update.policy === 'keep-count' && requested && integer(requested.totalCount) < BigInt(status?.reservedCount ?? 0)) {
        throw simulatorError('新号段数量小于设备已预留数量')
      }
    }
    if (!sameTask || !recorded) return
    if (!requested) {
      if (!update) throw simulatorError('禁用已有滚码需要确认更新')
      return
    }
    const mismatch = '离线滚码编码或号段与已录制配置不一致，不能覆盖已有计数'
    if (recorded.chipId !== chip.id || recorded.protocol !== request.protocol) throw simulatorError(mismatch)
    const old = recorded.metadata
    // Counts that go on at a moved address need the user's word on the move, as the programmer asks for it.
    const moved = old.startAddress !== requested.startAddress && request.confirmRollingAddressChange !== true
    if (update) {
      if (update.policy === 'keep-count' && moved) throw simulatorError(ADDRESS_CONFIRM)
      return
    }
    const differs = old.memory !== requested.memory
      || (old.picFlashMode ?? 'retlw') !== (requested.picFlashMode ?? 'retlw')
      || old.startValue !== requested.startValue
      || old.increment !== requested.increment
      || old.totalCount !== requested.totalCount
      || JSON.stringify(old.encoding) !== JSON.stringify(requested.encoding)
      || (old.keepOnFailure ?? false) !== (requested.keepOnFailure ?? false)
    if (differs) throw simulatorError(mismatch)
    if (moved) throw simulatorError(ADDRESS_CONFIRM)
  }

  private newPackage(
    request: OfflineTaskRequest,
    chip: ChipView,
    previous: OfflinePackage | undefined,
    sameTask: boolean,
    requested: OfflineRollingCodeMetadata | undefined,
  ): OfflinePackage {
    const flash = request.regions.find((region: FirmwareRegion) => region.id === 'flash')
    const size = flash ? base64ToBytes(flash.data).length : 0
    const carry = sameTask && request.rollingUpdate?.policy !== 'reset-count'
    return {
      index: previous ? (previous.index + 1) % PACKAGE_SLOTS : 0,
      arch: chip.platform === 'pic' ? 1 : 0,
      deviceIndex: 0,
      deviceName: chip.name,
      packets: Math.max(1, Math.ceil(size / 256)),
      size,
      flashAddress: flash?.startAddress ?? 0,
      crc32: flash?.crc32 ?? '00000000',
      itemId: request.itemId,
      itemDesc: request.itemDesc,
      active: true,
      chipId: chip.id,
      programOptions: jsonCopy(request.programOptions),
      configValues: jsonCopy(request.configValues),
      programConfigEnabled: request.programConfigEnabled,
      rollingStatus: rollingStatusOf(chip, requested, carry ? previous?.rollingStatus : undefined),
    }
  }
}

function rollingStatusOf(
  chip: ChipView,
  configuration: OfflineRollingCodeMetadata | undefined,
  carried: OfflineRollingStatus | undefined,
): OfflineRollingStatus {
  if (!configuration) return { reservedCount: 0, successCount: 0, remainingCount: 0, configuration: null, metadataCrc: 0 }
  const reservedCount = carried?.reservedCount ?? 0
  const successCount = carried?.successCount ?? 0
  const remaining = integer(configuration.totalCount) - BigInt(reservedCount)
  const byteCount = rollingPayloadLength(configuration)
  const words = chip.platform === 'pic' && (configuration.memory === 'flash' || configuration.memory === 'userid')
  const status: OfflineRollingStatus = {
    reservedCount,
    successCount,
    remainingCount: Number(remaining > 0n ? remaining : 0n),
    memory: configuration.memory,
    startAddress: configuration.startAddress,
    byteCount,
    storageByteCount: words ? byteCount * 2 : byteCount,
    addressUnit: words ? 'word' : 'byte',
    increment: configuration.increment,
    configuration: jsonCopy(configuration),
    metadataCrc: crc32Value(new TextEncoder().encode(JSON.stringify(configuration))),
  }
  if (remaining > 0n) {
    status.currentValue = (integer(configuration.startValue) + BigInt(reservedCount) * integer(configuration.increment)).toString()
  }
  return status
}
