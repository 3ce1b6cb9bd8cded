import type { Language } from './brand'
import { i18n } from './instance'

/** The interface language as one of the two codes: "en" exactly, anything else is Chinese. */
export function currentLanguage(): Language {
  return i18n.global.locale.value === 'en' ? 'en' : 'zh'
}

/** Switches every catalogue text at once. */
export function setInterfaceLanguage(locale: string): void {
  i18n.global.locale.value = (locale === 'en' ? 'en' : 'zh')
  // Screen readers, hyphenation and fonts follow the document's language.
  if (typeof document !== 'undefined') document.documentElement.lang = locale === 'en' ? 'en' : 'zh-CN'
}
