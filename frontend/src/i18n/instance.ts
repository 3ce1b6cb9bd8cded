import { createI18n } from 'vue-i18n'
import type { Language } from './brand'
import { catalogues, type MessageSchema } from './catalogues'

/** Local-storage key of the chosen interface language. */
export const LOCALE_STORAGE_KEY = 'corvane-locale'

/** The language to start with: whatever was stored under the key, else Chinese. */
export function initialLocale(storage: Pick<Storage, 'getItem'> | undefined): string {
  return storage?.getItem(LOCALE_STORAGE_KEY) ?? 'zh'
}

function browserStorage(): Storage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage
  } catch {
    // Storage can be refused (privacy settings); the interface then starts in Chinese.
    return undefined
  }
}

/** A new i18n instance over the rewritten catalogues (composition interface only). */
export function createAppI18n(locale: string) {
  return createI18n<[MessageSchema], Language, false>({
    legacy: false,
    // A stored value other than "zh" and "en" is kept as it is; texts then fall back to Chinese.
    locale: locale as Language,
    fallbackLocale: 'zh',
    fallbackWarn: false,
    messages: catalogues,
  })
}

export type AppI18n = ReturnType<typeof createAppI18n>

/** The application's one i18n instance, created before any store so the first frame is right. */
export const i18n: AppI18n = createAppI18n(initialLocale(browserStorage()))
