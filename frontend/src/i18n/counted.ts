/**
 * The catalogue key for a text that counts something: English says "1 byte" but "2 bytes",
 * so a count of one has a key of its own, the same key followed by "One".
 */
export function counted(key: string, count: number): string {
  return count === 1 ? `${key}One` : key
}
