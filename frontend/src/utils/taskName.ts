/**
 * Task names are stored by the programmer as an item description of at most 64 UTF-8 bytes.
 */

export const TASK_NAME_BYTES = 64

const encoder = new TextEncoder()

export function utf8Length(text: string): number {
  return encoder.encode(text).length
}

/** The longest start of the text, in whole code points, whose UTF-8 form fits the limit. */
export function cutToUtf8Bytes(text: string, limit: number = TASK_NAME_BYTES): string {
  let bytes = 0
  let kept = ''
  for (const character of text) {
    const size = utf8Length(character)
    if (bytes + size > limit) break
    bytes += size
    kept += character
  }
  return kept
}

/**
 * The number of the next new task: the smallest n not below max(1, last + 1) that no task
 * name uses. Numbers keep growing during one visit even when a lower one is free again.
 */
export function nextTaskNumber(names: readonly string[], last: number, nameOf: (n: number) => string): number {
  const taken = new Set(names)
  let candidate = Math.max(1, last + 1)
  while (taken.has(nameOf(candidate))) candidate += 1
  return candidate
}

/** Where a 160 x 112 pixel menu opens so that it keeps 8 pixels from the window's edges. */
export function contextMenuPosition(x: number, y: number, width: number, height: number): { left: number; top: number } {
  return { left: Math.max(8, Math.min(x, width - 168)), top: Math.max(8, Math.min(y, height - 120)) }
}
