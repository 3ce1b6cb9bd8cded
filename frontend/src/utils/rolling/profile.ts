import type { RollingCodeProfile } from '@/backend/records'
import { translateLiteral } from '@/i18n'
import type { ChipView } from '../chips'
import { renderRollingValue } from './encoding'
import { jsonCopy } from '@/utils/jsonCopy'

/** Largest value, start value and increment: 2^128 − 1. */
export const MAX_ROLLING_VALUE = (1n << 128n) - 1n
/** Largest planned and used count: 2^64 − 1. */
export const MAX_ROLLING_COUNT = (1n << 64n) - 1n

/** Field labels of the decimal texts, as the messages name them. */
export const ROLLING_FIELD_LABELS = {
  startValue: '起始值',
  increment: '递增量',
  totalCount: '计划数量',
  usedCount: '已使用数量',
} as const

/** A new, disabled profile for a chip: 4-byte little-endian binary values from 1. */
export function defaultRollingProfile(chip: ChipView, id: string = chip.id, now: number = Date.now()): RollingCodeProfile {
  return {
    schemaVersion: 1,
    id,
    chipId: chip.id,
    enabled: false,
    memory: 'flash',
    startAddress: 0,
    startValue: '1',
    increment: '1',
    totalCount: '1000',
    usedCount: '0',
    keepOnFailure: false,
    revision: 0,
    encoding: { kind: 'binary', widthBytes: 4, byteOrder: 'little' },
    picFlashMode: 'retlw',
    updatedAt: now,
  }
}

/** A deep copy without the task-only offline fields, with the defaults of older profiles. */
export function normalizeRollingProfile(profile: RollingCodeProfile): RollingCodeProfile {
  const copy = jsonCopy(profile) as RollingCodeProfile & Record<string, unknown>
  delete copy.offlineStartValue
  delete copy.offlineTotalCount
  delete copy.offlineRevision
  copy.picFlashMode ??= 'retlw'
  copy.keepOnFailure ??= false
  return copy
}

/** An unsigned decimal text without sign, blanks or leading zeros, up to a bound. */
export function parseDecimalText(text: unknown, label: string, bound: bigint = MAX_ROLLING_VALUE): bigint {
  const field = translateLiteral(label)
  if (typeof text !== 'string' || !/^(?:0|[1-9][0-9]*)$/.test(text)) {
    throw new Error(translateLiteral('{0}必须是非负十进制整数', field))
  }
  const value = BigInt(text)
  if (value > bound) throw new Error(translateLiteral('{0}超出支持范围', field))
  return value
}

/** The four numbers of a profile, once every rule of the sequence holds. */
export interface RollingNumbers {
  start: bigint
  increment: bigint
  total: bigint
  used: bigint
}

export function validateRollingProfile(profile: RollingCodeProfile): RollingNumbers {
  const start = parseDecimalText(profile.startValue, ROLLING_FIELD_LABELS.startValue)
  const increment = parseDecimalText(profile.increment, ROLLING_FIELD_LABELS.increment)
  const total = parseDecimalText(profile.totalCount, ROLLING_FIELD_LABELS.totalCount, MAX_ROLLING_COUNT)
  const used = parseDecimalText(profile.usedCount, ROLLING_FIELD_LABELS.usedCount, MAX_ROLLING_COUNT)
  if (increment < 1n || increment > 255n) throw new Error(translateLiteral('递增量必须为 1-255'))
  if (total === 0n) throw new Error(translateLiteral('计划数量必须大于 0'))
  if (used > total) throw new Error(translateLiteral('已使用数量不能超过计划数量'))
  const last = start + (total - 1n) * increment
  if (last > MAX_ROLLING_VALUE) throw new Error(translateLiteral('滚码序列终值超出 128-bit 范围'))
  renderRollingValue(profile, last)
  return { start, increment, total, used }
}

const flashMode = (profile: Pick<RollingCodeProfile, 'picFlashMode'>) => profile.picFlashMode ?? 'retlw'

/** Field-by-field equality of plain JSON values (key order ignored). */
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false
  if (Array.isArray(a) !== Array.isArray(b)) return false
  const keysA = Object.keys(a)
  const keysB = Object.keys(b)
  if (keysA.length !== keysB.length) return false
  return keysA.every((key) => sameJson((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]))
}

/** Whether saving `next` over `stored` changes the sequence, so used values need a reset. */
export function rollingSettingsDiffer(stored: RollingCodeProfile, next: RollingCodeProfile): boolean {
  return stored.startValue !== next.startValue
    || stored.increment !== next.increment
    || !sameJson(stored.encoding, next.encoding)
    || flashMode(stored) !== flashMode(next)
}
