// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest'
import { drawTooltips, TOOLTIP_DELAY_MS } from './drawnTooltips'

/** A clock the test moves by hand. */
function manualClock() {
  let timers: { id: number; at: number; run: () => void }[] = []
  let now = 0
  let next = 1
  return {
    setTimeout: (run: () => void, ms: number) => { timers.push({ id: next, at: now + ms, run }); return next++ },
    clearTimeout: (id: number) => { timers = timers.filter((timer) => timer.id !== id) },
    advance(ms: number) {
      now += ms
      const due = timers.filter((timer) => timer.at <= now)
      timers = timers.filter((timer) => timer.at > now)
      for (const timer of due) timer.run()
    },
  }
}

describe('drawn tooltips', () => {
  let undo = () => {}
  afterEach(() => { undo(); document.body.innerHTML = '' })

  function page() {
    document.body.innerHTML = `
      <div id="card"><strong id="file" title="a-very-long-firmware-name.hex">a-very-long…</strong></div>
      <span id="fuse" title="已过期">EFUSE</span>`
    const clock = manualClock()
    undo = drawTooltips(document, clock)
    const by = (id: string) => document.getElementById(id)!
    const tip = () => document.querySelector<HTMLElement>('.drawn-tooltip')!
    const over = (id: string) => by(id).dispatchEvent(new MouseEvent('pointerover', { bubbles: true }))
    const out = (id: string, to: Element | null = document.body) =>
      by(id).dispatchEvent(new MouseEvent('pointerout', { bubbles: true, relatedTarget: to }))
    const settle = () => new Promise((done) => setTimeout(done, 0))
    return { by, tip, over, out, clock, settle }
  }

  it('shows the title after the pointer rests and puts it back when the pointer leaves', () => {
    const { by, tip, over, out, clock } = page()
    over('fuse')
    clock.advance(TOOLTIP_DELAY_MS - 1)
    expect(tip().hidden).toBe(true)
    clock.advance(1)
    expect([tip().hidden, tip().textContent, by('fuse').getAttribute('title')]).toEqual([false, '已过期', null])
    out('fuse')
    expect([tip().hidden, by('fuse').getAttribute('title')]).toEqual([true, '已过期'])
  })

  it.each([
    ['its element is removed', (by: (id: string) => HTMLElement) => by('file').remove(), null],
    ['the page gives its element a new title', (by: (id: string) => HTMLElement) => by('file').setAttribute('title', 'other.hex'), 'other.hex'],
  ] as const)('closes when %s', async (_name, change, title) => {
    const { by, tip, over, clock, settle } = page()
    const file = by('file')
    over('file')
    clock.advance(TOOLTIP_DELAY_MS)
    expect(tip().hidden).toBe(false)
    change(by)
    await settle()
    expect(tip().hidden).toBe(true)
    expect(file.getAttribute('title')).toBe(title ?? 'a-very-long-firmware-name.hex')
  })

  it('shows nothing for an element just pressed until the pointer leaves it', () => {
    const { by, tip, over, out, clock } = page()
    over('file')
    by('file').dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }))
    clock.advance(TOOLTIP_DELAY_MS)
    expect(tip().hidden).toBe(true)
    out('file')
    over('file')
    clock.advance(TOOLTIP_DELAY_MS)
    expect(tip().hidden).toBe(false)
  })
})
