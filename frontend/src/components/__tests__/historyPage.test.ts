// @vitest-environment happy-dom
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { memoryStorage } from '@/backend/simulator/__tests__/testEnvironment'
import { i18n } from '@/i18n'
import type { HistoryRecord } from '@/stores/app/context'

const platform = vi.hoisted(() => ({}) as Record<string, unknown>)
vi.mock('@/stores/app/platform', () => ({ appPlatform: platform }))

const { useAppStore } = await import('@/stores/app')
const HistoryView = (await import('@/views/HistoryView.vue')).default

const ROW_HEIGHT = 40
const RECORDS = 6000

function records(count: number): HistoryRecord[] {
  return Array.from({ length: count }, (_, index) => ({
    id: `r${index}`, timestamp: 1_700_000_000_000 - index * 60_000, mode: 'online', chipId: 'pelk6f346b',
    firmwareName: index % 2 === 0 ? `even-${index}.hex` : `odd-${index}.hex`, result: 'success', durationMs: 1000,
    transport: 'serial', log: [],
  }))
}

beforeEach(() => {
  Object.assign(platform, { isDesktopShell: true, storage: () => memoryStorage(), backend: () => ({}), root: () => undefined,
    darkSchemeQuery: () => undefined, listen: async () => () => undefined, setToolVerbosity: async () => undefined })
  setActivePinia(createPinia())
  // happy-dom lays nothing out: every row is ROW_HEIGHT high, the rows' top follows the scroll.
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(ROW_HEIGHT)
})

async function historyPage(count: number) {
  useAppStore().history = records(count)
  const wrapper = mount(HistoryView, { global: { plugins: [i18n] }, attachTo: document.body })
  await flushPromises()
  const shownIds = () => wrapper.findAll('tr[data-record]').map((row) => row.attributes('data-record'))
  const spacers = () => wrapper.findAll('tr.window-spacer td').map((cell) => (cell.element as HTMLElement).style.height)
  async function scrollTo(top: number) {
    const body = wrapper.get('tbody').element
    vi.spyOn(body, 'getBoundingClientRect').mockReturnValue({ top: -top, bottom: 0, height: 0 } as DOMRect)
    document.dispatchEvent(new Event('scroll'))
    await new Promise((resolve) => requestAnimationFrame(resolve))
    await flushPromises()
  }
  return { wrapper, shownIds, spacers, scrollTo }
}

describe('history page', () => {
  // The band reaches 10 to 15 rows beyond the view's top and at least 10 beyond its bottom,
  // moves in steps of 6 rows and is never longer than the view and 27 rows.
  it('draws only the rows in view of thousands, and the rest as their height', async () => {
    const { wrapper, shownIds, spacers, scrollTo } = await historyPage(RECORDS)
    const inView = Math.ceil(window.innerHeight / ROW_HEIGHT)
    expect(shownIds()[0]).toBe('r0')
    expect(shownIds().length).toBeLessThanOrEqual(inView + 27)
    await scrollTo(5000 * ROW_HEIGHT)
    const shown = shownIds()
    expect(shown[0]).toBe('r4986')
    const drawnEnd = 4986 + shown.length
    expect(drawnEnd).toBeGreaterThanOrEqual(5000 + inView + 10)
    expect(shown.length).toBeLessThanOrEqual(inView + 27)
    expect(spacers()).toEqual([`${4986 * ROW_HEIGHT}px`, `${(RECORDS - drawnEnd) * ROW_HEIGHT}px`])
    wrapper.unmount()
  })

  it('moves the drawn rows in whole steps, both ends at once, keeping the rows it still shows', async () => {
    const { wrapper, shownIds, scrollTo } = await historyPage(RECORDS)
    const rowElements = () => new Map(wrapper.findAll('tr[data-record]').map((row) => [row.attributes('data-record'), row.element]))
    // From row 4996 to 5001 the view's top stays 10 to 15 rows past the band's start.
    await scrollTo(4996 * ROW_HEIGHT)
    const before = rowElements()
    await scrollTo(5001 * ROW_HEIGHT)
    expect(rowElements()).toEqual(before)
    // One row further the band moves a step: six rows come in at the end and six leave at the start.
    await scrollTo(5002 * ROW_HEIGHT)
    expect(shownIds()[0]).toBe('r4992')
    const after = rowElements()
    const kept = [...after.keys()].filter((id) => before.has(id))
    expect([after.size - kept.length, before.size - kept.length]).toEqual([6, 6])
    expect(kept.every((id) => after.get(id) === before.get(id))).toBe(true)
    await scrollTo(4970 * ROW_HEIGHT)
    expect(shownIds()[0]).toBe('r4956')
    wrapper.unmount()
  })

  it('draws every row of a short history and filters the whole of a long one', async () => {
    const short = await historyPage(3)
    expect(short.shownIds()).toEqual(['r0', 'r1', 'r2'])
    expect(short.spacers()).toEqual([])
    short.wrapper.unmount()
    const long = await historyPage(RECORDS)
    await long.wrapper.get('[data-testid="history-search"]').setValue('odd-5999')
    await flushPromises()
    expect(long.shownIds()).toEqual(['r5999'])
    long.wrapper.unmount()
  })

  it('shows the rows in the interface language and follows a switch of it', async () => {
    const { wrapper } = await historyPage(2)
    const firstRow = () => wrapper.get('tr[data-record="r0"]')
    expect(firstRow().text()).toContain('在线')
    expect(firstRow().text()).toContain('成功')
    useAppStore().locale = 'en'
    await flushPromises()
    expect(firstRow().text()).toContain('Online')
    expect(firstRow().text()).toContain('Success')
    expect(firstRow().get('[data-action="details"]').attributes('aria-label')).toBe('View details')
    wrapper.unmount()
    useAppStore().locale = 'zh'
    await flushPromises()
  })
})
