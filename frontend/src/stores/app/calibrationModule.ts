import { computed, ref, watch } from 'vue'
import type { ProgrammerDevice, VoltageCalibration, VoltageSample } from '@/backend/records'
import { translateLiteral } from '@/i18n'
import { describeError, errorText } from '@/utils/describeError'
import type { CalibrationMembers, TaskPageContext } from './taskPageContext'

/** A programmer in bootloader mode says so in its name or model; it cannot sample. */
export function inBootloaderMode(device: Pick<ProgrammerDevice, 'name' | 'programmerModel'> | null | undefined): boolean {
  if (!device) return false
  return `${device.name ?? ''} ${device.programmerModel ?? ''}`.toLowerCase().includes('bootloader')
}

/**
 * Sampling, storing and reading the calibration of the connected programmer's supply. The
 * stored calibration follows the connected programmer and the simulator setting; answers
 * for a programmer that is no longer connected are dropped (with the simulator on, any
 * programmer stands for the simulated one). A change of task, chip or debug feature while
 * a sampling run is in progress cancels it. Failures never throw: they set the error and
 * the log and answer false.
 */
export function createCalibrationModule(ctx: TaskPageContext): CalibrationMembers {
  const voltageCalibration = ref<VoltageCalibration | null>(null)
  const voltageCalibrationResult = ref<VoltageCalibration | null>(null)
  const voltageCalibrationSamples = ref<VoltageSample[]>([])
  const voltageCalibrationBusy = ref(false)
  const voltageCalibrationSaving = ref(false)
  const voltageCalibrationLoading = ref(false)
  const voltageCalibrationError = ref('')
  const calibrationRunning = computed(() => voltageCalibrationBusy.value || voltageCalibrationSaving.value)
  let loadGeneration = 0

  const programmer = () => ctx.connectedDevice.value
  const sameProgrammer = (deviceId: string) => ctx.settings.simulator || programmer()?.id === deviceId

  async function loadVoltageCalibration(): Promise<void> {
    loadGeneration += 1
    const generation = loadGeneration
    voltageCalibration.value = null
    voltageCalibrationResult.value = null
    voltageCalibrationSamples.value = []
    voltageCalibrationError.value = ''
    const device = programmer()
    if (!device) {
      voltageCalibrationLoading.value = false
      return
    }
    voltageCalibrationLoading.value = true
    const current = () => generation === loadGeneration && sameProgrammer(device.id)
    try {
      const stored = await ctx.backend().readVoltageCalibration(device.id)
      if (current()) voltageCalibration.value = stored ?? null
    } catch (error) {
      if (current()) voltageCalibrationError.value = describeError(error)
    } finally {
      if (generation === loadGeneration) voltageCalibrationLoading.value = false
    }
  }

  const mayStartSampling = (device: ProgrammerDevice | null): device is ProgrammerDevice =>
    ctx.settings.debugFeatureEnabled && device !== null && !inBootloaderMode(device) && !ctx.operationRunning.value
    && !ctx.targetVoltageReading.value && !voltageCalibrationLoading.value && !ctx.targetReleasePending.value

  /** After sampling the back end has switched the supply off: the target is unpowered and not held. */
  function markUnpowered(device: ProgrammerDevice): void {
    if (ctx.options.value.power) ctx.options.value.power.source = 'external'
    ctx.targetHeld.value = false
    const still = programmer()
    if (still?.id === device.id) {
      const { targetVoltage: _voltage, targetVoltageReadAt: _readAt, ...rest } = still
      ctx.connectedDevice.value = rest
    }
    const snapshot = ctx.targetSnapshot.value
    if (snapshot?.deviceId === device.id && snapshot.targetVoltage !== undefined) {
      const { targetVoltage: _snapshotVoltage, ...withoutVoltage } = snapshot
      ctx.targetSnapshot.value = withoutVoltage
    }
  }

  async function calibrateTargetVoltage(): Promise<boolean> {
    const device = programmer()
    if (!mayStartSampling(device)) return false
    voltageCalibrationBusy.value = true
    voltageCalibrationResult.value = null
    voltageCalibrationSamples.value = []
    voltageCalibrationError.value = ''
    ctx.addLog(translateLiteral('开始供电电压采样：原始设定 6.0 → 3.0 V，间隔 0.5 V，不使用电压补偿。'), 'info')
    try {
      const result = await ctx.backend().calibrateTargetVoltage(device.id, ctx.selectedProtocol.value, ({ sample }) => {
        if (!sameProgrammer(device.id) || !sample) return
        voltageCalibrationSamples.value = [...voltageCalibrationSamples.value, sample]
        ctx.addLog(translateLiteral('供电电压采样：设定 {0} V，反馈 {1} V',
          sample.setVoltage.toFixed(2), sample.actualVoltage.toFixed(3)), 'info')
      })
      if (!sameProgrammer(device.id)) return false
      voltageCalibrationResult.value = result
      ctx.addLog(translateLiteral('供电电压拟合完成：{0}拟合，最大误差 {1} V；等待应用。',
        translateLiteral(result.fit.degree === 1 ? '线性' : '二次'), result.fit.maxError.toFixed(3)), 'success')
      return true
    } catch (error) {
      if (!sameProgrammer(device.id)) return false
      voltageCalibrationError.value = errorText(error).replace(/^Error:\s*/, '')
      ctx.addLog(translateLiteral('供电电压采样未完成：{0}', voltageCalibrationError.value), 'warning')
      return false
    } finally {
      if (sameProgrammer(device.id)) markUnpowered(device)
      voltageCalibrationBusy.value = false
    }
  }

  async function applyVoltageCalibration(reset = false): Promise<boolean> {
    const device = programmer()
    const waiting = voltageCalibrationResult.value
    if (!ctx.settings.debugFeatureEnabled || !device || ctx.operationRunning.value || ctx.targetVoltageReading.value) return false
    if (!reset && !waiting) return false
    voltageCalibrationSaving.value = true
    voltageCalibrationError.value = ''
    try {
      const stored = await ctx.backend().saveVoltageCalibration(device.id, reset ? null : waiting)
      if (!sameProgrammer(device.id)) return false
      voltageCalibration.value = stored ?? null
      ctx.addLog(translateLiteral(reset
        ? '已恢复默认供电电压补偿（目标值 + 0.7 V）。'
        : '供电电压拟合已应用到当前烧录器的手动设置、在线操作和后续离线任务录制。'), 'success')
      return true
    } catch (error) {
      if (!sameProgrammer(device.id)) return false
      voltageCalibrationError.value = describeError(error)
      ctx.addLog(translateLiteral('保存电压拟合失败：{0}', voltageCalibrationError.value), 'error')
      return false
    } finally {
      voltageCalibrationSaving.value = false
    }
  }

  watch(() => `${programmer()?.id ?? ''}\u0000${ctx.settings.simulator}`, () => {
    void loadVoltageCalibration()
  })

  // The sampling run belongs to the task, chip and debug session it was started in.
  watch(() => [ctx.selectedTaskId.value, ctx.selectedChipId.value, ctx.settings.debugFeatureEnabled], () => {
    if (voltageCalibrationBusy.value) void ctx.cancelOperation()
  })

  return {
    voltageCalibration, voltageCalibrationResult, voltageCalibrationSamples, voltageCalibrationBusy,
    voltageCalibrationSaving, voltageCalibrationLoading, voltageCalibrationError, calibrationRunning,
    loadVoltageCalibration, calibrateTargetVoltage, applyVoltageCalibration,
  }
}
