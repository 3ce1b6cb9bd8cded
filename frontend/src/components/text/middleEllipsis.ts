/** Characters kept whole at the end of a cut name: room for an extension and a version. */
export const KEPT_TAIL = 12

/**
 * Splits a one-line text for cutting in the middle: the head may lose its end to an ellipsis,
 * the tail (the name's last characters, say "-v1.2.hex") always shows. A text too short to
 * gain from a kept tail stays whole in the head. Splits between characters, never inside a
 * surrogate pair.
 */
export function splitForMiddleEllipsis(text: string, kept = KEPT_TAIL): { head: string; tail: string } {
  const characters = Array.from(text)
  if (characters.length <= kept * 2) return { head: text, tail: '' }
  return { head: characters.slice(0, -kept).join(''), tail: characters.slice(-kept).join('') }
}
