import { describe, expect, it } from 'vitest'
import type { OfflinePackage, OfflineRollingCodeMetadata } from '@/backend/records'
import { requireChip } from './chips'
import {
  addressConfirmationMessage, confirmAllowed, countsAfter, nextValueAfter, onlineContinuation, onlineOverlap, recordedConfiguration, resetOffered,
  reviewPolicy, reviewRows, rollingUpdateOf, taskFingerprint, type UpdateReview,
} from './offlineReview'
import { defaultRollingProfile, offlineRollingMetadata, usedCountAfterReservation, type OnlineSequence } from './rolling'
import { normalizeTask } from './taskModel'

const chip = requireChip('pelk6f346b')
const rolling = (fields: Partial<OfflineRollingCodeMetadata> = {}): OfflineRollingCodeMetadata =>
  ({ ...offlineRollingMetadata({ ...defaultRollingProfile(chip, 't', 0), enabled: true, startValue: '100', totalCount: '50' })!, ...fields })

function previous(configuration: OfflineRollingCodeMetadata | null, reservedCount = 0, successCount = 0): OfflinePackage {
  return {
    index: 2, arch: 0, deviceIndex: 0, deviceName: chip.name, packets: 1, size: 16, flashAddress: 0, crc32: '00000000',
    itemId: '261001080000', itemDesc: 'Board', active: true, chipId: chip.id,
    rollingStatus: { reservedCount, successCount, remainingCount: configuration ? 50 - reservedCount : 0, configuration, metadataCrc: 77 },
  }
}

const review = (fields: Partial<UpdateReview>): UpdateReview =>
  ({ fingerprint: 'f', deviceId: 'USB', previous: null, sameTask: false, requested: rolling(), resetCount: false, ...fields })
const local = { name: 'Board', itemId: '261001080000', chipName: chip.name, chipPlatform: chip.platform }
const t = (key: string) => `[${key}]`
const row = (r: UpdateReview, key: string) => reviewRows(r, local, t).find((entry) => entry.labelKey === key)!

describe('the update review', () => {
  it('shows a first recording with "—" on the programmer side and counts from zero', () => {
    const first = review({})
    const rows = reviewRows(first, local, t)
    expect(rows).toHaveLength(15)
    expect(rows.filter((entry) => entry.device !== '—').map((entry) => entry.labelKey))
      .toEqual(['offline.updateSwitch', 'offline.updateReserved', 'offline.updateSuccess'])
    expect([row(first, 'offline.updateReserved').device, row(first, 'offline.updateRemaining').local]).toEqual(['0', '50'])
    expect(nextValueAfter(first, 'none')).toBe('100')
    expect(rollingUpdateOf(first).update).toBeUndefined()
  })

  it('keeps the counts of the same sequence with a larger total, and a ticked reset starts again', () => {
    const kept = review({ previous: previous(rolling(), 3, 2), sameTask: true, requested: rolling({ totalCount: '80' }) })
    expect([reviewPolicy(kept), resetOffered(kept)]).toEqual(['keep-count', true])
    expect(countsAfter(kept)).toEqual({ reserved: 3, success: 2, remaining: '77' })
    expect(nextValueAfter(kept, 'none')).toBe('103')
    expect(row(kept, 'offline.updateTotal')).toMatchObject({ device: '50', local: '80', differs: true })
    expect(rollingUpdateOf(kept).update).toEqual({
      policy: 'keep-count', hadRolling: true, expectedMetadataCrc: 77, expectedReservedCount: 3, expectedSuccessCount: 2,
    })
    const reset = { ...kept, resetCount: true }
    expect([reviewPolicy(reset), countsAfter(reset), nextValueAfter(reset, 'none')]).toEqual(['reset-count', { reserved: 0, success: 0, remaining: '80' }, '100'])
    expect(rollingUpdateOf(reset).update?.policy).toBe('reset-count')
  })

  it.each([
    ['a total below the reserved count', { requested: rolling({ totalCount: '2' }) }],
    ['another item id', { sameTask: false }],
    ['another start value', { requested: rolling({ startValue: '7' }) }],
  ])('starts again for %s and offers no reset', (_name, fields) => {
    const changed = review({ previous: previous(rolling(), 3), sameTask: true, ...fields })
    expect([reviewPolicy(changed), resetOffered(changed), countsAfter(changed).reserved]).toEqual(['reset-count', false, 0])
  })

  it('turns the rolling code off with zero counts and no remaining count', () => {
    const off = review({ previous: previous(rolling(), 3, 1), sameTask: true, requested: undefined })
    expect(countsAfter(off)).toEqual({ reserved: 0, success: 0, remaining: '—' })
    expect(row(off, 'offline.updateSwitch')).toMatchObject({ device: '[offline.updateEnabled]', local: '[offline.updateDisabled]', differs: true })
    expect(rollingUpdateOf(off)).toEqual({ update: expect.objectContaining({ hadRolling: true, policy: 'reset-count' }), configuration: undefined })
  })

  it('writes positions, encodings and flash formats as the programmer stores them', () => {
    const text = rolling({ memory: 'flash', startAddress: 0x1fa0, encoding: { kind: 'text', prefix: 'SN"', suffix: '', radix: 16, digits: 6 } })
    const pic = review({ previous: { ...previous(rolling({ memory: 'userid', startAddress: 0 })), arch: 1 }, requested: text })
    const picLocal = { ...local, chipPlatform: 'pic' }
    const rows = Object.fromEntries(reviewRows(pic, picLocal, t).map((entry) => [entry.labelKey, [entry.device, entry.local]]))
    expect(rows['offline.rollingPosition']).toEqual(['USERID · 0x0', 'FLASH · 0x1FA0'])
    expect(rows['offline.updateEncoding']?.[1]).toBe('[offline.updateText] · 16 · 6 · "SN\\"" / ""')
    expect(rows['offline.updateFlashMode']).toEqual(['RAW', 'RETLW'])
    expect(row(review({ requested: text }), 'offline.updateFlashMode').local).toBe('—')
  })

  it('needs a new review after a rename', () => {
    const task = normalizeTask({ id: 'a', name: 'Board', chipId: chip.id })
    expect(taskFingerprint({ ...task })).toBe(taskFingerprint(task))
    expect(taskFingerprint({ ...task, name: 'Board 2' })).not.toBe(taskFingerprint(task))
    expect(taskFingerprint({ ...task, updatedAt: 99 })).toBe(taskFingerprint(task))
  })

  it.each([
    ['Error: PELK_OFFLINE_ROLLING_ADDRESS_CONFIRM_REQUIRED: 地址不同', '地址不同'],
    ['ZORVIK_OFFLINE_ROLLING_ADDRESS_CONFIRM_REQUIRED:地址不同', '地址不同'],
    ['OFFLINE_ROLLING_ADDRESS_CONFIRM_REQUIRED: 地址不同', '地址不同'],
    ['写入失败 OFFLINE_ROLLING_ADDRESS_CONFIRM_REQUIRED: x', '写入失败 OFFLINE_ROLLING_ADDRESS_CONFIRM_REQUIRED: x'],
  ])('shows %j as %j', (text, message) => {
    expect(addressConfirmationMessage(text)).toBe(message)
  })
})

describe('an offline range over values issued online', () => {
  // The profile starts at 100 with increment 1; three values (100-102) were issued online.
  const online = (usedCount: string): OnlineSequence => ({ startValue: '100', increment: '1', totalCount: '50', usedCount })
  const issued = (fields: Partial<UpdateReview> = {}) => review({ online: online('3'), ...fields })

  it('starts after the issued values unless the configured start is kept on purpose', () => {
    const first = issued()
    expect(onlineOverlap(first)).toEqual({ firstIssued: '100', lastIssued: '102', afterIssued: '103' })
    expect([recordedConfiguration(first)?.startValue, nextValueAfter(first, 'none')]).toEqual(['103', '103'])
    expect(row(first, 'offline.updateRange').local).toBe('103 – 152')
    expect(rollingUpdateOf(first).configuration).toMatchObject({ startValue: '103', totalCount: '50', increment: '1', memory: 'flash' })
    const kept = issued({ offlineStart: 'configured' })
    expect([onlineOverlap(kept)?.lastIssued, rollingUpdateOf(kept).configuration?.startValue, nextValueAfter(kept, 'none')])
      .toEqual(['102', '100', '100'])
  })

  it.each([
    ['nothing issued online', { online: online('0') }],
    ['no online profile', { online: undefined }],
    ['no rolling code', { requested: undefined }],
    // The programmer already went on past the online values with the same sequence.
    ['an offline count beyond them', { previous: previous(rolling(), 5), sameTask: true }],
  ])('does not warn with %s', (_name, fields) => {
    const quiet = issued(fields)
    expect(onlineOverlap(quiet)).toBeUndefined()
    expect(recordedConfiguration(quiet)).toBe(quiet.requested)
  })

  it('warns again when the programmer would start over, and keeps the counts of an earlier start after them', () => {
    // Recorded before from 100 with one offline value: the counts go on at 101, still among the online ones.
    const behind = issued({ previous: previous(rolling(), 1), sameTask: true })
    expect(onlineOverlap(behind)?.afterIssued).toBe('103')
    expect([reviewPolicy(behind), nextValueAfter(behind, 'none')]).toEqual(['reset-count', '103'])
    // Recorded before from 103 (after the online values) with two offline values: that sequence goes on.
    const after = issued({ previous: previous(rolling({ startValue: '103' }), 2), sameTask: true })
    expect([reviewPolicy(after), nextValueAfter(after, 'none'), rollingUpdateOf(after).update?.policy]).toEqual(['keep-count', '105', 'keep-count'])
  })

  it('offers no later start when the moved range no longer fits its encoding', () => {
    const narrow = issued({ requested: rolling({ startValue: '220', totalCount: '34', encoding: { kind: 'binary', widthBytes: 1, byteOrder: 'little' } }) })
    expect(onlineOverlap(narrow)).toEqual({ firstIssued: '220', lastIssued: '222', afterIssued: undefined })
    expect(recordedConfiguration(narrow)?.startValue).toBe('220')
  })
})

describe('the online range after a recording', () => {
  // The online profile of the issue: from 1001, three values issued online.
  const online = (fields: Partial<OnlineSequence> = {}): OnlineSequence =>
    ({ startValue: '1001', increment: '1', totalCount: '10000', usedCount: '3', ...fields })
  const offline = (startValue: string, totalCount: string, increment = '1') => rolling({ startValue, totalCount, increment })

  it.each<[string, OnlineSequence, OfflineRollingCodeMetadata, string]>([
    ['a range after the issued values moves the count past its last value', online(), offline('1004', '1000'), '1003'],
    ['a range over the issued values moves it too', online(), offline('1001', '1000'), '1000'],
    ['a range wholly below the next value moves nothing', online({ usedCount: '500' }), offline('1001', '100'), '500'],
    ['a range beyond the profile\'s values moves nothing', online({ totalCount: '100' }), offline('1101', '10'), '3'],
    ['a range past the profile\'s end takes every value, no more', online({ totalCount: '100' }), offline('1004', '1000'), '100'],
    ['another increment counts whole online steps', online({ increment: '5' }), offline('1016', '3', '2'), '4'],
    ['the count never goes down', online({ usedCount: '20', totalCount: '10' }), offline('1001', '5'), '20'],
  ])('%s', (_name, sequence, configuration, used) => {
    expect(usedCountAfterReservation(sequence, configuration)?.toString()).toBe(used)
  })

  // The review of the road: the offline range starts after the three online values.
  const tied = (fields: Partial<UpdateReview> = {}) => review({
    requested: rolling({ startValue: '1001', totalCount: '1000', onlineProfileId: 't' }), online: online({ totalCount: '10000' }), ...fields,
  })

  it.each<[string, Partial<UpdateReview>, { value: string | undefined } | undefined]>([
    ['goes on after the range that starts after the online values', {}, { value: '2004' }],
    ['goes on after the configured range when it is kept', { offlineStart: 'configured' }, { value: '2001' }],
    ['says none is left when the range takes the profile\'s last values', { online: online({ totalCount: '1000' }) }, { value: undefined }],
    ['stays where it was for a range below the next value',
      { online: online({ usedCount: '1500' }), offlineStart: 'configured' }, { value: '2501' }],
    ['is not said without an online profile', { online: undefined }, undefined],
    ['is not said for a rolling code of no profile', { requested: rolling({ startValue: '1001', totalCount: '1000', onlineProfileId: null }) }, undefined],
    ['is not said without a rolling code', { requested: undefined }, undefined],
  ])('online programming %s', (_name, fields, continuation) => {
    expect(onlineContinuation(tied(fields))).toEqual(continuation)
  })

  it('sends the online profile with the recorded range, also when it starts after the online values', () => {
    expect(rollingUpdateOf(tied()).configuration).toMatchObject({ startValue: '1004', onlineProfileId: 't' })
    expect(offlineRollingMetadata({ ...defaultRollingProfile(chip, 'task-7', 0), enabled: true })?.onlineProfileId).toBe('task-7')
  })

  it('goes on with the range an earlier recording of the same item reserved', () => {
    // Recorded before from 1004; the reservation moved the online count to the profile's end.
    const reserved = { itemId: '261001080000', firstValue: '1004', lastValue: '2003', reservedAt: 1 }
    const again = tied({ itemId: '261001080000', online: online({ totalCount: '1000', usedCount: '1000', offlineReserved: reserved }) })
    expect([onlineOverlap(again)?.afterIssued, recordedConfiguration(again)?.startValue]).toEqual(['1004', '1004'])
    // Another item's recording does not take that range for its own.
    const other = { ...again, itemId: '261001080001' }
    expect(onlineOverlap(other)?.afterIssued).toBe('2001')
    // A reservation below the profile's start belongs to an earlier sequence.
    const earlier = tied({ itemId: '261001080000', online: online({ offlineReserved: { ...reserved, firstValue: '6', lastValue: '205' } }) })
    expect(onlineOverlap(earlier)?.afterIssued).toBe('1004')
  })

  it.each<[string, Partial<UpdateReview>, boolean]>([
    ['starting after the online values', {}, true],
    ['keeping the overlap without a word', { offlineStart: 'configured' }, false],
    ['keeping the overlap, acknowledged', { offlineStart: 'configured', overlapAcknowledged: true }, true],
    ['an overlap with no later start that fits', {
      requested: rolling({ startValue: '220', totalCount: '34', encoding: { kind: 'binary', widthBytes: 1, byteOrder: 'little' } }),
      online: online({ startValue: '220', totalCount: '34' }) }, false],
    ['no overlap at all', { online: online({ usedCount: '0' }), offlineStart: 'configured' }, true],
  ])('confirm is allowed for %s: %s', (_name, fields, allowed) => {
    expect(confirmAllowed(tied(fields))).toBe(allowed)
  })
})
