import { describe, expect, it } from 'vitest'
import { clockTimeText } from './clockTime'

describe('times of day', () => {
  it.each([['zh'], ['en']])('use the 24-hour clock in %s', (locale) => {
    expect(clockTimeText(new Date(2026, 11, 27, 16, 17, 46).getTime(), locale)).toBe('16:17:46')
    expect(clockTimeText(new Date(2026, 11, 27, 4, 7, 6).getTime(), locale)).toBe('04:07:06')
  })
})
