import { ref, type Ref } from 'vue'
import type { RollingCodePending } from '@/backend/records'
import { translateLiteral } from '@/i18n'
import { findChip } from '@/utils/chips'
import { describeError } from '@/utils/describeError'
import { pendingReadBack, type PendingReadBack } from '@/utils/rolling'
import { autoConnectChoice } from './connectionModule'
import type { PendingReadBackMembers, PendingReadBackResult, TaskPageContext } from './taskPageContext'



const VERDICT_TEXT = {
  written: '芯片中已是该滚码，可计为使用',
  erased: '该位置仍为擦除值，滚码未写入',
  different: '该位置的数据与该滚码不同',
} as const

// Whole lines, so that a stored line reads in the language of the moment it is looked at.
const VERDICT_LOG = {
  written: '滚码位置读回 {0}：芯片中已是该滚码，可计为使用',
  erased: '滚码位置读回 {0}：该位置仍为擦除值，滚码未写入',
  different: '滚码位置读回 {0}：该位置的数据与该滚码不同',
} as const

/**
 * Reading the chip back where a pending rolling code was to be written, so that the user
 * can tell whether the interrupted run wrote it. Without a connected programmer one is
 * looked for and connected first, as at start-up.
 */
export function createPendingReadBackModule(ctx: TaskPageContext): PendingReadBackMembers {
  const result = ref<PendingReadBackResult | null>(null)
  const busy = ref(false)
  const error = ref('')

  async function programmerForReadBack() {
    // A connection being made (the automatic one after the programmer came back) is waited
    // for: a second one beside it, or a read while it runs, would be refused as a busy device.
    await ctx.waitForConnection()
    if (!ctx.connectedDevice.value) {
      await ctx.scanDevices()
      await ctx.waitForConnection()
      const choice = autoConnectChoice(ctx.devices.value, ctx.settings.defaultTransport)
      if (!ctx.connectedDevice.value && choice) await ctx.connect(choice)
    }
    return ctx.connectedDevice.value
  }

  async function readBack(pending: RollingCodePending): Promise<PendingReadBackResult> {
    const chip = findChip(pending.chipId)
    if (!chip) throw new Error(translateLiteral('未知器件：{0}', pending.chipId))
    const device = await programmerForReadBack()
    if (!device) throw new Error(translateLiteral('未连接烧录器，请先连接设备，再读取器件。'))
    const selected = ctx.selectedChipId.value === chip.id
    const answer = await ctx.backend().readTarget({
      ...ctx.targetRequestBase(device.id),
      chipId: chip.id,
      protocol: selected ? ctx.selectedProtocol.value : chip.defaultProtocol,
      allowIdentityMismatch: false,
      regions: [pending.memory],
    }, () => undefined)
    if (answer.identity?.matches === false) throw new Error(translateLiteral('目标器件与未决滚码的型号不一致'))
    const region = answer.regions[pending.memory]
    const found = region ? pendingReadBack(pending, chip, region) : null
    if (!found) throw new Error(translateLiteral('读回的数据未覆盖滚码位置'))
    return { ...found, deviceId: device.id, profileId: pending.profileId }
  }

  async function readPendingRollingCode(): Promise<boolean> {
    const pending = ctx.rollingCodeState.value.pending
    if (!pending || busy.value || ctx.operationRunning.value) return false
    busy.value = true
    error.value = ''
    result.value = null
    try {
      result.value = await readBack(pending)
      ctx.addLog(translateLiteral(VERDICT_LOG[result.value.verdict], result.value.hex), result.value.verdict === 'different' ? 'warning' : 'success')
      return true
    } catch (failure) {
      error.value = describeError(failure)
      ctx.addLog(translateLiteral('读回滚码位置失败：{0}', error.value), 'error')
      return false
    } finally {
      busy.value = false
    }
  }

  return { pendingReadBack: result, pendingReadBackBusy: busy, pendingReadBackError: error, readPendingRollingCode }
}

/** The sentence for a read-back's verdict. */
export const pendingVerdictText = (result: PendingReadBack): string => translateLiteral(VERDICT_TEXT[result.verdict])

export type { PendingReadBackMembers, PendingReadBackResult }
