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
  }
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
