import type {
  MemoryRegionSnapshot,
  OperationProgressEvent,
  ProgressCallback,
  ReadTargetRequest,
  TargetReadResult,
  WriteConfigRequest,
  WriteMemoryRequest,
} from '@/backend/records'
import { chipsForIdentity, requireChip, type ChipView } from '@/utils/chips'
import { base64ToBytes, bytesToBase64, crc32Hex } from '@/utils/codecs'
import { erasedFill, validDataLength } from '@/utils/erased'
import { PROGRAMMER_LOST_DURING_RUN } from '../backendInterface'
import type { SimulatorEnvironment } from './environment'
import { CANCELLED, simulatorText } from './messages'

/** The one cancel flag of the simulated device operations. */
export interface CancelFlag {
  cancelled: boolean
  /** Whether the programmer of the running operation has been unplugged (none: it stays). */
  unplugged?: () => boolean
}

/** Ends a run that was cancelled or whose programmer was unplugged, as the back end ends it. */
function stopIfInterrupted(flag: CancelFlag): void {
  if (flag.cancelled) throw new Error(CANCELLED)
  if (flag.unplugged?.()) throw new Error(PROGRAMMER_LOST_DURING_RUN)
}

interface Stage {
  stage: string
  from: number
  to: number
  message: string
}

export interface StagedOptions {
  eraseBeforeWrite?: boolean
  verifyAfterWrite?: boolean
}

function stagesOf(operation: string, options: StagedOptions): Stage[] {
  if (operation === 'erase-target') {
    return [
      { stage: 'prepare', from: 5, to: 20, message: '正在复核目标签名' },
      { stage: 'erase', from: 25, to: 95, message: '正在擦除目标器件' },
    ]
  }
  if (operation === 'verify-target') {
    return [
      { stage: 'prepare', from: 5, to: 15, message: '正在复核目标签名' },
      { stage: 'verify', from: 20, to: 95, message: '正在校验固件区域' },
    ]
  }
  const erase = options.eraseBeforeWrite === true
  const verify = options.verifyAfterWrite === true
  return [
    { stage: 'prepare', from: 2, to: 8, message: '正在复核目标签名' },
    ...(erase ? [{ stage: 'erase', from: 9, to: 22, message: '正在擦除目标存储区' }] : []),
    { stage: 'write', from: erase ? 23 : 9, to: verify ? 82 : 99, message: '正在写入固件区域' },
    ...(verify ? [{ stage: 'verify', from: 83, to: 99, message: '正在校验数据' }] : []),
  ]
}

/** Runs one erase, verify or program imitation: stages in steps of 3 %, 80 ms apart. */
export async function simulateAction(
  environment: SimulatorEnvironment,
  flag: CancelFlag,
  operation: string,
  regionIds: readonly string[],
  onProgress: ProgressCallback,
  options: StagedOptions = {},
): Promise<void> {
  flag.cancelled = false
  const started = environment.now()
  const region = regionIds[0]
  for (const { stage, from, to, message } of stagesOf(operation, options)) {
    for (let progress = from; progress <= to; progress += 3) {
      stopIfInterrupted(flag)
      const event: OperationProgressEvent = {
        operation, stage, progress, elapsedMs: environment.now() - started, message,
        cancellable: stage === 'prepare' || stage === 'verify',
      }
      if (region !== undefined) event.region = region
      onProgress(event)
      await environment.delay(80)
    }
  }
  onProgress({ operation, stage: 'done', progress: 100, elapsedMs: environment.now() - started, message: '操作完成', cancellable: false })
}

const register = (chip: ChipView, id: string) => chip.configuration.registers.find((candidate) => candidate.id === id)
const littleEndianBytes = (value: number, count: number) =>
  Uint8Array.from({ length: count }, (_, index) => Math.floor(value / 256 ** index) % 256)

/** A region snapshot of bytes, measured against the chip's catalog region of the same id. */
export function regionSnapshot(chip: ChipView, id: string, bytes: Uint8Array, kind?: string): MemoryRegionSnapshot {
  const region = chip.memoryRegions.find((candidate) => candidate.id === id)
  return {
    id,
    label: id.toUpperCase(),
    kind: kind ?? register(chip, id)?.kind ?? id,
    size: bytes.length,
    validLength: region ? validDataLength(bytes, region) : bytes.length,
    crc32: crc32Hex(bytes),
    data: bytesToBase64(bytes),
  }
}

/** The synthetic contents of one region: erased, flash with a counting pattern, signature and defaults. */
function syntheticContents(chip: ChipView, id: string): Uint8Array {
  const region = chip.memoryRegions.find((candidate) => candidate.id === id)
  const size = region?.size ?? 1
  const bytes = chip.platform === 'pic' && region ? erasedFill(region) : new Uint8Array(size).fill(0xff)
  if (id === 'flash') {
    for (let offset = 0; offset < Math.min(768, size); offset += 1) bytes[offset] = (12 + 17 * offset) % 256
  }
  if (id === 'signature' && Array.isArray(chip.identity.value)) bytes.set(chip.identity.value.slice(0, size))
  const configuration = register(chip, id)
  if (configuration) bytes.set(littleEndianBytes(configuration.defaultValue, configuration.sizeBytes).slice(0, size))
  return bytes
}

function identityOf(chip: ChipView): TargetReadResult['identity'] {
  const kind = chip.identity.kind
  const value = kind === 'chipId' ? null : (chip.identity.display ?? null)
  const candidates = value === null ? [] : chipsForIdentity(kind, value)
  return {
    kind,
    value,
    matches: value === null ? null : candidates.some((candidate) => candidate.id === chip.id),
    candidateDeviceIds: candidates.map((candidate) => candidate.id),
  }
}

/** A quick read (no flash) or a full read of the requested regions with synthetic contents. */
export async function simulateRead(
  environment: SimulatorEnvironment,
  flag: CancelFlag,
  request: ReadTargetRequest,
  onProgress: ProgressCallback,
): Promise<TargetReadResult> {
  flag.cancelled = false
  const chip = requireChip(request.chipId)
  const full = request.regions.includes('flash')
  const operation = full ? 'full-read' : 'quick-read'
  const started = environment.now()
  const regions: Record<string, MemoryRegionSnapshot> = {}
  const count = request.regions.length
  for (const [position, id] of request.regions.entries()) {
    if (chip.platform === 'pic' && id === 'chipid') continue
    onProgress({
      operation, stage: 'read', region: id, progress: Math.round((100 * position) / count),
      elapsedMs: environment.now() - started, message: simulatorText('正在读取 {0}', id), cancellable: true,
    })
    await environment.delay(full && id === 'flash' ? 400 : 80)
    stopIfInterrupted(flag)
    regions[id] = regionSnapshot(chip, id, syntheticContents(chip, id))
  }
  onProgress({ operation, stage: 'done', progress: 100, elapsedMs: environment.now() - started, message: '读取完成', cancellable: false })
  return {
    deviceId: request.deviceId,
    chipId: request.chipId,
    detectedName: chip.name,
    identity: identityOf(chip),
    targetVoltage: chip.electrical.defaultVoltage,
    readAt: environment.now(),
    complete: full,
    regions,
    warnings: [],
  }
}

/** Write-back of one region: baseline check, write, verify and done at fixed times. */
export async function simulateWriteMemory(
  environment: SimulatorEnvironment,
  request: WriteMemoryRequest,
  onProgress: ProgressCallback,
): Promise<MemoryRegionSnapshot> {
  const operation = 'write-memory'
  const region = request.region
  const steps = [
    { stage: 'verify-baseline', progress: 10, elapsedMs: 0, message: '正在校验读取基线', cancellable: true, wait: 120 },
    { stage: 'write', progress: 55, elapsedMs: 120, message: simulatorText('正在写入 {0}', region), cancellable: false, wait: 220 },
    { stage: 'verify', progress: 90, elapsedMs: 340, message: '正在校验写入内容', cancellable: false, wait: 100 },
    { stage: 'done', progress: 100, elapsedMs: 440, message: '写入与校验完成', cancellable: false, wait: 0 },
  ]
  for (const { wait, ...step } of steps) {
    onProgress({ operation, region, ...step })
    if (wait > 0) await environment.delay(wait)
  }
  const bytes = base64ToBytes(request.data)
  return { id: region, label: region.toUpperCase(), kind: region, size: bytes.length, validLength: bytes.length, crc32: crc32Hex(bytes), data: request.data }
}

/** Configuration write: one register after another, 100 ms each. */
export async function simulateWriteConfig(
  environment: SimulatorEnvironment,
  request: WriteConfigRequest,
  onProgress: ProgressCallback,
): Promise<MemoryRegionSnapshot[]> {
  const chip = requireChip(request.chipId)
  const operation = 'write-config'
  const count = request.values.length
  const snapshots: MemoryRegionSnapshot[] = []
  for (const [position, value] of request.values.entries()) {
    onProgress({
      operation, stage: 'write', region: value.id, progress: Math.round((90 * position) / count),
      elapsedMs: 100 * position, message: simulatorText('正在写入 {0}', value.id.toUpperCase()), cancellable: false,
    })
    await environment.delay(100)
    const definition = register(chip, value.id)
    const bytes = littleEndianBytes(value.newValue, definition?.sizeBytes ?? 1)
    snapshots.push(regionSnapshot(chip, value.id, bytes, definition?.kind ?? 'fuse'))
  }
  onProgress({ operation, stage: 'done', progress: 100, elapsedMs: 100 * count, message: '配置位写入完成', cancellable: false })
  return snapshots
}
