import { describe, expect, it } from 'vitest'
import { floatingBottom, LIFT_GAP_PX, type Box } from './floatingPlacement'

// A 680 px high window; the card is 300 px wide at the right edge, 120 px high, resting 52 px up.
const CARD = { left: 700, right: 1000, height: 120 }
const bar = (top: number, bottom: number, left = 200, right = 1010): Box => ({ left, right, top, bottom })

describe('where the floating card sits', () => {
  it.each([
    ['no bar', [], 52],
    ['a bar below the card, under its resting place', [bar(630, 680)], 52],
    ['a bar above the card', [bar(100, 160)], 52],
    ['a bar beside the card', [bar(500, 560, 0, 600)], 52],
    ['a bar scrolled out of the window', [bar(700, 760)], 52],
    ['a bar hidden by its page (nothing of it shown)', [bar(560, 520)], 52],
    ['a bar behind the card', [bar(520, 580)], 680 - 520 + LIFT_GAP_PX],
    ['a bar across the card\'s top edge', [bar(480, 540)], 680 - 480 + LIFT_GAP_PX],
    ['two bars, the lift over the lower one reaching the upper one', [bar(520, 580), bar(380, 440)], 680 - 380 + LIFT_GAP_PX],
    ['a bar so high that the card would leave the window', [bar(60, 600)], 52],
  ] as const)('%s', (_name, bars, bottom) => {
    expect(floatingBottom(CARD, [...bars], 680, 52)).toBe(bottom)
  })
})
