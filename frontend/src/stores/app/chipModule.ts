import { computed, ref, watch } from 'vue'
import type { ProgrammerDevice, TargetReadResult } from '@/backend/records'
import { translateLiteral } from '@/i18n'
import { chipsForIdentity, requireChip, type ChipView } from '@/utils/chips'
import { describeError } from '@/utils/describeError'
import { normalizePowerOrder } from '@/utils/powerOrders'
import { failedProgress, idleProgress } from '@/utils/progressCard'
import { DEFAULT_CHIP_ID, defaultConfigValues, defaultProgramOptions, protocolLabel } from '@/utils/taskModel'
import type { ProgramOptions } from '@/utils/taskTypes'
import { voltageSetPoint } from '@/utils/voltageFit'
import type { TargetMembers } from './context'
import type { AutoPowerMode, ChipMembers, LowVoltagePrompt, TaskPageContext } from './taskPageContext'

/** Below this target supply the chip counts as unpowered. */
export const LOW_SUPPLY_VOLTS = 2

const EXTERNAL_SUPPLY_FAILURE = '烧录无法完成，请外部提供供电'
const NO_PROGRAMMER = '未连接烧录器，请先连接设备。'

/** The identity a read gave, with the chip's own kind where the read names none. */
export interface IdentityInput {
  chip: ChipView
  snapshot: TargetReadResult | null
  programmerSignature: string | undefined
}

function identityValue({ chip, snapshot, programmerSignature }: IdentityInput): string | null {
  const own = snapshot?.identity?.value
  if (typeof own === 'string' && own !== '') return own
  if (chip.identity.kind === 'signature' && programmerSignature) return programmerSignature
  return null
}

const identityKind = ({ chip, snapshot }: IdentityInput) => snapshot?.identity?.kind ?? chip.identity.kind

/** The catalog chips that fit the identity read last. */
export function identityCandidates(input: IdentityInput): ChipView[] {
  const value = snapshotValue(input.snapshot)
  const kind = input.snapshot?.identity?.kind
  if (!value || !kind || kind === 'none') return []
  return chipsForIdentity(kind, value)
}

const snapshotValue = (snapshot: TargetReadResult | null) =>
  typeof snapshot?.identity?.value === 'string' && snapshot.identity.value !== '' ? snapshot.identity.value : null

/** Whether the target read last is the selected chip. */
export function identityVerdict(input: IdentityInput): boolean {
  const identity = input.snapshot?.identity
  const kind = identityKind(input)
  if (identity && (identity.matches === true || identity.matches === false)) return identity.matches
  if (identity && identity.kind !== 'none') return false
  const value = identityValue(input)
  if (value !== null) {
    if (input.chip.identity.kind === 'none') return true
    return chipsForIdentity(kind, value).some((candidate) => candidate.id === input.chip.id)
  }
  return input.chip.identity.kind === 'none' || input.chip.identity.kind === 'signature'
}

/** The key of a chip-id mismatch that force mode can confirm; none for any other verdict. */
export function mismatchKey(chip: ChipView, snapshot: TargetReadResult | null): string | null {
  const identity = snapshot?.identity
  if (chip.identity.kind !== 'chipId' || identity?.kind !== 'chipId' || identity.matches !== false) return null
  return [snapshot?.deviceId ?? '', chip.id, identity.value ?? ''].join(':')
}

/** The wanted target supply: the power policy's, else the older option. */
export const wantedVoltage = (options: ProgramOptions) => options.power?.targetVoltage ?? options.targetVoltage

/**
 * The chip chosen for programming, the programming options, and the target chip on the
 * connected programmer: identification with its verdict and force mode, the supply check
 * before identification with the auto power modes, the target voltage and the release of
 * the target. Answers that arrive after the programmer, chip, protocol or a generation
 * changed are dropped.
 */
export function createChipModule(ctx: TaskPageContext): ChipMembers & TargetMembers {
  const defaultChip = requireChip(DEFAULT_CHIP_ID)
  const selectedChipId = ref(defaultChip.id)
  const selectedProtocol = ref(defaultChip.defaultProtocol)
  const options = ref<ProgramOptions>(defaultProgramOptions(defaultChip))
  const advancedOpen = ref(false)
  const targetConnecting = ref(false)
  const targetHeld = ref(false)
  const targetReleasePending = ref(false)
  const targetSnapshot = ref<TargetReadResult | null>(null)
  const confirmedTargetKey = ref<string | null>(null)
  const identityOverrideKey = ref<string | null>(null)
  const identityMismatchPrompt = ref(false)
  const lowVoltagePrompt = ref<LowVoltagePrompt | null>(null)
  const targetVoltageReading = ref(false)
  const targetVoltageSetting = ref(false)
  const targetVoltageError = ref('')
  const connectionSlotLoad = ref<{ deviceId: string; pending: Promise<boolean> } | null>(null)

  let supplyGeneration = 0
  let supplyPassed = -1
  let supplyCheck: { generation: number; pending: Promise<boolean> } | undefined
  let releaseInFlight: Promise<void> | undefined
  let voltageGeneration = 0
  let voltageRead: Promise<number | null> | undefined
  let promptAnswer: ((yes: boolean) => void) | undefined

  const selectedChip = computed(() => requireChip(selectedChipId.value))
  const programmer = () => ctx.connectedDevice.value
  const targetKey = computed(() => {
    const device = programmer()
    return device ? [device.id, selectedChipId.value, selectedProtocol.value].join('\u0000') : null
  })
  const targetConnected = computed(() => targetKey.value !== null && targetKey.value === confirmedTargetKey.value)
  const targetConnectionBusy = computed(() =>
    ctx.operationRunning.value || targetConnecting.value || targetReleasePending.value || targetVoltageReading.value)

  const identityInput = (): IdentityInput => ({
    chip: selectedChip.value,
    snapshot: targetSnapshot.value,
    programmerSignature: programmer()?.targetSignature,
  })
  const detectedDeviceCandidates = computed(() => identityCandidates(identityInput()))
  const detectedDeviceName = computed(() => detectedDeviceCandidates.value.map((chip) => chip.name).join(' / '))
  const identityMatches = computed(() => identityVerdict(identityInput()))
  const identityMismatchKey = computed(() => mismatchKey(selectedChip.value, targetSnapshot.value))
  const identityMismatch = computed(() => identityMismatchKey.value !== null)
  const identityOverrideActive = computed(() =>
    identityMismatchKey.value !== null && identityMismatchKey.value === identityOverrideKey.value)
  const identityReady = computed(() =>
    targetConnected.value && !targetReleasePending.value && (identityMatches.value || identityOverrideActive.value))

  // The low-voltage check.

  function answerPrompt(yes: boolean): void {
    const answer = promptAnswer
    promptAnswer = undefined
    lowVoltagePrompt.value = null
    answer?.(yes)
  }

  function invalidateLowVoltageCheck(): void {
    supplyGeneration += 1
    supplyPassed = -1
    if (lowVoltagePrompt.value) answerPrompt(false)
  }

  function askLowVoltage(value: number): Promise<boolean> {
    if (lowVoltagePrompt.value) return Promise.resolve(false)
    lowVoltagePrompt.value = { value, rememberMode: null }
    return new Promise((resolve) => {
      promptAnswer = resolve
    })
  }

  function closePrompt(yes: boolean, mode: AutoPowerMode | null | undefined): void {
    const prompt = lowVoltagePrompt.value
    if (!prompt) return
    const remembered = mode ?? prompt.rememberMode
    if (remembered) ctx.settings.autoPowerMode = remembered
    answerPrompt(yes)
  }

  function setLowVoltageRememberMode(mode: AutoPowerMode | null): void {
    if (lowVoltagePrompt.value) lowVoltagePrompt.value = { ...lowVoltagePrompt.value, rememberMode: mode }
  }

  const setPowerSource = (source: 'external' | 'programmer') => {
    if (options.value.power) options.value.power.source = source
  }

  function failForExternalSupply(): false {
    const text = translateLiteral(EXTERNAL_SUPPLY_FAILURE)
    ctx.operationError.value = text
    ctx.progress.value = failedProgress(text)
    ctx.progressVisible.value = true
    ctx.addLog(text, 'warning')
    return false
  }

  async function releaseQuietly(logText: string): Promise<void> {
    try {
      await releaseTarget()
    } catch (error) {
      ctx.addLog(translateLiteral(logText, describeError(error)), 'warning')
    }
  }

  async function checkSupply(generation: number): Promise<boolean> {
    const deviceId = programmer()?.id
    const chipId = selectedChipId.value
    const current = () => generation === supplyGeneration && programmer()?.id === deviceId && selectedChipId.value === chipId
    const refuse = (text: string) => {
      if (!current()) return false
      ctx.addLog(translateLiteral(text), 'warning')
      return failForExternalSupply()
    }

    const reading = await readTargetVoltage({ logSuccess: false })
    if (!current()) return false
    if (reading === null || reading >= LOW_SUPPLY_VOLTS) {
      supplyPassed = generation
      return true
    }
    ctx.addLog(translateLiteral('检测到目标 VDD 过低：{0} V', reading.toFixed(2)), 'warning')
    const mode = ctx.settings.autoPowerMode
    if (mode === 'off') return refuse('当前设置为不供电，已取消操作')
    if (mode !== 'always' && !(await askLowVoltage(reading))) return refuse('用户选择保持不供电状态')
    if (!current() || !options.value.power) return false

    setPowerSource('programmer')
    const powered = await setTargetVoltage(wantedVoltage(options.value))
    if (!powered || !current()) {
      setPowerSource('external')
      await releaseQuietly('自动供电失败后释放目标失败：{0}')
      return refuse('自动供电未成功，已保持不供电状态')
    }
    const again = await readTargetVoltage({ logSuccess: false })
    if (!current() || again === null || again < LOW_SUPPLY_VOLTS) {
      setPowerSource('external')
      await releaseQuietly('自动供电复测失败后释放目标失败：{0}')
      return refuse('自动供电复测电压仍低于 2.00 V，已保持不供电状态')
    }
    setPowerSource('programmer')
    ctx.addLog(translateLiteral('自动供电成功，目标 VDD：{0} V', again.toFixed(2)), 'success')
    supplyPassed = generation
    return true
  }

  async function ensureTargetSupply(): Promise<boolean> {
    if (releaseInFlight) {
      try {
        await releaseInFlight
      } catch (error) {
        ctx.addLog(translateLiteral('低压检测前释放目标失败：{0}', describeError(error)), 'error')
        return false
      }
    }
    if (ctx.settings.simulator || !programmer()) return true
    const generation = supplyGeneration
    if (supplyCheck?.generation === generation) return supplyCheck.pending
    if (supplyPassed === generation) return true
    const pending = checkSupply(generation).finally(() => {
      if (supplyCheck?.pending === pending) supplyCheck = undefined
    })
    supplyCheck = { generation, pending }
    return pending
  }

  // Target voltage.

  function resetTargetVoltageRead(): void {
    voltageGeneration += 1
    voltageRead = undefined
    targetVoltageReading.value = false
  }

  function withVoltage(device: ProgrammerDevice, volts: number): void {
    if (programmer()?.id !== device.id) return
    ctx.connectedDevice.value = { ...programmer()!, targetVoltage: volts, targetVoltageReadAt: Date.now(), targetVoltageWritable: true }
    if (targetSnapshot.value?.deviceId === device.id) targetSnapshot.value = { ...targetSnapshot.value, targetVoltage: volts }
  }

  async function readVoltageOnce(device: ProgrammerDevice, logSuccess: boolean): Promise<number | null> {
    const chipId = selectedChipId.value
    const protocol = selectedProtocol.value
    voltageGeneration += 1
    const generation = voltageGeneration
    targetVoltageReading.value = true
    targetVoltageError.value = ''
    const current = () => generation === voltageGeneration && programmer()?.id === device.id && selectedChipId.value === chipId
    try {
      const reading = await ctx.backend().readTargetVoltage(device.id, chipId, protocol)
      if (!current()) return typeof reading === 'number' && Number.isFinite(reading) ? reading : null
      if (typeof reading !== 'number' || !Number.isFinite(reading)) {
        targetVoltageError.value = translateLiteral('未读取到目标电压。')
        ctx.addLog(translateLiteral('目标电压读取失败：{0}', targetVoltageError.value), 'warning')
        return null
      }
      withVoltage(device, reading)
      if (logSuccess) ctx.addLog(translateLiteral('目标电压已读取：{0} V', reading.toFixed(2)), 'success')
      return reading
    } catch (error) {
      if (current()) {
        targetVoltageError.value = describeError(error)
        ctx.addLog(translateLiteral('目标电压读取失败：{0}', targetVoltageError.value), 'warning')
      }
      return null
    } finally {
      if (generation === voltageGeneration) targetVoltageReading.value = false
    }
  }

  function readTargetVoltage(readOptions: { logSuccess?: boolean } = {}): Promise<number | null> {
    if (voltageRead) return voltageRead
    const device = programmer()
    if (!device) {
      targetVoltageError.value = translateLiteral(NO_PROGRAMMER)
      ctx.addLog(translateLiteral('目标电压读取失败：{0}', targetVoltageError.value), 'warning')
      return Promise.resolve(null)
    }
    const pending = readVoltageOnce(device, readOptions.logSuccess !== false).finally(() => {
      if (voltageRead === pending) voltageRead = undefined
    })
    voltageRead = pending
    return pending
  }

  function refuseVoltage(text: string, ...values: unknown[]): false {
    targetVoltageError.value = translateLiteral(text, ...values)
    ctx.addLog(translateLiteral('目标电压设置失败：{0}', targetVoltageError.value), 'warning')
    return false
  }

  async function setTargetVoltage(volts: number): Promise<boolean> {
    if (ctx.operationRunning.value || targetVoltageReading.value) return false
    const device = programmer()
    const chip = selectedChip.value
    if (!device) return refuseVoltage(NO_PROGRAMMER)
    if (options.value.power?.source === 'external') return refuseVoltage('外部供电模式不能设置烧录器输出电压。')
    const low = Math.max(1.8, chip.electrical.vccMin)
    const high = Math.min(6, chip.electrical.vccMax)
    if (!Number.isFinite(volts) || volts < low || volts > high) return refuseVoltage('目标电压必须在 {0}-{1} V 范围内。', low, high)
    targetVoltageError.value = ''
    targetVoltageSetting.value = true
    const current = () => programmer()?.id === device.id && selectedChipId.value === chip.id
    try {
      const setPoint = voltageSetPoint(volts, ctx.voltageCalibration?.value?.fit)
      const answer = await ctx.backend().setTargetVoltage(device.id, chip.id, selectedProtocol.value, volts)
      if (!current()) return false
      if (typeof answer !== 'number' || !Number.isFinite(answer)) return refuseVoltage('烧录器未返回设置后的目标电压。')
      withVoltage(device, answer)
      ctx.addLog(translateLiteral('目标电压已设置：目标 {0} V，烧录器设定 {1} V，实际读回 {2} V',
        volts.toFixed(2), setPoint.toFixed(2), answer.toFixed(2)), 'success')
      return true
    } catch (error) {
      if (current()) {
        targetVoltageError.value = describeError(error)
        ctx.addLog(translateLiteral('目标电压设置失败：{0}', targetVoltageError.value), 'error')
      }
      return false
    } finally {
      targetVoltageSetting.value = false
    }
  }

  // Release, connection and disconnection of the target.

  async function release(device: ProgrammerDevice): Promise<void> {
    targetReleasePending.value = true
    const poweredBefore = options.value.power?.source === 'programmer'
    try {
      // A programmer whose supply cannot be set (a stock programming tool) holds nothing.
      const releasable = device.targetVoltageWritable !== false
      if (releasable) await ctx.backend().releaseTarget(device.id)
      const still = programmer()
      if (still?.id === device.id) {
        targetHeld.value = false
        setPowerSource('external')
        const { targetVoltage: _voltage, targetVoltageReadAt: _readAt, ...rest } = still
        ctx.connectedDevice.value = rest
        if (targetSnapshot.value?.deviceId === device.id) {
          const { targetVoltage: _snapshotVoltage, ...snapshot } = targetSnapshot.value
          targetSnapshot.value = snapshot
        }
        if (poweredBefore) invalidateLowVoltageCheck()
      }
      if (releasable) ctx.addLog(translateLiteral('目标复位和供电已释放'), 'success')
    } finally {
      releaseInFlight = undefined
      targetReleasePending.value = false
    }
  }

  function releaseTarget(): Promise<void> {
    const device = programmer()
    if (!device) return Promise.reject(new Error(translateLiteral('请先连接烧录器')))
    releaseInFlight ??= release(device)
    return releaseInFlight
  }

  async function identify(deviceId: string, key: string): Promise<boolean> {
    const slotLoad = connectionSlotLoad.value
    if (slotLoad?.deviceId === deviceId) await slotLoad.pending.catch(() => false)
    if (programmer()?.id !== deviceId || targetKey.value !== key) return false
    invalidateLowVoltageCheck()
    if (!(await ensureTargetSupply()) || targetKey.value !== key) return false
    const supplyChecked = ctx.settings.autoPowerMode !== 'off' && !ctx.settings.simulator
    const read = await ctx.readTarget(false, 'read', !supplyChecked)
    if (!read || targetKey.value !== key) return false
    if (!identityMatches.value) {
      ctx.addLog(translateLiteral('目标器件身份未匹配，操作仍保持禁用'), 'warning')
      return false
    }
    confirmedTargetKey.value = key
    ctx.addLog(translateLiteral('目标器件已连接并匹配：{0} · {1}', selectedChip.value.name, protocolLabel(selectedProtocol.value)), 'success')
    return true
  }

  async function connectTarget(): Promise<boolean> {
    if (targetConnected.value) return true
    const device = programmer()
    const key = targetKey.value
    if (!device || targetConnecting.value || ctx.operationRunning.value || !selectedChip.value.capabilities.identify || !key) {
      return false
    }
    targetConnecting.value = true
    try {
      return await identify(device.id, key)
    } finally {
      targetConnecting.value = false
    }
  }

  function forgetTarget(): void {
    confirmedTargetKey.value = null
    targetSnapshot.value = null
    identityOverrideKey.value = null
    identityMismatchPrompt.value = false
  }

  async function disconnectTarget(): Promise<boolean> {
    if (!targetConnected.value || targetConnectionBusy.value) return false
    const key = targetKey.value
    try {
      await releaseTarget()
    } catch (error) {
      if (targetKey.value === key) {
        const text = translateLiteral('断开目标器件失败：{0}', describeError(error))
        ctx.progress.value = failedProgress(text)
        ctx.progressVisible.value = true
        ctx.addLog(text, 'error')
      }
      return false
    }
    const device = programmer()
    if (targetKey.value !== key || !device) return false
    ctx.operationGeneration.value += 1
    invalidateLowVoltageCheck()
    forgetTarget()
    const { targetName: _name, targetSignature: _signature, vppVoltage: _vpp, vppVoltageReadAt: _vppAt, ...rest } = device
    ctx.connectedDevice.value = rest
    targetVoltageError.value = ''
    ctx.operationError.value = ''
    ctx.operationProgress.value = null
    removeVerifiedAt()
    ctx.progress.value = idleProgress()
    ctx.progressVisible.value = false
    ctx.addLog(translateLiteral('目标器件已断开，可重新连接识别'))
    return true
  }

  function removeVerifiedAt(): void {
    if (ctx.firmware.value.verifiedAt === undefined) return
    const { verifiedAt: _verified, ...rest } = ctx.firmware.value
    ctx.firmware.value = rest as typeof ctx.firmware.value
  }

  // Force mode for a chip-id mismatch.

  function requestIdentityMismatchConfirmation(): void {
    if (identityMismatch.value) identityMismatchPrompt.value = true
  }

  function dismissIdentityMismatchPrompt(): void {
    identityMismatchPrompt.value = false
    ctx.addLog(translateLiteral('Chip ID 不匹配，未确认继续操作'), 'warning')
  }

  function confirmIdentityMismatch(): boolean {
    const key = identityMismatchKey.value
    if (!key) return false
    identityOverrideKey.value = key
    const snapshot = targetSnapshot.value
    if (snapshot && snapshot.deviceId === programmer()?.id && snapshot.chipId === selectedChipId.value) {
      confirmedTargetKey.value = targetKey.value
    }
    identityMismatchPrompt.value = false
    ctx.addLog(translateLiteral('已确认 Chip ID 不匹配，后续目标操作将使用强制模式，请确认器件型号和接线正确'), 'warning')
    return true
  }

  // Chip selection.

  function selectChip(reference: string, revalidate = true): void {
    const chip = requireChip(reference)
    const changed = chip.id !== selectedChipId.value
    ctx.operationGeneration.value += 1
    if (ctx.operationRunning.value) void ctx.backend().cancelOperation().catch(() => false)
    if (changed) leaveChip()
    selectedChipId.value = chip.id
    selectedProtocol.value = chip.defaultProtocol
    options.value.rawConfig = chip.defaultRawConfig
    const wanted = wantedVoltage(options.value)
    if (wanted < chip.electrical.vccMin || wanted > chip.electrical.vccMax) {
      options.value.targetVoltage = chip.electrical.defaultVoltage
      if (options.value.power) options.value.power.targetVoltage = chip.electrical.defaultVoltage
    }
    ctx.programConfigValues.value = defaultConfigValues(chip)
    ctx.programConfigEnabled.value = chip.capabilities.writeConfig === true
    ctx.programConfigApplied.value = false
    forgetTarget()
    ctx.operationError.value = ''
    targetVoltageError.value = ''
    ctx.operationProgress.value = null
    removeVerifiedAt()
    ctx.rollingCodeConflict.value = null
    if (changed && revalidate) void ctx.revalidateFirmware(chip.id)
  }

  function leaveChip(): void {
    invalidateLowVoltageCheck()
    resetTargetVoltageRead()
    if (programmer() && (targetHeld.value || options.value.power?.source === 'programmer')) {
      releaseTarget().catch((error: unknown) => {
        ctx.addLog(translateLiteral('切换器件时释放目标失败：{0}', describeError(error)), 'error')
      })
    }
    setPowerSource('external')
    ctx.cancelFirmwareValidation()
    ctx.progress.value = idleProgress()
    ctx.progressVisible.value = false
    ctx.rollingCodeError.value = ''
  }

  // Watchers on the store's own values.

  watch(() => `${programmer()?.id ?? ''}\u0000${selectedChipId.value}\u0000${selectedProtocol.value}`, () => {
    confirmedTargetKey.value = null
    invalidateLowVoltageCheck()
  }, { flush: 'sync' })

  watch(() => `${selectedChipId.value}|${options.value.power?.source}|${options.value.power?.icspPowerOrder}`, () => {
    const power = options.value.power
    if (!power) return
    const normalized = normalizePowerOrder(selectedChip.value, power)
    if (normalized.icspPowerOrder !== power.icspPowerOrder) power.icspPowerOrder = normalized.icspPowerOrder
  }, { flush: 'sync', immediate: true })

  watch(() => options.value.power?.targetVoltage, (volts) => {
    if (typeof volts === 'number' && volts !== options.value.targetVoltage) options.value.targetVoltage = volts
  }, { flush: 'sync' })
  watch(() => options.value.targetVoltage, (volts) => {
    const power = options.value.power
    if (power && volts !== power.targetVoltage) power.targetVoltage = volts
  }, { flush: 'sync' })

  return {
    selectedChipId, selectedChip, selectedProtocol, options, advancedOpen, targetConnecting, targetKey, targetConnected,
    targetHeld, targetReleasePending, targetConnectionBusy, targetSnapshot, confirmedTargetKey, identityOverrideKey,
    identityMismatchPrompt, detectedDeviceCandidates, detectedDeviceName, identityMatches, identityMismatchKey,
    identityMismatch, identityOverrideActive, identityReady, lowVoltagePrompt, targetVoltageReading, targetVoltageSetting,
    targetVoltageError, connectionSlotLoad, selectChip, connectTarget, disconnectTarget, releaseTarget,
    requestIdentityMismatchConfirmation, dismissIdentityMismatchPrompt, confirmIdentityMismatch,
    dismissLowVoltagePrompt: (mode?: AutoPowerMode | null) => closePrompt(false, mode),
    confirmLowVoltage: (mode?: AutoPowerMode | null) => closePrompt(true, mode),
    setLowVoltageRememberMode, ensureTargetSupply, readTargetVoltage, setTargetVoltage, invalidateLowVoltageCheck,
    resetTargetVoltageRead,
  }
}
