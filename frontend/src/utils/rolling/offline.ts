import type {
  OfflineRollingCodeMetadata,
  OfflineRollingStatus,
  RollingCodeEncoding,
  RollingCodeProfile,
} from '@/backend/records'
import { jsonCopy } from '@/utils/jsonCopy'

/**
 * Rolling codes of offline tasks: the configuration recorded with a task in the programmer,
 * and the comparisons made when a recorded task is updated.
 */

type MaybeConfiguration = OfflineRollingCodeMetadata | null | undefined

const enabledConfiguration = (configuration: MaybeConfiguration): configuration is OfflineRollingCodeMetadata =>
  configuration !== null && configuration !== undefined && configuration.enabled === true

function integerOf(text: unknown): bigint | undefined {
  if (typeof text === 'number' && Number.isSafeInteger(text)) return BigInt(text)
  if (typeof text !== 'string' || !/^\d+$/.test(text.trim())) return undefined
  return BigInt(text.trim())
}

const sameInteger = (a: unknown, b: unknown) => {
  const left = integerOf(a)
  const right = integerOf(b)
  return left !== undefined && right !== undefined ? left === right : a === b
}

/** The offline rolling configuration of an enabled profile, else none. */
export function offlineRollingMetadata(profile: RollingCodeProfile | null | undefined): OfflineRollingCodeMetadata | undefined {
  if (!profile?.enabled) return undefined
  return {
    schemaVersion: 1,
    enabled: true,
    memory: profile.memory,
    startAddress: profile.startAddress,
    startValue: profile.startValue,
    increment: profile.increment,
    totalCount: profile.totalCount,
    keepOnFailure: profile.keepOnFailure ?? false,
    encoding: jsonCopy(profile.encoding),
    picFlashMode: profile.picFlashMode ?? 'retlw',
    revision: profile.revision,
    onlineProfileId: profile.id,
  }
}

/** The online profile's sequence, as far as reserving an offline range in it needs it. */
export type OnlineSequence = Pick<RollingCodeProfile, 'startValue' | 'increment' | 'totalCount' | 'usedCount' | 'offlineReserved'>

/** First and last value of a configuration's range; none when a text does not parse or the range is empty. */
export function offlineRange(configuration: MaybeConfiguration): { first: bigint; last: bigint } | undefined {
  if (!enabledConfiguration(configuration)) return undefined
  const first = integerOf(configuration.startValue)
  const increment = integerOf(configuration.increment)
  const total = integerOf(configuration.totalCount)
  if (first === undefined || increment === undefined || total === undefined || total === 0n) return undefined
  return { first, last: first + (total - 1n) * increment }
}

/**
 * The used count of an online profile after a successful recording of `offline` reserved the
 * offline range in it. When the range lies on values the profile has issued or will issue and
 * reaches its next value, the count moves to the first value above the range's last one,
 * capped at the planned count; a range wholly below the next value moves nothing. The count
 * never goes down. None when a text does not parse.
 */
export function usedCountAfterReservation(online: OnlineSequence, offline: OfflineRollingCodeMetadata): bigint | undefined {
  const range = offlineRange(offline)
  return range ? usedCountPastRange(online, range) : undefined
}

/**
 * The used count of an online profile moved past the offline range it keeps reserved, by the
 * rule of usedCountAfterReservation: a save whose larger planned count would reach back into
 * the reserved values goes on after them. None when a text does not parse or nothing is reserved.
 */
export function usedCountPastKeptReservation(online: OnlineSequence): bigint | undefined {
  const first = integerOf(online.offlineReserved?.firstValue)
  const last = integerOf(online.offlineReserved?.lastValue)
  return first === undefined || last === undefined ? undefined : usedCountPastRange(online, { first, last })
}

function usedCountPastRange(online: OnlineSequence, range: { first: bigint; last: bigint }): bigint | undefined {
  const start = integerOf(online.startValue)
  const increment = integerOf(online.increment)
  const total = integerOf(online.totalCount)
  const used = integerOf(online.usedCount)
  if (start === undefined || increment === undefined || total === undefined || used === undefined) return undefined
  if (increment === 0n || total === 0n) return used
  const onlineLast = start + (total - 1n) * increment
  const next = start + used * increment
  if (range.last < start || range.first > onlineLast || range.last < next) return used
  const past = (range.last - start) / increment + 1n
  const capped = past < total ? past : total
  return capped > used ? capped : used
}

/** Where online programming goes on after that reservation; none when the profile has no value left. */
export function onlineNextAfterReservation(online: OnlineSequence, offline: OfflineRollingCodeMetadata): string | undefined {
  const used = usedCountAfterReservation(online, offline)
  const start = integerOf(online.startValue)
  const increment = integerOf(online.increment)
  const total = integerOf(online.totalCount)
  if (used === undefined || start === undefined || increment === undefined || total === undefined || used >= total) return undefined
  return (start + used * increment).toString()
}

function accessMode(configuration: OfflineRollingCodeMetadata): string | undefined {
  if (configuration.memory === 'userid') return 'raw'
  if (configuration.memory === 'flash') return configuration.picFlashMode ?? 'retlw'
  return undefined
}

function sameEncoding(a: RollingCodeEncoding, b: RollingCodeEncoding): boolean {
  if (a.kind === 'text' && b.kind === 'text') {
    return a.prefix === b.prefix && a.suffix === b.suffix && a.radix === b.radix && a.digits === b.digits
  }
  if (a.kind === 'binary' && b.kind === 'binary') return a.widthBytes === b.widthBytes && a.byteOrder === b.byteOrder
  return false
}

/** Whether two offline rolling configurations describe the same sequence at the same place. */
export function sameRollingConfiguration(a: MaybeConfiguration, b: MaybeConfiguration): boolean {
  if (!enabledConfiguration(a) || !enabledConfiguration(b)) return !enabledConfiguration(a) && !enabledConfiguration(b)
  return a.memory === b.memory
    && a.startAddress === b.startAddress
    && (a.keepOnFailure ?? false) === (b.keepOnFailure ?? false)
    && sameInteger(a.startValue, b.startValue)
    && sameInteger(a.increment, b.increment)
    && sameInteger(a.totalCount, b.totalCount)
    && accessMode(a) === accessMode(b)
    && sameEncoding(a.encoding, b.encoding)
}

/** "start – last" of a configuration, or "—" when disabled. */
export function rollingRangeText(configuration: MaybeConfiguration): string {
  if (!enabledConfiguration(configuration)) return '—'
  const start = integerOf(configuration.startValue)
  const increment = integerOf(configuration.increment)
  const total = integerOf(configuration.totalCount)
  if (start === undefined || increment === undefined || total === undefined) return '—'
  const last = start + (total > 0n ? total - 1n : 0n) * increment
  return `${start} – ${last}`
}

/** The value the programmer writes next after `reserved` values, none when exhausted. */
export function rollingNextValueText(configuration: MaybeConfiguration, reserved: number): string | undefined {
  if (!enabledConfiguration(configuration)) return '—'
  const start = integerOf(configuration.startValue)
  const increment = integerOf(configuration.increment)
  const total = integerOf(configuration.totalCount)
  const taken = integerOf(reserved) ?? 0n
  if (start === undefined || increment === undefined || total === undefined || taken >= total) return undefined
  return (start + taken * increment).toString()
}

/**
 * Whether an update of a recorded task may keep the programmer's counts: only the start
 * address, a count not below the reserved one and the keep-on-failure flag may change.
 */
export function rollingCountPolicy(
  sameTask: boolean,
  requested: MaybeConfiguration,
  status: OfflineRollingStatus | null | undefined,
): 'keep-count' | 'reset-count' {
  const stored = status?.configuration
  if (!sameTask || !enabledConfiguration(stored) || !enabledConfiguration(requested)) return 'reset-count'
  const requestedTotal = integerOf(requested.totalCount)
  const reserved = integerOf(status?.reservedCount) ?? 0n
  if (requestedTotal === undefined || requestedTotal < reserved) return 'reset-count'
  const moved = {
    ...stored,
    startAddress: requested.startAddress,
    totalCount: requested.totalCount,
    keepOnFailure: requested.keepOnFailure,
  }
  return sameRollingConfiguration(moved, requested) ? 'keep-count' : 'reset-count'
}
