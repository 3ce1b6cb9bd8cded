import type { OfflinePackage, OfflineRollingCodeMetadata, OfflineRollingUpdate } from '@/backend/records'
import {
  MAX_ROLLING_VALUE, onlineNextAfterReservation, renderRollingValue, rollingCountPolicy, rollingNextValueText, rollingRangeText,
  type OnlineSequence,
} from './rolling'
import type { ProgramTask } from './taskTypes'

/**
 * The review of a recording before it replaces the programmer's current offline task: what
 * the programmer holds, what will be written, and whether its rolling-code counts go on.
 */

export const ADDRESS_CONFIRM_CODE = 'OFFLINE_ROLLING_ADDRESS_CONFIRM_REQUIRED'

export interface UpdateReview {
  fingerprint: string
  deviceId: string
  previous: OfflinePackage | null
  sameTask: boolean
  requested: OfflineRollingCodeMetadata | undefined
  resetCount: boolean
  /** The item id the recording writes. */
  itemId?: string
  /** The online profile the task's rolling code comes from, as the store holds it; none when it has none. */
  online?: OnlineSequence
  /** Where the offline range starts when it would repeat values issued online; after them unless chosen otherwise. */
  offlineStart?: OfflineStartChoice
  /** The user's explicit word that online and offline may issue the same values (needed to keep an overlapping start). */
  overlapAcknowledged?: boolean
}

export type OfflineStartChoice = 'after-issued' | 'configured'

/** Values issued online that the offline range, as configured, would issue again. */
export interface OnlineOverlap {
  firstIssued: string
  lastIssued: string
  /** The first value after the ones issued online; none when the range would no longer fit its encoding. */
  afterIssued: string | undefined
}

/** What the page will write, as its header shows it. */
export interface LocalTaskView {
  name: string
  itemId: string
  chipName: string
  chipPlatform: string
}

export interface ReviewRow {
  labelKey: string
  device: string
  local: string
  differs: boolean
}

type Translate = (key: string) => string
type Policy = 'keep-count' | 'reset-count'

/** Two snapshots with the same fingerprint need no new review. */
export function taskFingerprint(task: ProgramTask): string {
  return JSON.stringify([task.id, task.itemId, task.name, task.chipId, task.protocol, task.firmwarePackage, task.programOptions,
    task.configValues, task.programConfigEnabled, task.rollingCodeProfile])
}

const storedConfiguration = (review: UpdateReview) => review.previous?.rollingStatus?.configuration ?? undefined
const storedReserved = (review: UpdateReview) => review.previous?.rollingStatus?.reservedCount ?? 0
const storedSuccess = (review: UpdateReview) => review.previous?.rollingStatus?.successCount ?? 0
const decimal = (text: unknown) => (typeof text === 'string' && /^\d+$/.test(text) ? BigInt(text) : undefined)

/** The reserved count the programmer goes on from when the given configuration is written. */
function reservedAfter(review: UpdateReview, configuration: OfflineRollingCodeMetadata | undefined): bigint {
  if (!configuration || review.resetCount) return 0n
  const policy = rollingCountPolicy(review.sameTask, configuration, review.previous?.rollingStatus)
  return policy === 'keep-count' ? BigInt(storedReserved(review)) : 0n
}

function fitsEncoding(configuration: OfflineRollingCodeMetadata, last: bigint): boolean {
  if (last > MAX_ROLLING_VALUE) return false
  try {
    renderRollingValue(configuration, last)
    return true
  } catch {
    return false
  }
}

/**
 * How many values the online profile issued itself: its used count, less the range an earlier
 * recording of this item reserved there (those values are the item's offline range, and a new
 * recording of the item goes on with them).
 */
function issuedOnline(review: UpdateReview): bigint | undefined {
  const online = review.online
  const used = decimal(online?.usedCount)
  const reserved = online?.offlineReserved
  if (used === undefined || !reserved || reserved.itemId !== review.itemId) return used
  const start = decimal(online?.startValue)
  const increment = decimal(online?.increment)
  const first = decimal(reserved.firstValue)
  // A reservation outside the profile's values belongs to another sequence: it takes nothing from the count.
  if (start === undefined || !increment || first === undefined || first < start) return used
  const before = (first - start + increment - 1n) / increment
  return before < used ? before : used
}

/**
 * The online values the offline range would issue again. The offline range is the task's own
 * profile, so it starts where the online values started; it repeats them while the
 * programmer's next value is still among the values issued online.
 */
export function onlineOverlap(review: UpdateReview): OnlineOverlap | undefined {
  const configured = review.requested
  const used = issuedOnline(review)
  const start = decimal(configured?.startValue)
  const increment = decimal(configured?.increment)
  const total = decimal(configured?.totalCount)
  if (!configured || !used || start === undefined || increment === undefined || total === undefined) return undefined
  const reserved = reservedAfter(review, configured)
  if (reserved >= used || reserved >= total) return undefined
  const after = start + used * increment
  return {
    firstIssued: start.toString(),
    lastIssued: (after - increment).toString(),
    afterIssued: fitsEncoding(configured, after + (total - 1n) * increment) ? after.toString() : undefined,
  }
}

/** The offline rolling code the recording writes: the configured one, started after the online values when chosen. */
export function recordedConfiguration(review: UpdateReview): OfflineRollingCodeMetadata | undefined {
  const overlap = onlineOverlap(review)
  if (!overlap?.afterIssued || review.offlineStart === 'configured') return review.requested
  return { ...review.requested!, startValue: overlap.afterIssued }
}

/** Whether the recording starts on values issued online, because the user kept the configured start or no later start fits. */
export function keepsOverlap(review: UpdateReview): boolean {
  const overlap = onlineOverlap(review)
  return overlap !== undefined && (overlap.afterIssued === undefined || review.offlineStart === 'configured')
}

/** Confirm is allowed unless an overlap is kept without the user's explicit acknowledgement. */
export function confirmAllowed(review: UpdateReview): boolean {
  return !keepsOverlap(review) || review.overlapAcknowledged === true
}

/**
 * Where online programming of the task's profile goes on once this recording has reserved its
 * offline range there: `{ value }`, with no value when the profile then has none left; none
 * when the recorded rolling code is not tied to an online profile.
 */
export function onlineContinuation(review: UpdateReview): { value: string | undefined } | undefined {
  const recorded = recordedConfiguration(review)
  if (!recorded?.onlineProfileId || !review.online) return undefined
  return { value: onlineNextAfterReservation(review.online, recorded) }
}

export function proposedPolicy(review: UpdateReview): Policy {
  return rollingCountPolicy(review.sameTask, recordedConfiguration(review), review.previous?.rollingStatus)
}

/** The reset check box is offered only when counts would go on and some codes are already reserved. */
export function resetOffered(review: UpdateReview): boolean {
  return proposedPolicy(review) === 'keep-count' && storedReserved(review) > 0
}

export function reviewPolicy(review: UpdateReview): Policy {
  return review.resetCount ? 'reset-count' : proposedPolicy(review)
}

/** The counts the programmer will hold after the recording. */
export function countsAfter(review: UpdateReview): { reserved: number; success: number; remaining: string } {
  const requested = recordedConfiguration(review)
  const keep = requested !== undefined && reviewPolicy(review) === 'keep-count'
  const reserved = keep ? storedReserved(review) : 0
  const success = keep ? storedSuccess(review) : 0
  const total = decimal(requested?.totalCount)
  const remaining = total === undefined ? '—' : (total - BigInt(reserved)).toString()
  return { reserved, success, remaining }
}

/** The next value after the recording; `exhausted` when none is left, "—" without a rolling code. */
export function nextValueAfter(review: UpdateReview, exhausted: string): string {
  const requested = recordedConfiguration(review)
  if (!requested) return '—'
  return rollingNextValueText(requested, countsAfter(review).reserved) ?? exhausted
}

/** The confirmation sent with the recording, and the rolling code the review decided on. */
export function rollingUpdateOf(review: UpdateReview): { update?: OfflineRollingUpdate; configuration?: OfflineRollingCodeMetadata } {
  const status = review.previous?.rollingStatus
  const update: OfflineRollingUpdate | undefined = status
    ? {
        policy: reviewPolicy(review),
        hadRolling: status.configuration?.enabled === true,
        expectedMetadataCrc: status.metadataCrc,
        expectedReservedCount: status.reservedCount,
        expectedSuccessCount: status.successCount,
      }
    : undefined
  return { update, configuration: recordedConfiguration(review) }
}

const hex = (value: number) => value.toString(16).toUpperCase()
const shown = (value: unknown) => (value === undefined || value === null || value === '' ? '—' : String(value))

function positionText(configuration: OfflineRollingCodeMetadata | undefined): string {
  return configuration ? `${configuration.memory.toUpperCase()} · 0x${hex(configuration.startAddress)}` : '—'
}

function encodingText(configuration: OfflineRollingCodeMetadata | undefined, t: Translate): string {
  const encoding = configuration?.encoding
  if (!encoding) return '—'
  if (encoding.kind === 'binary') {
    return `${t('offline.updateBinary')} · ${encoding.widthBytes} B · ${t(encoding.byteOrder === 'big' ? 'offline.updateBig' : 'offline.updateLittle')}`
  }
  return `${t('offline.updateText')} · ${encoding.radix} · ${encoding.digits} · ${JSON.stringify(encoding.prefix)} / ${JSON.stringify(encoding.suffix)}`
}

function flashFormatText(configuration: OfflineRollingCodeMetadata | undefined, applies: boolean): string {
  if (!configuration || !applies) return '—'
  if (configuration.memory === 'userid') return 'RAW'
  if (configuration.memory === 'flash') return (configuration.picFlashMode ?? 'retlw').toUpperCase()
  return '—'
}

const failureRuleText = (configuration: OfflineRollingCodeMetadata | undefined, t: Translate) =>
  (configuration ? t(configuration.keepOnFailure ? 'rolling.keepCode' : 'rolling.advanceCode') : '—')

/** The rows of the review table: the programmer's column and the one to be written. */
export function reviewRows(review: UpdateReview, local: LocalTaskView, t: Translate): ReviewRow[] {
  const stored = storedConfiguration(review)
  const requested = recordedConfiguration(review)
  const previous = review.previous
  const after = countsAfter(review)
  const exhausted = t('rolling.exhaustedShort')
  const switchText = (configuration: OfflineRollingCodeMetadata | undefined) =>
    t(configuration?.enabled === true ? 'offline.updateEnabled' : 'offline.updateDisabled')
  const storedNext = stored ? rollingNextValueText(stored, storedReserved(review)) ?? exhausted : '—'
  const rows: Array<[string, unknown, unknown]> = [
    ['offline.taskName', previous?.itemDesc, local.name],
    ['offline.itemId', previous?.itemId, local.itemId],
    ['offline.updateChip', previous?.deviceName, local.chipName],
    ['offline.updateSwitch', switchText(stored), switchText(requested)],
    ['offline.rollingPosition', positionText(stored), positionText(requested)],
    ['offline.updateEncoding', encodingText(stored, t), encodingText(requested, t)],
    ['offline.updateFlashMode', flashFormatText(stored, previous?.arch === 1), flashFormatText(requested, local.chipPlatform === 'pic')],
    ['offline.updateRange', rollingRangeText(stored), rollingRangeText(requested)],
    ['offline.rollingIncrement', stored?.increment, requested?.increment],
    ['offline.updateTotal', stored?.totalCount, requested?.totalCount],
    ['rolling.failurePolicy', failureRuleText(stored, t), failureRuleText(requested, t)],
    ['offline.updateReserved', storedReserved(review), after.reserved],
    ['offline.updateSuccess', storedSuccess(review), after.success],
    ['offline.updateRemaining', stored ? previous?.rollingStatus?.remainingCount ?? 0 : '—', after.remaining],
    ['offline.updateNextValue', storedNext, nextValueAfter(review, exhausted)],
  ]
  return rows.map(([labelKey, device, localValue]) => {
    const row = { labelKey, device: shown(device), local: shown(localValue) }
    return { ...row, differs: row.device !== row.local }
  })
}

/** The explanation of an address-confirmation failure, without "Error:", the firmware prefix and the code. */
export function addressConfirmationMessage(text: string): string {
  return text
    .replace(/^Error:\s*/, '')
    .replace(/^(?:PELK_|ZORVIK_)/, '')
    .replace(new RegExp(`^${ADDRESS_CONFIRM_CODE}:\\s*`), '')
}
