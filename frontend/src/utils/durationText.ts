/**
 * Milliseconds as seconds with a fixed number of decimals, rounded half up from the whole
 * milliseconds: 850 ms is "0.9" and 1005 ms is "1.01". Dividing first and formatting the
 * float would round 0.85 down, since it is stored as 0.8499….
 */
export function secondsText(ms: number, decimals: number): string {
  const unitsPerSecond = 10 ** decimals
  const units = Math.round((ms * unitsPerSecond) / 1000)
  return (units / unitsPerSecond).toFixed(decimals)
}
