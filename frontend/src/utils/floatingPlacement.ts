/** A box on the screen, in CSS pixels from the window's top left corner. */
export interface Box {
  left: number
  right: number
  top: number
  bottom: number
}

/** Space kept between a floating card and the bar it is lifted over, in CSS pixels. */
export const LIFT_GAP_PX = 8

/**
 * How far above the window's bottom edge a floating card (the progress notification) sits so
 * that it covers none of the given action bars. The card rests `restingBottom` pixels above
 * the bottom edge; where that would cover a visible bar it is lifted to just above the bar's
 * top, and where even that leaves no room in the window it stays where it rests.
 */
export function floatingBottom(card: { left: number; right: number; height: number }, bars: Box[],
  windowHeight: number, restingBottom: number): number {
  let bottom = restingBottom
  // Lifting over one bar may bring the card over another one higher up: go through them from the bottom up.
  const visible = bars.filter((bar) => bar.bottom > bar.top && bar.bottom > 0 && bar.top < windowHeight && bar.right > card.left && bar.left < card.right)
    .sort((a, b) => b.bottom - a.bottom)
  for (const bar of visible) {
    const cardBottom = windowHeight - bottom
    const cardTop = cardBottom - card.height
    if (bar.top >= cardBottom || bar.bottom <= cardTop) continue
    bottom = windowHeight - bar.top + LIFT_GAP_PX
  }
  return windowHeight - bottom - card.height < 0 ? restingBottom : bottom
}
