import type {
  FirmwareActionRequest,
  OfflineRollingCodeMetadata,
  RollingCodeAllocation,
  RollingCodePreview,
  RollingCodePreviewRequest,
  RollingCodeProfile,
  RollingCodeState,
} from '@/backend/records'
import { findChip, requireChip, type ChipView } from '@/utils/chips'
import {
  buildRollingPreview,
  normalizeRollingProfile,
  offlineRange,
  rollingSettingsDiffer,
  takeRollingAllocation,
  usedCountAfterReservation,
  usedCountPastKeptReservation,
} from '@/utils/rolling'
import type { SimulatorStorage } from './simulatorStorage'
import { CANCELLED, ROLLING_REFRESH_REQUIRED, simulatorError } from './messages'
import { jsonCopy } from '@/utils/jsonCopy'

const sameChip = (a: string, b: string) => {
  const left = findChip(a)?.id ?? a
  const right = findChip(b)?.id ?? b
  return left === right
}

function usedCountOf(profile: RollingCodeProfile): bigint {
  return /^\d+$/.test(profile.usedCount) ? BigInt(profile.usedCount) : 0n
}

/** The value a programming run writes and the profile it was taken from. */
export interface RollingReservation {
  allocation: RollingCodeAllocation
  profile: RollingCodeProfile
}

/** The simulator's rolling-code store: profiles, the pending value and its settlement. */
export class SimulatedRollingCodes {
  constructor(private readonly storage: SimulatorStorage, private readonly now: () => number) {}

  state(): RollingCodeState {
    return this.storage.rollingCodeState()
  }

  preview(request: RollingCodePreviewRequest): Promise<RollingCodePreview> {
    return buildRollingPreview(request, requireChip(request.profile.chipId))
  }

  /**
   * Reserves the value a programming run will write, stored as pending before anything is
   * written; answers the allocation, or none for a run without a rolling code.
   */
  async reserve(request: FirmwareActionRequest, chip: ChipView, isCancelled: () => boolean): Promise<RollingReservation | undefined> {
    const reference = request.rollingCode
    if (!reference) return undefined
    const state = this.state()
    const stored = state.profiles[reference.profileId]
    const profile = reference.profile ? jsonCopy(reference.profile) : stored
    if (!profile || !profile.enabled || !sameChip(profile.chipId, chip.id) || profile.id !== reference.profileId
      || profile.revision !== reference.revision) {
      throw simulatorError(ROLLING_REFRESH_REQUIRED)
    }
    // A copy older than the store would hand out values already issued or kept for an offline task.
    if (stored && stored.revision === profile.revision && usedCountOf(profile) < usedCountOf(stored)) {
      throw simulatorError(ROLLING_REFRESH_REQUIRED)
    }
    if (stored?.offlineReserved) profile.offlineReserved = stored.offlineReserved
    if (state.pending) throw simulatorError('存在结果未确认的滚码，请先处理后再烧录')
    const preview = await buildRollingPreview({ profile, regions: request.regions, count: 1 }, chip)
    if (isCancelled()) throw simulatorError(CANCELLED)
    if (preview.exhausted) throw simulatorError('滚码序列已耗尽')
    if (preview.conflictToken !== reference.conflictToken) throw simulatorError('滚码地址将覆盖固件数据，需要确认后继续')
    const allocation = takeRollingAllocation(preview)
    if (!allocation) throw simulatorError('无法分配下一个滚码值')
    state.profiles[profile.id] = profile
    state.pending = { ...allocation, chipId: chip.id, startedAt: this.now() }
    this.storage.saveRollingCodeState(state)
    return { allocation, profile }
  }

  /** Ends the pending value of a run: counted as used or released for the next run. */
  settle(profileId: string, counted: boolean): void {
    const state = this.state()
    const profile = state.profiles[profileId]
    if (counted && profile) {
      profile.usedCount = (usedCountOf(profile) + 1n).toString()
      profile.updatedAt = this.now()
    }
    delete state.pending
    this.storage.saveRollingCodeState(state)
  }

  async saveProfile(profile: RollingCodeProfile, resetCounter: boolean): Promise<RollingCodeProfile> {
    const state = this.state()
    const stored = state.profiles[profile.id]
    if (state.pending?.profileId === profile.id) throw simulatorError('当前滚码存在未决烧录结果，不能修改配置')
    const storedForChip = stored !== undefined && sameChip(stored.chipId, profile.chipId)
    if (stored && storedForChip) {
      if (stored.revision !== profile.revision) throw simulatorError(ROLLING_REFRESH_REQUIRED)
      if (usedCountOf(stored) > 0n && rollingSettingsDiffer(stored, profile) && !resetCounter) {
        throw simulatorError('ROLLING_CODE_RESET_REQUIRED')
      }
    }
    const usedCount = resetCounter ? '0' : stored && storedForChip ? stored.usedCount : profile.usedCount
    const revision = stored ? Math.max(stored.revision, profile.revision) + 1 : profile.revision + 1
    const saved: RollingCodeProfile = { ...normalizeRollingProfile(profile), usedCount, revision, updatedAt: this.now() }
    // The reserved offline range is the store's own record, whatever the page sent; a reset count
    // starts the sequence again and leaves no reservation behind.
    delete saved.offlineReserved
    if (stored?.offlineReserved && !resetCounter) saved.offlineReserved = stored.offlineReserved
    // A larger planned count must not reach back into the values kept for the offline task.
    const past = saved.offlineReserved ? usedCountPastKeptReservation(saved) : undefined
    if (past !== undefined && past > usedCountOf(saved)) saved.usedCount = past.toString()
    await buildRollingPreview({ profile: saved, regions: [], count: 1 }, requireChip(saved.chipId))
    state.profiles[saved.id] = saved
    this.storage.saveRollingCodeState(state)
    return jsonCopy(saved)
  }

  /**
   * Keeps a successfully recorded offline range out of the online profile it was taken from:
   * when the range lies on values the profile has issued or will issue, its count moves past
   * the range and the profile notes the reservation. Nothing happens without such a profile.
   */
  reserveOfflineRange(configuration: OfflineRollingCodeMetadata | undefined, itemId: string): void {
    const profileId = configuration?.onlineProfileId
    if (!configuration || typeof profileId !== 'string') return
    const state = this.state()
    const profile = state.profiles[profileId]
    const range = offlineRange(configuration)
    if (!profile || !range) return
    const used = usedCountAfterReservation(profile, configuration)
    if (used === undefined || used === usedCountOf(profile)) return
    const now = this.now()
    profile.usedCount = used.toString()
    profile.updatedAt = now
    profile.offlineReserved = { itemId, firstValue: range.first.toString(), lastValue: range.last.toString(), reservedAt: now }
    this.storage.saveRollingCodeState(state)
  }

  resolvePending(profileId: string, resolution: string): RollingCodeState {
    const state = this.state()
    const pending = state.pending
    if (!pending || pending.profileId !== profileId) throw simulatorError('没有匹配的未决滚码')
    const profile = state.profiles[profileId]
    if (!profile || profile.revision !== pending.revision) throw simulatorError('未决滚码对应的配置不存在或已变化')
    if (resolution === 'used') profile.usedCount = (usedCountOf(profile) + 1n).toString()
    delete state.pending
    this.storage.saveRollingCodeState(state)
    return jsonCopy(state)
  }
}
