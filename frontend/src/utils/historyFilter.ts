import type { HistoryRecord } from '@/stores/app/context'
import { findChip } from './chips'
import { secondsText } from './durationText'

export interface HistoryFilter {
  result: 'all' | HistoryRecord['result']
  chipId: string
  search: string
}

/** The chip's display name, or none when the catalog no longer knows the chip. */
export const chipName = (chipId: string): string | undefined => findChip(chipId)?.name

/**
 * The records that pass the filters, in the store's order. The search looks at the firmware
 * name, the chip's name and the result as the page shows it, together, without regard to case.
 */
export function filterHistory(records: readonly HistoryRecord[], filter: HistoryFilter, removedName: string,
  resultText: (result: HistoryRecord['result']) => string = () => ''): HistoryRecord[] {
  const wanted = filter.search.trim().toLowerCase()
  const searched = (record: HistoryRecord) =>
    `${record.firmwareName} ${chipName(record.chipId) ?? removedName} ${resultText(record.result)}`.toLowerCase()
  return records.filter((record) =>
    (filter.result === 'all' || record.result === filter.result) &&
    (filter.chipId === 'all' || record.chipId === filter.chipId) &&
    (wanted === '' || searched(record).includes(wanted)))
}

/** Month, day, hour and minute on a 24-hour clock in the interface language's form. */
export function historyTimeText(timestamp: number, locale: string): string {
  return new Intl.DateTimeFormat(locale === 'zh' ? 'zh-CN' : 'en', {
    month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23',
  }).format(new Date(timestamp))
}

export const historyDurationText = (durationMs: number): string => `${secondsText(durationMs, 1)} s`
