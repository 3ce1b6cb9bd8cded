import { browserStorage, type KeyValueStore } from '@/utils/settingsReaders'
import { debugId, mergeOverDefault } from './request'
import type { AvrdudeDebugHistoryEntry, AvrdudeDebugPreset, AvrdudeDebugRequest } from './types'

export const PRESETS_KEY = 'corvane-avrdude-debug-presets-v1'
export const HISTORY_KEY = 'corvane-avrdude-debug-history-v1'
export const HISTORY_KEPT = 20
export const UNSUPPORTED_PRESET_FILE = '预设文件格式或版本不受支持'

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value)

/** The items of a stored list; a missing key, unreadable text or another version gives none. */
export function readStoredItems(key: string, storage: KeyValueStore | undefined = browserStorage()): unknown[] {
  try {
    const text = storage?.getItem(key)
    if (!text) return []
    const parsed: unknown = JSON.parse(text)
    return isRecord(parsed) && parsed.schemaVersion === 1 && Array.isArray(parsed.items) ? parsed.items : []
  } catch {
    return []
  }
}

/** Stores a list; a refused or full storage keeps the list in memory only. */
export function writeStoredItems(key: string, items: unknown[], storage: KeyValueStore | undefined = browserStorage()): void {
  try {
    storage?.setItem(key, JSON.stringify({ schemaVersion: 1, items }))
  } catch {
    // The page goes on with what it holds.
  }
}

/** Stored presets with their requests merged over the default one; unusable entries are dropped. */
export function readPresets(defaults: () => AvrdudeDebugRequest, storage?: KeyValueStore): AvrdudeDebugPreset[] {
  return readStoredItems(PRESETS_KEY, storage).flatMap((item) => {
    if (!isRecord(item) || typeof item.name !== 'string' || item.name.trim() === '' || !isRecord(item.request)) return []
    return [{
      id: typeof item.id === 'string' && item.id ? item.id : debugId(),
      name: item.name,
      request: mergeOverDefault(item.request, defaults()),
      updatedAt: typeof item.updatedAt === 'number' ? item.updatedAt : 0,
    }]
  })
}

export function readHistory(storage?: KeyValueStore): AvrdudeDebugHistoryEntry[] {
  return readStoredItems(HISTORY_KEY, storage)
    .filter((item): item is AvrdudeDebugHistoryEntry => isRecord(item) && typeof item.id === 'string')
    .slice(0, HISTORY_KEPT)
}

/** The exchange file of presets, two-space indented. */
export function exportPresetsText(presets: readonly AvrdudeDebugPreset[]): string {
  return JSON.stringify({ schemaVersion: 1, presets }, null, 2)
}

/**
 * The presets of an exchange file, each with a new id, `now` as its time and its request
 * merged over the default one; entries without a name or a request are skipped. Fails with
 * the unsupported-file text unless the file is version 1 with a list of presets.
 */
export function parsePresetFile(text: string, defaults: () => AvrdudeDebugRequest, now: number): AvrdudeDebugPreset[] {
  let parsed: unknown
  try {
    parsed = JSON.parse(text)
  } catch {
    throw new Error(UNSUPPORTED_PRESET_FILE)
  }
  if (!isRecord(parsed) || parsed.schemaVersion !== 1 || !Array.isArray(parsed.presets)) {
    throw new Error(UNSUPPORTED_PRESET_FILE)
  }
  return parsed.presets.flatMap((entry) => {
    if (!isRecord(entry) || typeof entry.name !== 'string' || entry.name.trim() === '' || !isRecord(entry.request)) return []
    return [{ id: debugId(now), name: entry.name, request: mergeOverDefault(entry.request, defaults()), updatedAt: now }]
  })
}
