/**
 * Offline item ids: 12 ASCII digits YYMMDDhhmmss in local time, years 2000 to 2099.
 */

const two = (value: number) => String(value).padStart(2, '0')

/** The 12-digit id of a moment (local time). */
export function formatItemId(moment: Date): string {
  return two(moment.getFullYear() % 100) + two(moment.getMonth() + 1) + two(moment.getDate())
    + two(moment.getHours()) + two(moment.getMinutes()) + two(moment.getSeconds())
}

/** The moment an id names, or none when it is not 12 digits of a real local time. */
export function parseItemId(id: string): Date | undefined {
  if (!/^\d{12}$/.test(id)) return undefined
  const [yy, mo, dd, hh, mi, ss] = (id.match(/\d\d/g) ?? []).map(Number) as [number, number, number, number, number, number]
  const moment = new Date(2000 + yy, mo - 1, dd, hh, mi, ss)
  return formatItemId(moment) === id ? moment : undefined
}

/**
 * A new item id: never earlier than the present second, later than every valid id of the
 * list that is not in the past, and not in the list.
 */
export function nextItemId(existing: readonly string[], now: Date = new Date()): string {
  let candidate = new Date(now.getTime())
  candidate.setMilliseconds(0)
  for (const id of existing) {
    const moment = parseItemId(id)
    if (moment && moment.getTime() >= candidate.getTime()) candidate = new Date(moment.getTime() + 1000)
  }
  const taken = new Set(existing)
  while (taken.has(formatItemId(candidate))) candidate = new Date(candidate.getTime() + 1000)
  return formatItemId(candidate)
}
