import { describe, expect, it } from 'vitest'
import { nextItemId } from './itemId'

const at = new Date(2026, 8, 8, 12, 0, 0, 700)

describe('nextItemId', () => {
  it.each([
    [[], '260908120000'],
    [['260908120000'], '260908120001'],
    [['260908120000', '260908120001'], '260908120002'],
    [['261231235959'], '270101000000'],
    [['251231235959'], '260908120000'],
    [['261301000000', '260231120000', 'abcdefghijkl', '2609081200'], '260908120000'],
  ])('with %j gives %s', (existing, expected) => {
    expect(nextItemId(existing, at)).toBe(expected)
  })
})
