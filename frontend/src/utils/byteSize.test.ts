import { describe, expect, it } from 'vitest'
import { byteSizeText } from './byteSize'

describe('byte size text', () => {
  it.each([
    [undefined, '—'],
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KiB'],
    [1536, '1.5 KiB'],
    [28416, '27.8 KiB'],
    [1048575, '1024.0 KiB'],
    [1048576, '1.00 MiB'],
    [3 * 1048576, '3.00 MiB'],
  ])('shows %j as %j', (bytes, text) => {
    expect(byteSizeText(bytes)).toBe(text)
  })
})
