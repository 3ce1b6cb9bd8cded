import { ref } from 'vue'
import type { TargetReadResult } from '@/backend/records'
import { translateLiteral } from '@/i18n'
import { requireChip } from '@/utils/chips'
import { DEFAULT_CHIP_ID, defaultProgramOptions } from '@/utils/taskModel'
import type { ProgramOptions } from '@/utils/taskTypes'
import type { AppContext, TargetMembers } from './context'

/**
 * The selected chip, the programming options and the target on the connected programmer.
 * Chip selection, identification with its force mode and the low-voltage check are added
 * to this module with the task page; the release of the target is here because connection
 * and disconnection use it.
 */
export function createTargetModule(ctx: AppContext): TargetMembers {
  const defaultChip = requireChip(DEFAULT_CHIP_ID)
  const selectedChipId = ref(defaultChip.id)
  const selectedProtocol = ref(defaultChip.defaultProtocol)
  const options = ref<ProgramOptions>(defaultProgramOptions(defaultChip))
  const targetHeld = ref(false)
  const targetReleasePending = ref(false)
  const targetSnapshot = ref<TargetReadResult | null>(null)
  const confirmedTargetKey = ref<string | null>(null)
  const identityOverrideKey = ref<string | null>(null)
  const identityMismatchPrompt = ref(false)
  const lowVoltagePrompt = ref<{ value: number; rememberMode: string | null } | null>(null)
  const targetVoltageReading = ref(false)
  const targetVoltageError = ref('')
  const connectionSlotLoad = ref<{ deviceId: string; pending: Promise<boolean> } | null>(null)
  let lowVoltageGeneration = 0
  let targetVoltageReadGeneration = 0
  let releaseInFlight: Promise<void> | undefined

  function invalidateLowVoltageCheck(): void {
    lowVoltageGeneration += 1
  }

  function dismissLowVoltagePrompt(): void {
    lowVoltagePrompt.value = null
  }

  function resetTargetVoltageRead(): void {
    targetVoltageReadGeneration += 1
    targetVoltageReading.value = false
  }

  async function release(deviceId: string): Promise<void> {
    const poweredBefore = options.value.power.source === 'programmer'
    targetReleasePending.value = true
    try {
      await ctx.backend().releaseTarget(deviceId)
      const device = ctx.connectedDevice.value
      if (device?.id === deviceId) {
        targetHeld.value = false
        options.value.power.source = 'external'
        const { targetVoltage: _voltage, targetVoltageReadAt: _readAt, ...rest } = device
        ctx.connectedDevice.value = rest
        if (targetSnapshot.value?.deviceId === deviceId) {
          const { targetVoltage: _snapshotVoltage, ...snapshot } = targetSnapshot.value
          targetSnapshot.value = snapshot
        }
        if (poweredBefore) invalidateLowVoltageCheck()
      }
      ctx.addLog(translateLiteral('目标复位和供电已释放'), 'success')
    } finally {
      releaseInFlight = undefined
      targetReleasePending.value = false
    }
  }

  function releaseTarget(): Promise<void> {
    const device = ctx.connectedDevice.value
    if (!device) return Promise.reject(new Error(translateLiteral('请先连接烧录器')))
    releaseInFlight ??= release(device.id)
    return releaseInFlight
  }

  /** Identification of the target; it arrives with the task page and answers false until then. */
  async function connectTarget(): Promise<boolean> {
    return false
  }

  return {
    selectedChipId, selectedProtocol, options, targetHeld, targetReleasePending, targetSnapshot, confirmedTargetKey,
    identityOverrideKey, identityMismatchPrompt, lowVoltagePrompt, targetVoltageReading, targetVoltageError,
    connectionSlotLoad, invalidateLowVoltageCheck, dismissLowVoltagePrompt, resetTargetVoltageRead, releaseTarget,
    connectTarget,
  }
}
