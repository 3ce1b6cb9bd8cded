export { brandText, translateBackendMessage, translateLiteral } from './translate'
export { currentLanguage, setInterfaceLanguage } from './language'
export { i18n, LOCALE_STORAGE_KEY } from './instance'
export type { Language } from './brand'
