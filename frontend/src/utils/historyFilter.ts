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

// One formatter a language: making one costs far more than formatting a row's time.
const timeFormats = new Map<string, Intl.DateTimeFormat>()

/** Month, day, hour and minute on a 24-hour clock in the interface language's form. */
export function historyTimeText(timestamp: number, locale: string): string {
  const language = locale === 'zh' ? 'zh-CN' : 'en'
  let format = timeFormats.get(language)
  if (format === undefined) {
    format = new Intl.DateTimeFormat(language, { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' })
    timeFormats.set(language, format)
  }
  return format.format(new Date(timestamp))
}

export const historyDurationText = (durationMs: number): string => `${secondsText(durationMs, 1)} s`
