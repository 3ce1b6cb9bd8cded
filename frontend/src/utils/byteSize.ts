const KIB = 1024
const MIB = 1024 * 1024

/** A storage size as the offline page shows it: bytes, KiB with one decimal or MiB with two. */
export function byteSizeText(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes)) return '—'
  if (bytes >= MIB) return `${(bytes / MIB).toFixed(2)} MiB`
  if (bytes < KIB) return `${bytes} B`
  return `${(bytes / KIB).toFixed(1)} KiB`
}
