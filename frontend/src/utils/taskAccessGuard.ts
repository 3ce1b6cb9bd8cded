/**
 * Which events inside a task editor count as an edit while the task workspace is blocked.
 * Reading controls (marked `data-task-read`), read-only inputs, navigation and copy keys and
 * secondary mouse buttons pass; everything else on a control inside `data-task-editor` is an edit.
 */

const CONTROL = 'input, select, textarea, button, [contenteditable="true"], [role="button"]'
const PASSING_KEYS = new Set(['Tab', 'Shift', 'Control', 'Alt', 'Meta', 'Escape'])

function controlOf(target: Element): Element | null {
  const control = target.closest(CONTROL)
  if (control) return control
  return target.closest('label')?.querySelector('input, select, textarea') ?? null
}

export function blockedEdit(event: Event): boolean {
  const target = event.target
  if (!(target instanceof Element)) return false
  if (target.closest('[data-task-read]')) return false
  const control = controlOf(target)
  if (!control || !control.closest('[data-task-editor]')) return false
  if (control instanceof HTMLInputElement && control.readOnly) return false
  if (event instanceof KeyboardEvent) {
    if (PASSING_KEYS.has(event.key)) return false
    if ((event.ctrlKey || event.metaKey) && /^[ac]$/i.test(event.key)) return false
  }
  if (event instanceof MouseEvent && event.button !== 0) return false
  return true
}
