import { describe, expect, it } from 'vitest'
import { changeLogReleases, filterChangeLog, findSoftwareRelease, formatReleaseDate } from './changeLog'

const versions = (releases: { version: string }[]) => releases.map((release) => release.version)

describe('the change log', () => {
  it('lists the fourteen releases in their published order, with every change in both languages', () => {
    expect(versions(filterChangeLog())).toEqual(['1.1.25', '1.1.24', '1.0.5', '1.1.23', '1.1.22', '1.1.21', '1.0.4', '1.1.19',
      '1.0.3', '1.1.18', '1.0.2', '1.1.17', '1.0.1', '1.1.16'])
    for (const item of changeLogReleases.flatMap((release) => release.items)) {
      expect(item.zh).toMatch(/[\u4e00-\u9fff]/)
      expect(item.en).not.toMatch(/[\u3000-\u9fff\uff00-\uffef]/)
    }
    expect(changeLogReleases.map((release) => release.items.length)).toEqual([3, 4, 1, 2, 4, 3, 2, 2, 2, 2, 2, 2, 2, 2])
  })

  it('filters by product and finds software releases only', () => {
    expect(versions(filterChangeLog('firmware'))).toEqual(['1.0.5', '1.0.4', '1.0.3', '1.0.2', '1.0.1'])
    expect(filterChangeLog('software')).toHaveLength(9)
    expect(findSoftwareRelease('1.1.25')).toBe(changeLogReleases[0])
    expect(findSoftwareRelease('1.0.5')).toBeUndefined()
    expect(findSoftwareRelease('1.1.20')).toBeUndefined()
  })

  it.each([
    ['2026-12-08', 'zh', '2026年12月8日'],
    ['2026-12-08', 'en', 'Dec 8, 2026'],
    ['2026-02-30', 'en', '2026-02-30'],
    ['8 Dec 2026', 'zh', '8 Dec 2026'],
    ['', 'en', ''],
  ])('shows %s in %s as %s', (date, locale, shown) => {
    expect(formatReleaseDate(date, locale)).toBe(shown)
  })
})
