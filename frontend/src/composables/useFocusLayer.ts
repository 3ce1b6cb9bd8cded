import { nextTick, onBeforeUnmount, onMounted, toValue, watch, type MaybeRefOrGetter, type Ref } from 'vue'

/**
 * Keyboard and focus for anything that opens over the page: dialogs, drawers, popovers and
 * menus, as users of desktop applications expect them. While a layer is open:
 * - the focus moves into it (its first `[autofocus]` element, else its first control, else
 *   the layer itself) and returns to the element that had it when the layer closes;
 * - Tab and Shift+Tab cycle through the layer's controls (when `trapFocus` is on);
 * - Escape calls `onEscape`; a layer without it (a question that must be answered) ignores it.
 * Layers stack: only the top one (the one opened last, unless a layer lies above all others)
 * answers the keyboard; under a dialog or drawer the others are inert, and when the top one
 * closes the focus goes back to the next one, to the control that had it there.
 */
export interface FocusLayerOptions {
  /** Whether the layer is open; always open when absent (the component's life). */
  open?: MaybeRefOrGetter<boolean>
  /** Called on Escape; without it Escape does nothing. */
  onEscape?: () => void
  /** Keep Tab inside the layer (dialogs and drawers); menus and popovers may let it out. */
  trapFocus?: boolean
  /** Move the focus into the layer when it opens (default on). */
  focusOnOpen?: boolean
  /** The layer lies above every other one (drawn and for the keyboard), whenever it opened. */
  above?: boolean
}

const FOCUSABLE = [
  'a[href]', 'button:not([disabled])', 'input:not([disabled]):not([type="hidden"])', 'select:not([disabled])',
  'textarea:not([disabled])', '[tabindex]:not([tabindex="-1"])', '[contenteditable="true"]',
].join(',')

interface OpenLayer {
  element: () => HTMLElement | null
  options: FocusLayerOptions
  /** Where the focus goes when this layer closes with no layer left beneath it. */
  opener: HTMLElement | null
  /** The element that had the focus in this layer when a higher layer covered it. */
  lastFocus: HTMLElement | null
}

/** The open layers, lowest first; the last one takes the keyboard. */
const stack: OpenLayer[] = []
/** The layers this module made inert, so that an inert the page set itself is left alone. */
const madeInert = new WeakSet<HTMLElement>()

/**
 * The control that last had the focus. A button that starts a dialog is often disabled while
 * the dialog is being prepared, which drops the focus to the body; the dialog then returns the
 * focus to this control instead.
 */
let lastFocused: HTMLElement | null = null
if (typeof document !== 'undefined') {
  document.addEventListener('focusin', (event) => {
    if (event.target instanceof HTMLElement && event.target !== document.body) lastFocused = event.target
  }, true)
}

/** The controls of a layer that the keyboard can reach, in document order. */
export function focusableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((element) =>
    !element.closest('[inert]') && !element.classList.contains('modal-backdrop') && !element.classList.contains('drawer-backdrop')
    && !element.classList.contains('popover-layer') && element.getAttribute('aria-hidden') !== 'true')
}

const topLayer = (): OpenLayer | undefined => stack[stack.length - 1]

function onKeydown(event: KeyboardEvent): void {
  const top = topLayer()
  const root = top?.element()
  if (!top || !root) return
  if (event.key === 'Escape') {
    if (!top.options.onEscape) return
    event.preventDefault()
    event.stopPropagation()
    top.options.onEscape()
    return
  }
  if (event.key !== 'Tab' || !top.options.trapFocus) return
  const controls = focusableIn(root)
  if (controls.length === 0) {
    event.preventDefault()
    root.focus()
    return
  }
  const first = controls[0]!
  const last = controls[controls.length - 1]!
  const active = document.activeElement
  const inside = active instanceof HTMLElement && root.contains(active)
  if (event.shiftKey && (!inside || active === first || active === root)) {
    event.preventDefault()
    last.focus()
  } else if (!event.shiftKey && (!inside || active === last)) {
    event.preventDefault()
    first.focus()
  }
}

/**
 * Under a modal top layer (a dialog or drawer) every other open layer is inert: no focus, no
 * keys, no clicks, until the top one closes. A layer that holds the top one (a menu opened
 * inside a dialog) stays live.
 */
function syncInert(): void {
  const top = topLayer()
  const topRoot = top?.element() ?? null
  const modal = top?.options.trapFocus === true
  for (const layer of stack) {
    const root = layer.element()
    if (!root) continue
    const cover = modal && layer !== top && topRoot !== null && !root.contains(topRoot)
    if (cover && !root.hasAttribute('inert')) {
      root.setAttribute('inert', '')
      madeInert.add(root)
    } else if (!cover && madeInert.has(root)) {
      root.removeAttribute('inert')
      madeInert.delete(root)
    }
  }
}

function release(root: HTMLElement | null): void {
  if (!root || !madeInert.has(root)) return
  root.removeAttribute('inert')
  madeInert.delete(root)
}

const rank = (layer: OpenLayer) => (layer.options.above ? 1 : 0)

/** Puts the layer above every layer of its rank; a layer of a higher rank stays above it. */
function push(layer: OpenLayer): void {
  if (stack.length === 0) document.addEventListener('keydown', onKeydown, true)
  let at = stack.length
  while (at > 0 && rank(stack[at - 1]!) > rank(layer)) at -= 1
  const covered = at === stack.length ? stack[at - 1] : undefined
  if (covered) covered.lastFocus = focusInside(covered)
  // A layer that opens beneath the others at the bottom takes over the way back to the page.
  if (at === 0 && stack.length > 0) {
    layer.opener = stack[0]!.opener
    stack[0]!.opener = null
  }
  stack.splice(at, 0, layer)
  syncInert()
}

/** Takes the layer out; answers the layer that now takes the keyboard when this one had it. */
function remove(layer: OpenLayer): OpenLayer | undefined {
  const at = stack.indexOf(layer)
  if (at < 0) return undefined
  const wasTop = at === stack.length - 1
  stack.splice(at, 1)
  if (at === 0 && stack.length > 0 && stack[0]!.opener === null) stack[0]!.opener = layer.opener
  release(layer.element())
  syncInert()
  if (stack.length === 0) document.removeEventListener('keydown', onKeydown, true)
  return wasTop ? topLayer() : undefined
}

function focusInside(layer: OpenLayer): HTMLElement | null {
  const root = layer.element()
  const active = document.activeElement
  return root && active instanceof HTMLElement && root.contains(active) ? active : null
}

/** Moves the focus into a layer: where it was in it, else its `[autofocus]` element, else its first control. */
function focusLayer(layer: OpenLayer): void {
  const root = layer.element()
  if (!root) return
  const remembered = layer.lastFocus
  layer.lastFocus = null
  if (remembered && remembered.isConnected && root.contains(remembered) && focusableIn(root).includes(remembered)) {
    remembered.focus()
    return
  }
  const target = root.querySelector<HTMLElement>('[autofocus]') ?? focusableIn(root)[0] ?? root
  if (target === root && !root.hasAttribute('tabindex')) root.setAttribute('tabindex', '-1')
  target.focus()
}

/** Keyboard and focus handling for the layer whose root element is `element`. */
export function useFocusLayer(element: Ref<HTMLElement | null>, options: FocusLayerOptions = {}): void {
  const layer: OpenLayer = { element: () => element.value, options, opener: null, lastFocus: null }
  let active = false

  async function activate(): Promise<void> {
    if (active) return
    active = true
    const current = document.activeElement
    layer.opener = current instanceof HTMLElement && current !== document.body ? current
      : lastFocused?.isConnected ? lastFocused : null
    push(layer)
    if (options.focusOnOpen === false) return
    await nextTick()
    // A layer that opened beneath a higher one waits for its turn.
    if (!active || topLayer() !== layer) return
    focusLayer(layer)
  }

  function deactivate(): void {
    if (!active) return
    active = false
    // Only when the focus was inside the layer (or went nowhere): a click elsewhere keeps its own.
    const current = document.activeElement
    const root = element.value
    const lost = !current || current === document.body || (root !== null && root.contains(current))
    const back = layer.opener
    const next = remove(layer)
    layer.opener = null
    if (!lost) return
    if (next) focusLayer(next)
    else if (stack.length === 0 && back && back.isConnected) back.focus()
  }

  onMounted(() => {
    watch(() => (options.open === undefined ? true : toValue(options.open)), (open) => {
      if (open) void activate()
      else deactivate()
    }, { immediate: true })
  })
  onBeforeUnmount(deactivate)
}
