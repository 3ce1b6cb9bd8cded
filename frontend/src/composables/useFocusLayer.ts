import { nextTick, onBeforeUnmount, onMounted, toValue, watch, type MaybeRefOrGetter, type Ref } from 'vue'

/**
 * Keyboard and focus for anything that opens over the page: dialogs, drawers, popovers and
 * menus, as users of desktop applications expect them. While a layer is open:
 * - the focus moves into it (its first `[autofocus]` element, else its first control, else
 *   the layer itself) and returns to the element that had it when the layer closes;
 * - Tab and Shift+Tab cycle through the layer's controls (when `trapFocus` is on);
 * - Escape calls `onEscape`; a layer without it (a question that must be answered) ignores it.
 * Layers stack: only the one opened last answers the keyboard.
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
}

const FOCUSABLE = [
  'a[href]', 'button:not([disabled])', 'input:not([disabled]):not([type="hidden"])', 'select:not([disabled])',
  'textarea:not([disabled])', '[tabindex]:not([tabindex="-1"])', '[contenteditable="true"]',
].join(',')

interface OpenLayer {
  element: () => HTMLElement | null
  options: FocusLayerOptions
}

const stack: OpenLayer[] = []

/** The controls of a layer that the keyboard can reach, in document order. */
export function focusableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((element) =>
    !element.closest('[inert]') && !element.classList.contains('modal-backdrop') && !element.classList.contains('drawer-backdrop')
    && !element.classList.contains('popover-layer') && element.getAttribute('aria-hidden') !== 'true')
}

function onKeydown(event: KeyboardEvent): void {
  const top = stack[stack.length - 1]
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

function push(layer: OpenLayer): void {
  if (stack.length === 0) document.addEventListener('keydown', onKeydown, true)
  stack.push(layer)
}

function remove(layer: OpenLayer): void {
  const at = stack.indexOf(layer)
  if (at >= 0) stack.splice(at, 1)
  if (stack.length === 0) document.removeEventListener('keydown', onKeydown, true)
}

/** Keyboard and focus handling for the layer whose root element is `element`. */
export function useFocusLayer(element: Ref<HTMLElement | null>, options: FocusLayerOptions = {}): void {
  const layer: OpenLayer = { element: () => element.value, options }
  let opener: HTMLElement | null = null
  let active = false

  async function activate(): Promise<void> {
    if (active) return
    active = true
    opener = document.activeElement instanceof HTMLElement ? document.activeElement : null
    push(layer)
    if (options.focusOnOpen === false) return
    await nextTick()
    const root = element.value
    if (!root || !active) return
    const target = root.querySelector<HTMLElement>('[autofocus]') ?? focusableIn(root)[0] ?? root
    if (target === root && !root.hasAttribute('tabindex')) root.setAttribute('tabindex', '-1')
    target.focus()
  }

  function deactivate(): void {
    if (!active) return
    active = false
    remove(layer)
    const back = opener
    opener = null
    // Only when the focus was inside the layer (or went nowhere): a click elsewhere keeps its own.
    const current = document.activeElement
    const root = element.value
    const lost = !current || current === document.body || (root !== null && root.contains(current))
    if (back && back.isConnected && lost) back.focus()
  }

  onMounted(() => {
    watch(() => (options.open === undefined ? true : toValue(options.open)), (open) => {
      if (open) void activate()
      else deactivate()
    }, { immediate: true })
  })
  onBeforeUnmount(deactivate)
}
