/**
 * A deep copy of plain JSON data. Unlike structuredClone it accepts the reactive proxies
 * that store values hand over, and it drops what JSON cannot carry.
 */
export function jsonCopy<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T)
}
