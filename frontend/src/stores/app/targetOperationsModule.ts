import { computed, ref, watch } from 'vue'
import type {
  ConfigValueRequest,
  FirmwareActionRequest,
  MemoryRegionSnapshot,
  OperationProgressEvent,
  ProgramTargetResult,
  RollingCodeAllocation,
  RollingCodeReference,
  TargetReadResult,
  TargetRequestBase,
  Transport,
} from '@/backend/records'
import type { ExportFormat } from '@/backend/backendInterface'
import { translateLiteral } from '@/i18n'
import { base64ToBytes, bytesToBase64 } from '@/utils/codecs'
import { describeError } from '@/utils/describeError'
import { isBlankRegion } from '@/utils/erased'
import { jsonCopy } from '@/utils/jsonCopy'
import { failedProgress, idleProgress } from '@/utils/progressCard'
import { randomId } from '@/utils/randomId'
import { normalizeProgramCounter } from '@/utils/taskModel'
import { afterRead, touchedByErase, touchedByProgram, touchedByWriteBack, withOutdated } from '@/utils/outdatedRegions'
import type { ProgramCounter, ProgressCardState } from '@/utils/taskTypes'
import type { OperationMembers } from './context'
import type { ActiveAction, TargetOperationMembers, TaskPageContext } from './taskPageContext'

const CARD_STAGES = new Set(['prepare', 'read', 'erase', 'write', 'verify', 'done'])
const QUICK_READ_KINDS = new Set(['signature', 'fuse', 'lock', 'chipid', 'config', 'userid'])
const AVR_FUSES = ['lfuse', 'hfuse', 'efuse'] as const
const NO_PROGRAMMER_ACTION = '未连接烧录器，请先连接设备，再执行读取、擦除、校验或烧录。'
const UNAVAILABLE = '当前操作不可用，请检查器件连接、型号匹配和固件配置。'

type TargetAction = 'erase' | 'verify' | 'program'

const ACTION_OPERATION: Record<TargetAction, string> = { erase: 'erase-target', verify: 'verify-target', program: 'program-target' }

/** The progress card after one progress message of the running operation. */
export function cardOf(event: OperationProgressEvent): ProgressCardState {
  return {
    status: event.stage === 'done' ? 'success' : 'running',
    stage: CARD_STAGES.has(event.stage) ? event.stage : 'prepare',
    progress: event.progress,
    elapsedMs: event.elapsedMs,
    address: event.region ? event.region.toUpperCase() : '—',
    message: event.message,
  }
}

/** The key of a chip-id mismatch in a read result, or none. */
function resultMismatchKey(result: TargetReadResult): string | null {
  if (result.identity?.kind !== 'chipId' || result.identity.matches !== false) return null
  return [result.deviceId, result.chipId, result.identity.value ?? ''].join(':')
}

const littleEndian = (bytes: Uint8Array) => {
  let value = 0
  for (let index = bytes.length - 1; index >= 0; index -= 1) value = value * 256 + (bytes[index] ?? 0)
  return value
}

function regionBytes(region: MemoryRegionSnapshot | undefined): Uint8Array | undefined {
  if (!region) return undefined
  try {
    return base64ToBytes(region.data)
  } catch {
    return undefined
  }
}

const hexAddress = (value: number) => value.toString(16).toUpperCase()

/**
 * The operations on the target chip: identification and reads, blank check, erase, verify,
 * program, write-backs and exports. Each decides whether it may run, follows the back end's
 * progress, drops what arrives for an older operation (`operationGeneration`), and records
 * its outcome in the progress card, the log and the history.
 */
export function createTargetOperationsModule(ctx: TaskPageContext): TargetOperationMembers & OperationMembers {
  const progress = ref<ProgressCardState>(idleProgress())
  const progressVisible = ref(false)
  const activeAction = ref<ActiveAction>('program')
  const progressNotificationId = ref(0)
  const operationProgress = ref<OperationProgressEvent | null>(null)
  const operationError = ref('')
  const operationGeneration = ref(0)
  const programCounter = ref<ProgramCounter>(normalizeProgramCounter(undefined))
  /** Regions of the read that an erase, a programming run or a write-back may have changed since. */
  const outdatedRegionIds = ref<string[]>([])
  watch(ctx.targetSnapshot, (snapshot) => {
    if (!snapshot) outdatedRegionIds.value = []
  })

  const operationRunning = computed(() => {
    if (ctx.calibrationRunning?.value || ctx.targetVoltageSetting.value) return true
    const event = operationProgress.value
    return event !== null && event.progress < 100 && event.stage !== 'failed'
  })
  const chip = () => ctx.selectedChip.value
  const programmer = () => ctx.connectedDevice.value
  const capable = (name: string) => chip().capabilities[name] === true
  const mismatchWithoutOverride = () => ctx.identityMismatch.value && !ctx.identityOverrideActive.value

  const canAct = computed(() => programmer() !== null && ctx.identityReady.value && !ctx.targetConnecting.value
    && progress.value.status !== 'running' && !operationRunning.value && !mismatchWithoutOverride())
  const firmwareUsable = () => ctx.actionFirmwareRegions.value.length > 0
    && !ctx.firmwareValidationPending.value && ctx.firmwareValidationError.value === ''
  const programCountLimitReached = computed(() => programCounter.value.enabled && programCounter.value.completed >= programCounter.value.limit)
  const programCountPercent = computed(() => (programCounter.value.enabled
    ? Math.min(100, (programCounter.value.completed / programCounter.value.limit) * 100)
    : 0))

  const canRead = computed(() => ctx.identityReady.value && programmer() !== null && capable('read')
    && !operationRunning.value && !ctx.targetConnecting.value && !mismatchWithoutOverride())
  const canBlankCheck = computed(() => canAct.value && capable('read'))
  const canErase = computed(() => canAct.value && capable('erase'))
  const canVerify = computed(() => canAct.value && capable('verify') && firmwareUsable())
  const canProgram = computed(() => canAct.value && capable('program') && firmwareUsable()
    && !ctx.rollingCodeState.value.pending && !ctx.rollingCodeExhausted.value && !programCountLimitReached.value)

  const readIds = () => Object.keys(ctx.targetSnapshot.value?.regions ?? {})

  function markOutdated(ids: readonly string[]): void {
    if (ids.length > 0) outdatedRegionIds.value = withOutdated(outdatedRegionIds.value, ids)
  }

  /** Marks what an action on the chip may change, before it runs: a failed run may have changed it too. */
  function markTouched(action: TargetAction): void {
    if (action === 'erase') markOutdated(touchedByErase(chip(), readIds()))
    if (action === 'program') {
      const written = ctx.actionFirmwareRegions.value.map((region) => region.id)
      markOutdated(touchedByProgram(chip(), readIds(), written, ctx.options.value.eraseBeforeWrite))
    }
  }

  function requestBase(deviceId: string): TargetRequestBase {
    const options = ctx.options.value
    const base: TargetRequestBase = {
      deviceId,
      chipId: ctx.selectedChipId.value,
      protocol: ctx.selectedProtocol.value,
      allowIdentityMismatch: ctx.identityOverrideActive.value,
      ispClockKhz: options.ispClockKhz ?? options.clockKhz,
      icspClockKhz: options.icspClockKhz ?? options.clockKhz,
      targetVoltage: options.power?.targetVoltage ?? options.targetVoltage,
    }
    if (options.power) base.power = jsonCopy(options.power)
    return base
  }

  const preserveEeprom = () => (chip().platform === 'pic' ? { preserveEeprom: ctx.options.value.preserveEeprom } : {})

  function refuse(text: string, level: 'warning' | 'error' = 'warning'): false {
    progress.value = failedProgress(text)
    progressVisible.value = true
    ctx.addLog(text, level)
    return false
  }

  function applyOperationProgress(generation: number, event: OperationProgressEvent): void {
    if (generation !== operationGeneration.value) return
    operationProgress.value = event
    progress.value = cardOf(event)
  }

  // When the running operation began: a failure's card shows the time the run took, not the
  // time of its last progress record.
  let operationStartedAt = Date.now()

  function startOperation(operation: string, action: ActiveAction, message: string): number {
    operationStartedAt = Date.now()
    operationGeneration.value += 1
    progress.value = { ...idleProgress(), status: 'running', message }
    operationProgress.value = { operation, stage: 'prepare', progress: 0, elapsedMs: 0, message, cancellable: true }
    progressVisible.value = true
    activeAction.value = action
    operationError.value = ''
    return operationGeneration.value
  }

  function addHistory(result: 'success' | 'failed' | 'cancelled', durationMs: number, log: string[], firmwareName: string,
    transport: Transport | string, rollingCode?: RollingCodeAllocation): void {
    ctx.history.value = [{
      id: randomId(),
      timestamp: Date.now(),
      mode: 'online',
      chipId: ctx.selectedChipId.value,
      firmwareName,
      result,
      durationMs,
      transport: transport as Transport,
      log,
      ...(rollingCode ? { rollingCode } : {}),
    }, ...ctx.history.value]
  }

  // Program counter.

  function applyProgramCounter(counter: unknown): void {
    programCounter.value = normalizeProgramCounter(counter)
  }

  async function countProgrammedChip(): Promise<void> {
    const task = ctx.selectedTask.value
    if (!task) return
    programCounter.value = normalizeProgramCounter({ ...programCounter.value, completed: programCounter.value.completed + 1 })
    const counter = { ...programCounter.value }
    const shown = counter.enabled ? `${counter.completed}/${counter.limit}` : String(counter.completed)
    try {
      await ctx.saveTasks(ctx.tasks.value.map((entry) =>
        (entry.id === task.id ? { ...entry, programCounter: counter, updatedAt: Date.now() } : entry)))
      if (programCountLimitReached.value) ctx.addLog(translateLiteral('烧录计数 {0}，已达到数量上限', shown), 'warning')
      else ctx.addLog(translateLiteral('烧录计数 {0}', shown), 'success')
    } catch (error) {
      ctx.addLog(translateLiteral('烧录已完成，但计数保存失败：{0}', describeError(error)), 'error')
    }
  }

  // Erase, verify and program.

  async function rollingReference(conflictToken: string | undefined): Promise<RollingCodeReference | false | undefined> {
    const profile = ctx.rollingCodeProfile.value
    if (!profile?.enabled) return undefined
    if (ctx.rollingCodeState.value.pending) return refuse(translateLiteral('存在结果未确认的滚码，请先处理后再烧录。'))
    let preview
    try {
      preview = await ctx.backend().previewRollingCode({
        profile: jsonCopy(profile), regions: jsonCopy(ctx.actionFirmwareRegions.value), count: 5,
      })
    } catch (error) {
      return refuse(describeError(error), 'error')
    }
    ctx.rollingCodePreview.value = preview
    if (preview.exhausted || preview.values.length === 0) return refuse(translateLiteral('滚码序列已耗尽，请创建新修订后再烧录。'))
    if (preview.conflicts.length > 0 && conflictToken !== preview.conflictToken) {
      ctx.rollingCodeConflict.value = preview
      return false
    }
    ctx.rollingCodeConflict.value = null
    const reference: RollingCodeReference = { profileId: preview.profileId, revision: preview.revision, profile: jsonCopy(profile) }
    if (preview.conflictToken !== undefined) reference.conflictToken = preview.conflictToken
    return reference
  }

  function allowed(action: TargetAction): boolean {
    if (!capable(action)) return false
    if (action === 'erase') return canErase.value
    if (action === 'verify') return canVerify.value
    return canAct.value && firmwareUsable()
  }

  async function runTargetAction(action: TargetAction, conflictToken?: string): Promise<boolean> {
    if (action === 'program' && !ctx.requestTaskEdit()) return false
    if (!programmer()) return refuse(translateLiteral(NO_PROGRAMMER_ACTION))
    if (ctx.targetHeld.value || ctx.targetReleasePending.value) {
      try {
        await ctx.releaseTarget()
      } catch (error) {
        return refuse(translateLiteral('释放目标失败：{0}', describeError(error)), 'error')
      }
    }
    if (action === 'program' && programCountLimitReached.value) {
      return refuse(translateLiteral('已达到烧录数量上限（{0}/{1}），请重置计数或调整目标数量',
        programCounter.value.completed, programCounter.value.limit))
    }
    if (!allowed(action)) return refuse(translateLiteral(UNAVAILABLE))
    let rollingCode: RollingCodeReference | undefined
    if (action === 'program') {
      const reference = await rollingReference(conflictToken)
      if (reference === false) return false
      rollingCode = reference
    }
    if (operationRunning.value) return false
    return runOnBackend(action, rollingCode)
  }

  async function callBackend(action: TargetAction, deviceId: string, onProgress: (event: OperationProgressEvent) => void,
    rollingCode: RollingCodeReference | undefined): Promise<ProgramTargetResult | unknown> {
    const backend = ctx.backend()
    const base = { ...requestBase(deviceId), ...preserveEeprom() }
    if (action === 'erase') return backend.eraseTarget(base, onProgress)
    const request: FirmwareActionRequest = {
      ...base,
      regions: jsonCopy(ctx.actionFirmwareRegions.value),
      eraseBeforeWrite: ctx.options.value.eraseBeforeWrite,
      verifyAfterWrite: ctx.options.value.verifyAfterWrite,
    }
    if (action === 'verify') return backend.verifyTarget(request, onProgress)
    if (rollingCode) request.rollingCode = rollingCode
    return backend.programTarget(request, onProgress)
  }

  /**
   * The runs on the back end whose end has not been written yet: each from its call until its
   * counter, task save and history entry are done, so that a window closed "when it ends" keeps
   * every count.
   */
  const unsettledRuns = new Set<Promise<boolean>>()

  function runOnBackend(action: TargetAction, rollingCode: RollingCodeReference | undefined): Promise<boolean> {
    const run = runAndRecord(action, rollingCode)
    unsettledRuns.add(run)
    const settled = () => { unsettledRuns.delete(run) }
    void run.then(settled, settled)
    return run
  }

  async function runEndSettled(): Promise<void> {
    while (unsettledRuns.size > 0) await Promise.allSettled([...unsettledRuns])
  }

  async function runAndRecord(action: TargetAction, rollingCode: RollingCodeReference | undefined): Promise<boolean> {
    const operation = ACTION_OPERATION[action]
    const device = programmer()!
    const preparing = translateLiteral('正在准备设备操作')
    const generation = startOperation(operation, action, preparing)
    const started = Date.now()
    const firmwareName = ctx.firmwareNames.value || '—'
    ctx.addLog(translateLiteral(action === 'erase' ? '开始擦除 {0}' : action === 'verify' ? '开始校验 {0}' : '开始烧录 {0}', chip().name))
    markTouched(action)
    let result: ProgramTargetResult | unknown
    try {
      result = await callBackend(action, device.id, (event) => applyOperationProgress(generation, event), rollingCode)
    } catch (error) {
      return failTargetAction(action, generation, started, error, firmwareName, rollingCode !== undefined)
    }
    if (generation !== operationGeneration.value) return false
    const text = translateLiteral(action === 'erase' ? '擦除完成' : action === 'verify' ? '校验通过'
      : ctx.options.value.verifyAfterWrite ? '烧录与校验完成' : '烧录完成')
    operationGeneration.value += 1
    operationProgress.value = { operation, stage: 'done', progress: 100, elapsedMs: Date.now() - started, message: text, cancellable: false }
    progress.value = { ...progress.value, status: 'success', stage: 'done', progress: 100, elapsedMs: Date.now() - started, message: text }
    ctx.addLog(text, 'success')
    ctx.targetHeld.value = action === 'program' && ctx.options.value.power?.resetAfterProgramming === 'hold'
    const log = [text]
    const allocation = action === 'program' ? (result as ProgramTargetResult | undefined)?.rollingCode : undefined
    if (allocation) {
      const values = [allocation.displayValue, allocation.memory.toUpperCase(), hexAddress(allocation.startAddress), allocation.storageHex]
      ctx.addLog(translateLiteral('滚码 {0} 已写入 {1} @ 0x{2}，编码 {3}', ...values), 'success')
      log.push(translateLiteral('滚码 {0} · {1} @ 0x{2} · {3}', ...values))
      // The reload saves the tasks with the profile's new count; the program count is saved
      // after it, from the tasks it saved, so that neither save overwrites the other.
      await ctx.loadRollingCodeState()
    }
    if (action === 'program') await countProgrammedChip()
    if (action === 'verify') ctx.firmware.value = { ...ctx.firmware.value, verifiedAt: Date.now() }
    addHistory('success', Date.now() - started, log, firmwareName, device.transport, allocation)
    return true
  }

  function failTargetAction(action: TargetAction, generation: number, started: number, error: unknown,
    firmwareName: string, withRollingCode: boolean): false {
    if (generation !== operationGeneration.value) return false
    ctx.handleTaskAccessError(error)
    const cancelled = describeError(error).includes('CANCELLED') || String(error).includes('CANCELLED')
    const text = cancelled ? translateLiteral('任务已由用户取消') : describeError(error)
    const elapsedMs = Date.now() - started
    progress.value = { ...progress.value, status: cancelled ? 'cancelled' : 'failed', message: text, elapsedMs }
    operationGeneration.value += 1
    operationProgress.value = {
      operation: ACTION_OPERATION[action], stage: 'failed', progress: progress.value.progress,
      elapsedMs, message: text, cancellable: false,
    }
    progressVisible.value = true
    operationError.value = text
    ctx.addLog(text, cancelled ? 'warning' : 'error')
    if (action === 'program' && ctx.options.value.power?.resetAfterProgramming === 'hold') {
      ctx.targetHeld.value = true
      ctx.releaseTarget().catch((releaseError: unknown) => {
        ctx.addLog(translateLiteral('烧录失败后释放目标失败：{0}', describeError(releaseError)), 'error')
      })
    } else {
      ctx.targetHeld.value = false
    }
    addHistory(cancelled ? 'cancelled' : 'failed', Date.now() - started, [progress.value.message], firmwareName,
      programmer()?.transport ?? 'serial')
    if (action === 'program' && withRollingCode) void ctx.loadRollingCodeState()
    return false
  }

  // Reads and the blank check.

  function readRegionIds(full: boolean): string[] {
    const regions = chip().memoryRegions
    return (full ? regions : regions.filter((region) => QUICK_READ_KINDS.has(region.kind))).map((region) => region.id)
  }

  function mergedResult(result: TargetReadResult, deviceId: string): TargetReadResult {
    const old = ctx.targetSnapshot.value
    const regions = old && old.deviceId === deviceId && old.chipId === result.chipId
      ? { ...old.regions, ...result.regions }
      : { ...result.regions }
    const hasEeprom = chip().memoryRegions.some((region) => region.kind === 'eeprom')
    const complete = regions.flash !== undefined && (!hasEeprom || regions.eeprom !== undefined)
    return { ...result, regions, complete }
  }

  function takeConfigValues(result: TargetReadResult): void {
    if (!ctx.programConfigApplied.value) {
      const registers = [...chip().fuseBytes, ...(chip().lockByte ? [chip().lockByte!] : [])]
      const values = { ...ctx.programConfigValues.value }
      for (const register of registers) {
        const bytes = regionBytes(result.regions[register.id])
        if (bytes && bytes.length > 0) values[register.id] = littleEndian(bytes)
      }
      ctx.programConfigValues.value = values
    }
    const fuses = AVR_FUSES.map((id) => regionBytes(result.regions[id])?.[0]).filter((byte): byte is number => byte !== undefined)
    if (fuses.length > 0) ctx.options.value.rawConfig = fuses.map((byte) => byte.toString(16).toUpperCase().padStart(2, '0')).join(' ')
  }

  function readOutcomeText(result: TargetReadResult, mode: 'read' | 'blank-check', full: boolean) {
    const kind = result.identity?.kind
    const noIdentity = mode === 'read' && kind !== 'none' && (result.identity?.matches ?? null) === null
    const mismatch = kind === 'chipId' && result.identity?.matches === false
    const text = mismatch ? '读取完成，但目标 Chip ID 与所选型号不匹配，请确认后继续操作'
      : noIdentity ? '读取完成，但未读取到目标身份，未确认器件型号'
        : mode === 'blank-check' ? '器件存储区读取完成'
          : full ? '器件数据读取完成' : '目标识别完成'
    return { text: translateLiteral(text), warning: mismatch || noIdentity, mismatch }
  }

  function refuseRead(text: string): false {
    progress.value = { ...failedProgress(text), status: 'warning' }
    progressVisible.value = true
    ctx.addLog(text, 'warning')
    return false
  }

  async function readTarget(full = true, mode: 'read' | 'blank-check' = 'read', readVoltage = true): Promise<boolean> {
    const device = programmer()
    if (!device) {
      progress.value = failedProgress(translateLiteral('未连接烧录器，请先连接设备，再读取器件。'))
      progressVisible.value = true
      ctx.addLog(progress.value.message, 'warning')
      return false
    }
    const guarded = full || mode === 'blank-check'
    if (guarded && mismatchWithoutOverride()) {
      ctx.identityMismatchPrompt.value = true
      return refuseRead(translateLiteral('目标 Chip ID 与所选型号不匹配，请确认后再继续读取或查空。'))
    }
    if (guarded && !ctx.targetConnected.value) return refuseRead(translateLiteral('请先点击“连接”识别并匹配目标器件。'))
    if (operationRunning.value) return false
    const chipId = ctx.selectedChipId.value
    const [operation, action, preparing] = mode === 'blank-check'
      ? ['blank-check-target', 'blank-check', '正在准备查空'] as const
      : full ? ['full-read', 'full-read', '正在准备完整读取'] as const : ['quick-read', 'quick-read', '正在准备快速识别'] as const
    const generation = startOperation(operation, action, translateLiteral(preparing))
    const stale = () => generation !== operationGeneration.value || programmer()?.id !== device.id || ctx.selectedChipId.value !== chipId
    try {
      const answer = await ctx.backend().readTarget({ ...requestBase(device.id), regions: readRegionIds(full) },
        (event) => applyOperationProgress(generation, event))
      if (stale()) return false
      const previous = ctx.targetSnapshot.value
      const carried = previous !== null && previous.deviceId === device.id && previous.chipId === answer.chipId
      let result = mergedResult(answer, device.id)
      if (mode === 'read' && !full) {
        const voltage = await quickReadVoltage(operation, readVoltage)
        if (stale()) return false
        if (voltage !== null && voltage !== undefined) result = { ...result, targetVoltage: voltage }
      }
      if (typeof result.targetVoltage === 'number') ctx.targetVoltageError.value = ''
      outdatedRegionIds.value = carried ? afterRead(outdatedRegionIds.value, Object.keys(answer.regions)) : []
      settleRead(result, generation, operation, mode, full)
      return true
    } catch (error) {
      return failRead(generation, error)
    }
  }

  async function quickReadVoltage(operation: string, readVoltage: boolean): Promise<number | null | undefined> {
    if (!readVoltage) return programmer()?.targetVoltage
    const message = translateLiteral('正在读取目标电压')
    const last = operationProgress.value
    operationProgress.value = { operation, stage: 'read', progress: 96, elapsedMs: last?.elapsedMs ?? 0, message, cancellable: false }
    progress.value = { ...progress.value, status: 'running', stage: 'read', progress: 96, message }
    return ctx.readTargetVoltage({ logSuccess: false })
  }

  function settleRead(result: TargetReadResult, generation: number, operation: string, mode: 'read' | 'blank-check', full: boolean): void {
    const key = resultMismatchKey(result)
    ctx.targetSnapshot.value = result
    if (key !== ctx.identityOverrideKey.value) {
      ctx.identityOverrideKey.value = null
      ctx.identityMismatchPrompt.value = key !== null
    } else {
      ctx.identityMismatchPrompt.value = false
    }
    takeConfigValues(result)
    const outcome = readOutcomeText(result, mode, full)
    if (generation === operationGeneration.value) operationGeneration.value += 1
    const elapsedMs = Math.max(operationProgress.value?.elapsedMs ?? 0, Date.now() - result.readAt)
    operationProgress.value = { operation, stage: 'done', progress: 100, elapsedMs, message: outcome.text, cancellable: false }
    progress.value = { ...progress.value, status: outcome.warning ? 'warning' : 'success', stage: 'done', progress: 100, elapsedMs, message: outcome.text }
    if (mode !== 'read') return
    const name = outcome.mismatch ? ctx.detectedDeviceName.value || '—' : result.detectedName
    const identity = result.identity?.value || translateLiteral('未读取到目标身份')
    const voltage = typeof result.targetVoltage === 'number' ? translateLiteral(' · 目标电压 {0} V', result.targetVoltage.toFixed(2)) : ''
    const vpp = typeof result.vppVoltage === 'number' ? ` · VPP ${result.vppVoltage.toFixed(2)} V` : ''
    ctx.addLog(translateLiteral('{0}完成：{1} · {2}{3}{4}', translateLiteral(full ? '完整读取' : '快速识别'), name, identity, voltage, vpp),
      outcome.warning ? 'warning' : 'success')
  }

  function failRead(generation: number, error: unknown): false {
    if (generation !== operationGeneration.value) return false
    operationGeneration.value += 1
    const cancelled = String(error).includes('CANCELLED') || describeError(error).includes('CANCELLED')
    const text = cancelled ? translateLiteral('读取已取消') : describeError(error)
    operationError.value = text
    const elapsedMs = Date.now() - operationStartedAt
    if (operationProgress.value) {
      operationProgress.value = { ...operationProgress.value, stage: 'failed', message: text, elapsedMs, cancellable: false }
    }
    progress.value = { ...progress.value, status: cancelled ? 'cancelled' : 'failed', message: text, elapsedMs }
    progressVisible.value = true
    ctx.addLog(text, cancelled ? 'warning' : 'error')
    return false
  }

  async function blankCheckTarget(): Promise<boolean> {
    if (!canBlankCheck.value) return false
    ctx.addLog(translateLiteral('开始查空 {0}', chip().name))
    const started = Date.now()
    if (!(await readTarget(true, 'blank-check'))) return false
    const snapshot = ctx.targetSnapshot.value
    if (!snapshot) return false
    const regions = chip().memoryRegions.filter((region) => region.kind === 'flash' || region.kind === 'eeprom')
    const verdicts = regions.map((region) => {
      const bytes = regionBytes(snapshot.regions[region.id])
      const blank = bytes !== undefined && isBlankRegion(bytes, region)
      return { blank, text: translateLiteral(blank ? '{0} 空' : '{0} 存在数据', region.id.toUpperCase()) }
    })
    const allBlank = verdicts.length > 0 && verdicts.every((verdict) => verdict.blank)
    const summary = verdicts.map((verdict) => verdict.text).join('; ')
    progress.value = {
      ...progress.value, status: allBlank ? 'success' : 'warning', stage: 'done', progress: 100,
      elapsedMs: Date.now() - started, message: allBlank ? translateLiteral('目标器件为空') : summary,
    }
    ctx.addLog(translateLiteral('查空完成：{0}', summary), allBlank ? 'success' : 'warning')
    return allBlank
  }

  // Cancel.

  async function cancelOperation(): Promise<void> {
    if (await ctx.backend().cancelOperation()) ctx.addLog(translateLiteral('正在取消设备操作'), 'warning')
  }

  // Write-backs.

  function failWriteBack(generation: number, error: unknown, logText: string): false {
    if (generation !== operationGeneration.value) return false
    const text = describeError(error)
    operationError.value = text
    progress.value = { ...progress.value, status: 'failed', stage: 'done', message: text }
    progressVisible.value = true
    if (operationProgress.value) operationProgress.value = { ...operationProgress.value, stage: 'failed', message: text, cancellable: false }
    ctx.addLog(translateLiteral(logText, text), 'error')
    return false
  }

  /** What a write-back started on; `stale` tells when its answer belongs to an older state. */
  function writeBackGuard(deviceId: string): { generation: number; stale: () => boolean } {
    const chipId = ctx.selectedChipId.value
    const generation = operationGeneration.value
    const stale = () =>
      generation !== operationGeneration.value || programmer()?.id !== deviceId || ctx.selectedChipId.value !== chipId
    return { generation, stale }
  }

  async function writeMemory(region: MemoryRegionSnapshot, bytes: Uint8Array): Promise<boolean> {
    const device = programmer()
    if (!device || !capable('program') || !ctx.identityReady.value) return false
    if (operationRunning.value) return false
    const { generation, stale } = writeBackGuard(device.id)
    operationError.value = ''
    markOutdated(touchedByWriteBack(chip(), readIds(), region.id))
    try {
      const written = await ctx.backend().writeMemoryRegion(
        { ...requestBase(device.id), region: region.id, baseCrc32: region.crc32, data: bytesToBase64(bytes) },
        (event) => {
          if (generation === operationGeneration.value) operationProgress.value = event
        },
      )
      if (stale()) return false
      const snapshot = ctx.targetSnapshot.value
      if (snapshot) ctx.targetSnapshot.value = { ...snapshot, regions: { ...snapshot.regions, [region.id]: written } }
      outdatedRegionIds.value = afterRead(outdatedRegionIds.value, [written.id])
      const label = region.label || region.id.toUpperCase()
      ctx.addLog(translateLiteral('{0} 写回与校验完成', label), 'success')
      addHistory('success', operationProgress.value?.elapsedMs ?? 0,
        [translateLiteral('校验读取基线'), translateLiteral('写回 {0} 字节', region.size), translateLiteral('读取校验通过')],
        translateLiteral('{0} 存储器编辑', label), device.transport)
      return true
    } catch (error) {
      return failWriteBack(generation, error, '写回失败：{0}')
    }
  }

  async function writeFuses(values: ConfigValueRequest[]): Promise<boolean> {
    const device = programmer()
    if (!device || !capable('writeConfig') || values.length === 0 || !ctx.identityReady.value) return false
    if (operationRunning.value) return false
    const { generation, stale } = writeBackGuard(device.id)
    operationError.value = ''
    markOutdated(values.map((value) => value.id))
    try {
      const written = await ctx.backend().writeConfig({ ...requestBase(device.id), values: jsonCopy(values) }, (event) => {
        if (generation === operationGeneration.value) operationProgress.value = event
      })
      if (stale()) return false
      const snapshot = ctx.targetSnapshot.value
      if (snapshot) {
        const regions = { ...snapshot.regions }
        for (const region of written) regions[region.id] = region
        ctx.targetSnapshot.value = { ...snapshot, regions }
      }
      outdatedRegionIds.value = afterRead(outdatedRegionIds.value, written.map((region) => region.id))
      ctx.addLog(translateLiteral('Fuse 写回与校验完成'), 'success')
      return true
    } catch (error) {
      return failWriteBack(generation, error, 'Fuse 写回失败：{0}')
    }
  }

  // Exports.

  async function exportRegion(region: MemoryRegionSnapshot, format: ExportFormat): Promise<void> {
    const path = await ctx.backend().exportRegion(jsonCopy(region), format, `${chip().name}-${region.id}.${format}`)
    if (path) ctx.addLog(translateLiteral('{0} 已导出到 {1}', region.label || region.id.toUpperCase(), path), 'success')
  }

  async function exportTargetDataAsUnifiedHex(): Promise<boolean> {
    const snapshot = ctx.targetSnapshot.value
    const device = programmer()
    if (!snapshot?.complete || !device || snapshot.deviceId !== device.id || snapshot.chipId !== ctx.selectedChipId.value) return false
    if (outdatedRegionIds.value.length > 0) return false
    try {
      const saved = await ctx.backend().exportUnifiedHex(jsonCopy(snapshot), chip(), `${chip().name}-readback.hex`)
      if (!saved) return false
      ctx.addLog(translateLiteral('器件数据已保存为统一 HEX：{0}', saved), 'success')
      return true
    } catch (error) {
      ctx.addLog(translateLiteral('器件数据保存失败：{0}', describeError(error)), 'error')
      return false
    }
  }

  function showOfflineNotification(message: string, status: string, elapsedMs = 0): void {
    activeAction.value = 'offline-write'
    progress.value = {
      status,
      stage: status === 'running' ? 'write' : 'done',
      progress: status === 'success' ? 100 : 0,
      elapsedMs,
      address: '—',
      message,
    }
    progressNotificationId.value += 1
    progressVisible.value = true
  }

  return {
    progress, progressVisible, activeAction, progressNotificationId, outdatedRegionIds, operationProgress, operationError, operationGeneration,
    operationRunning, canRead, canBlankCheck, canErase, canVerify, canProgram, programCounter, programCountLimitReached,
    programCountPercent,
    runProgram: (conflictToken?: string) => runTargetAction('program', conflictToken),
    runEndSettled,
    eraseTarget: () => runTargetAction('erase'),
    verifyTarget: () => runTargetAction('verify'),
    readTarget, blankCheckTarget, cancelOperation,
    cancelProgram: () => {
      void cancelOperation()
    },
    writeMemory, writeFuses, exportRegion, exportTargetDataAsUnifiedHex, applyProgramCounter, showOfflineNotification,
    targetRequestBase: requestBase,
  }
}
