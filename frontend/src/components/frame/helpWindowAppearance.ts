import type { Ref } from 'vue'
import { readAppearance, type Appearance } from '@/stores/app/settings'
import { STORAGE_KEYS, type KeyValueStore } from '@/utils/settingsReaders'

export type AppearanceRefs = { [K in keyof Appearance]: Ref<Appearance[K]> }

const APPEARANCE_KEYS: ReadonlySet<string> = new Set([STORAGE_KEYS.locale, STORAGE_KEYS.theme, STORAGE_KEYS.fontSize])

/**
 * The help window follows the language, theme and text size chosen in the main window. The
 * main window stores each choice; the storage event tells every other window of the page's
 * origin, which reads the three settings again (a cleared storage, key null, included).
 * Returns the function that stops following.
 */
export function followStoredAppearance(refs: AppearanceRefs, storage: KeyValueStore, target: Window = window): () => void {
  const onStorage = (event: StorageEvent) => {
    if (event.key !== null && !APPEARANCE_KEYS.has(event.key)) return
    const stored = readAppearance(storage)
    refs.locale.value = stored.locale
    refs.theme.value = stored.theme
    refs.fontSize.value = stored.fontSize
  }
  target.addEventListener('storage', onStorage)
  return () => target.removeEventListener('storage', onStorage)
}
