import { describe, expect, it } from 'vitest'
import { splitForMiddleEllipsis } from '../middleEllipsis'

describe('cutting a one-line text in the middle', () => {
  const long = `${'firmware-release-'.repeat(12)}v1.2.3.hex`
  it.each([
    ['a short name stays whole', 'app.hex', 4, { head: 'app.hex', tail: '' }],
    ['a name twice the kept tail stays whole', 'abcdefgh', 4, { head: 'abcdefgh', tail: '' }],
    ['a longer name keeps its end', 'abcdefghi', 4, { head: 'abcde', tail: 'fghi' }],
    ['characters outside the basic plane are not split', `${'😀'.repeat(9)}`, 4, { head: '😀'.repeat(5), tail: '😀'.repeat(4) }],
  ])('%s', (_, text, kept, parts) => {
    expect(splitForMiddleEllipsis(text, kept)).toEqual(parts)
  })

  it('keeps the extension and version of a long file name, and the whole text across both parts', () => {
    const { head, tail } = splitForMiddleEllipsis(long)
    expect(tail).toBe('e-v1.2.3.hex')
    expect(head + tail).toBe(long)
  })
})
