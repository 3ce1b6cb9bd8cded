import { computed, onBeforeUnmount, onMounted, ref, watch, type Ref } from 'vue'

/** The rows of a long list that are drawn, and the heights that stand in for the rest. */
export interface RowWindow {
  first: number
  end: number
  before: number
  after: number
}

export interface WindowedRowsOptions {
  /** The height of a row until one has been drawn and measured. */
  estimatedHeight: number
  /** Rows drawn at least beyond each edge of the view. */
  overscan: number
  /** The number of rows by which the band moves. */
  step: number
}

/** The ancestors that clip what of `element` is in view: those that scroll or hide overflow. */
function clippingAncestors(element: HTMLElement): HTMLElement[] {
  const clipping: HTMLElement[] = []
  for (let parent = element.parentElement; parent !== null; parent = parent.parentElement) {
    if (getComputedStyle(parent).overflowY !== 'visible') clipping.push(parent)
  }
  return clipping
}

/**
 * Draws only the rows of a long list that are in view, plus a few either side: `body` holds
 * the drawn rows (its `[data-row]` children) and stands for all `count` of them, the rows above and below the window taking `before` and `after` pixels.
 * A row's height is the mean of the drawn rows' heights, so the list keeps its full height
 * and its scroll bar. The view is measured at most once per animation frame.
 */
export function useWindowedRows(count: Ref<number>, body: Ref<HTMLElement | null>, options: WindowedRowsOptions) {
  const rowHeight = ref(options.estimatedHeight)
  const viewTop = ref(0)
  const viewHeight = ref(window.innerHeight)
  let clipping: HTMLElement[] = []
  let frameRequested = false

  // The part of the window's height that every clipping ancestor lets through, measured from
  // the top of the rows.
  function measure(): void {
    const element = body.value
    if (!element) return
    const rows = [...element.children].filter((row): row is HTMLElement => row instanceof HTMLElement && row.dataset.row !== undefined)
    const drawn = rows.reduce((sum, row) => sum + row.offsetHeight, 0)
    if (drawn > 0) rowHeight.value = drawn / rows.length
    let top = 0
    let bottom = window.innerHeight
    for (const ancestor of clipping) {
      const area = ancestor.getBoundingClientRect()
      if (area.height === 0) continue
      top = Math.max(top, area.top)
      bottom = Math.min(bottom, area.bottom)
    }
    const rowsTop = element.getBoundingClientRect().top
    viewTop.value = top - rowsTop
    viewHeight.value = Math.max(0, bottom - top)
  }

  function onScroll(): void {
    if (frameRequested) return
    frameRequested = true
    requestAnimationFrame(() => {
      frameRequested = false
      measure()
    })
  }

  // The drawn rows are a band around the view reaching `overscan` to `overscan + step - 1` rows
  // beyond its top, of a length that covers the view and `overscan` rows beyond its bottom
  // wherever the view stands within a step. The band moves whole steps of `step` rows, both
  // ends in the same frame, so a scroll builds a few rows at a time as the view reaches them:
  // a band that waited for the view to leave it and then moved whole would build dozens of
  // rows in one frame, and one that moved with every row would change the page at every step.
  const first = ref(0)
  const end = ref(0)
  watch([viewTop, viewHeight, rowHeight, count], () => {
    const height = rowHeight.value
    const total = count.value
    const step = options.step
    const viewFirst = Math.min(total, Math.max(0, Math.floor(viewTop.value / height)))
    const viewRows = Math.ceil(viewHeight.value / height) + 1
    first.value = Math.max(0, Math.floor((viewFirst - options.overscan) / step) * step)
    end.value = Math.min(total, first.value + viewRows + 2 * options.overscan + step)
  }, { immediate: true })

  const rowWindow = computed<RowWindow>(() => ({
    first: first.value,
    end: end.value,
    before: first.value * rowHeight.value,
    after: (count.value - end.value) * rowHeight.value,
  }))

  // Any scroll of the page's areas, in the capture phase: scroll events do not bubble.
  onMounted(() => {
    document.addEventListener('scroll', onScroll, { capture: true, passive: true })
    window.addEventListener('resize', onScroll)
  })
  onBeforeUnmount(() => {
    document.removeEventListener('scroll', onScroll, { capture: true })
    window.removeEventListener('resize', onScroll)
  })
  watch(body, (element) => {
    clipping = element ? clippingAncestors(element) : []
    measure()
  }, { flush: 'post', immediate: true })
  // A new list (another filter) keeps the scroll position; its rows are measured once drawn.
  watch(count, onScroll, { flush: 'post' })

  return { rowWindow }
}
