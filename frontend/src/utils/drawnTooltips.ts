/**
 * The page draws its own tooltips for every element with a `title`. The web view's native
 * tooltip breaks a short Chinese text into one character a line and stays drawn over the
 * page after its element went away (a refused file's name); ours wraps only at its width and
 * closes as soon as its element goes away, changes its title, or the pointer leaves it.
 *
 * While a tooltip shows, its element's title is kept in `data-drawn-title` (else the native
 * one would show as well) and comes back when it closes, unless the page set a new one.
 */
const KEPT = 'data-drawn-title'
/** How long the pointer rests on an element before its tooltip shows, in milliseconds. */
export const TOOLTIP_DELAY_MS = 500
/** Space between the element and its tooltip, and the least space to the window's edges, in CSS pixels. */
const GAP_PX = 6
const EDGE_PX = 8

export interface TooltipClock {
  setTimeout: (run: () => void, ms: number) => number
  clearTimeout: (id: number) => void
}

/** Draws the tooltips of `doc`; returns the undo. */
export function drawTooltips(doc: Document, clock: TooltipClock = {
  setTimeout: (run, ms) => window.setTimeout(run, ms), clearTimeout: (id) => window.clearTimeout(id),
}): () => void {
  const view = doc.defaultView!
  const tip = doc.createElement('div')
  tip.className = 'drawn-tooltip'
  tip.id = 'drawn-tooltip'
  tip.setAttribute('role', 'tooltip')
  tip.hidden = true
  doc.body.appendChild(tip)

  let pending: { anchor: Element; timer: number } | null = null
  let shown: Element | null = null
  // After a press the pointer's element shows no tooltip until the pointer leaves it.
  let pressed: Element | null = null

  const anchorOf = (target: EventTarget | null): Element | null =>
    target instanceof view.Element ? target.closest('[title]:not([title=""])') : null

  function cancelPending(): void {
    if (pending) clock.clearTimeout(pending.timer)
    pending = null
  }

  function hide(): void {
    cancelPending()
    if (!shown) return
    const anchor = shown
    shown = null
    mutations.disconnect()
    tip.hidden = true
    tip.textContent = ''
    const title = anchor.getAttribute(KEPT)
    anchor.removeAttribute(KEPT)
    if (anchor.getAttribute('aria-describedby') === tip.id) anchor.removeAttribute('aria-describedby')
    if (title !== null && !anchor.hasAttribute('title')) anchor.setAttribute('title', title)
  }

  function show(anchor: Element): void {
    pending = null
    const title = anchor.getAttribute('title')
    if (!anchor.isConnected || !title) return
    anchor.setAttribute(KEPT, title)
    anchor.removeAttribute('title')
    if (!anchor.hasAttribute('aria-describedby')) anchor.setAttribute('aria-describedby', tip.id)
    shown = anchor
    tip.textContent = title
    tip.hidden = false
    place(anchor)
    mutations.observe(doc.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['title'] })
  }

  /** Below the element, centred on it, inside the window; above it where there is no room below. */
  function place(anchor: Element): void {
    const box = anchor.getBoundingClientRect()
    const width = tip.offsetWidth
    const height = tip.offsetHeight
    const left = Math.min(Math.max(EDGE_PX, box.left + box.width / 2 - width / 2), view.innerWidth - EDGE_PX - width)
    const below = box.bottom + GAP_PX
    const top = below + height <= view.innerHeight - EDGE_PX ? below : Math.max(EDGE_PX, box.top - GAP_PX - height)
    tip.style.left = `${Math.max(EDGE_PX, left)}px`
    tip.style.top = `${top}px`
  }

  // The element went away or the page gave it a new title: the tooltip no longer belongs to it.
  const mutations = new view.MutationObserver(() => {
    if (shown && (!shown.isConnected || shown.hasAttribute('title'))) hide()
  })

  const onOver = (event: Event) => {
    const anchor = anchorOf(event.target)
    if (anchor === shown || anchor === pending?.anchor) return
    hide()
    if (!anchor || anchor === pressed) return
    pressed = null
    pending = { anchor, timer: clock.setTimeout(() => show(anchor), TOOLTIP_DELAY_MS) }
  }
  const onOut = (event: Event) => {
    const to = (event as MouseEvent).relatedTarget
    const current = shown ?? pending?.anchor ?? pressed
    if (current && to instanceof view.Node && current.contains(to)) return
    if (current === pressed) pressed = null
    hide()
  }
  const onPress = (event: Event) => {
    pressed = anchorOf(event.target) ?? shown ?? pending?.anchor ?? null
    hide()
  }
  const onAway = () => hide()

  const documentListeners: Array<[string, (event: Event) => void]> = [
    ['pointerover', onOver], ['pointerout', onOut], ['pointerdown', onPress], ['keydown', onAway], ['scroll', onAway],
  ]
  for (const [type, listener] of documentListeners) doc.addEventListener(type, listener, true)
  view.addEventListener('blur', onAway)
  return () => {
    hide()
    for (const [type, listener] of documentListeners) doc.removeEventListener(type, listener, true)
    view.removeEventListener('blur', onAway)
    tip.remove()
  }
}
