/**
 * An open select list is drawn over the page, and the tooltip of the select (or of the row
 * or card around it that carries the title) would be drawn over the list. While a select
 * has the focus, the titles on it and around it are set aside and come back when it leaves.
 */
const KEPT = 'data-quiet-title'

function setAside(select: Element): void {
  for (let node: Element | null = select; node; node = node.parentElement) {
    const title = node.getAttribute('title')
    if (title === null) continue
    node.setAttribute(KEPT, title)
    node.removeAttribute('title')
  }
}

function bringBack(select: Element): void {
  for (let node: Element | null = select; node; node = node.parentElement) {
    const title = node.getAttribute(KEPT)
    if (title === null) continue
    // A title the page set meanwhile is the newer one.
    if (!node.hasAttribute('title')) node.setAttribute('title', title)
    node.removeAttribute(KEPT)
  }
}

/** Quiets the tooltips around every select of the document while it has the focus; returns the undo. */
export function quietTooltipsWhileSelecting(doc: Document): () => void {
  const isSelect = (target: EventTarget | null): target is HTMLSelectElement =>
    target instanceof doc.defaultView!.HTMLSelectElement
  const onFocusIn = (event: FocusEvent) => { if (isSelect(event.target)) setAside(event.target) }
  const onFocusOut = (event: FocusEvent) => { if (isSelect(event.target)) bringBack(event.target) }
  doc.addEventListener('focusin', onFocusIn)
  doc.addEventListener('focusout', onFocusOut)
  return () => {
    doc.removeEventListener('focusin', onFocusIn)
    doc.removeEventListener('focusout', onFocusOut)
  }
}
