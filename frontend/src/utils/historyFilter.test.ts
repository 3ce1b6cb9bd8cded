import { describe, expect, it } from 'vitest'
import type { HistoryRecord } from '@/stores/app/context'
import { chips } from './chips'
import { secondsText } from './durationText'
import { filterHistory, historyDurationText, historyTimeText } from './historyFilter'

const [first, second] = chips
const record = (id: string, chipId: string, firmwareName: string, result: HistoryRecord['result']): HistoryRecord =>
  ({ id, timestamp: 0, mode: 'online', chipId, firmwareName, result, durationMs: 1000, transport: 'serial', log: [] })

describe('history filters', () => {
  const records = [
    record('a', first!.id, 'alpha.hex', 'success'),
    record('b', first!.id, 'beta.hex', 'failed'),
    record('c', second!.id, 'gamma.hex', 'failed'),
    record('d', 'gone-chip', 'Delta.HEX', 'cancelled'),
  ]
  const resultText = (result: string) => ({ success: '成功', failed: '失败', cancelled: 'Cancelled' })[result] ?? ''
  const ids = (filter: Parameters<typeof filterHistory>[1]) => filterHistory(records, filter, '已移除的器件', resultText).map((r) => r.id)

  it.each<[string, Parameters<typeof filterHistory>[1], string[]]>([
    ['everything', { result: 'all', chipId: 'all', search: '' }, ['a', 'b', 'c', 'd']],
    ['a chip name in other case finds all its records', { result: 'all', chipId: 'all', search: first!.name.toLowerCase() }, ['a', 'b']],
    ['a firmware name in other case', { result: 'all', chipId: 'all', search: 'delta.hex' }, ['d']],
    ['a result as the page shows it', { result: 'all', chipId: 'all', search: '失败' }, ['b', 'c']],
    ['a result in other case', { result: 'all', chipId: 'all', search: 'CANCELLED' }, ['d']],
    ['failed on one chip', { result: 'failed', chipId: first!.id, search: '' }, ['b']],
    ['nothing left', { result: 'cancelled', chipId: second!.id, search: '' }, []],
  ])('%s', (_name, filter, expected) => {
    expect(ids(filter)).toEqual(expected)
  })
})

describe('history texts', () => {
  it.each([[4210, '4.2 s'], [850, '0.9 s'], [50, '0.1 s'], [0, '0.0 s'], [1049, '1.0 s']])('%i ms is %s', (ms, text) => {
    expect(historyDurationText(ms)).toBe(text)
  })

  it('rounds halves up at every precision', () => {
    expect([secondsText(1005, 2), secondsText(2345, 2), secondsText(1234.5, 3)]).toEqual(['1.01', '2.35', '1.235'])
  })

  it('shows month, day, hour and minute on a 24-hour clock', () => {
    const at = new Date(2026, 2, 7, 21, 5).getTime()
    expect(historyTimeText(at, 'zh')).toMatch(/03.07.*21:05/)
    expect(historyTimeText(at, 'en')).toMatch(/03.07.*21:05/)
  })
})
