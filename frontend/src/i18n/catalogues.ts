import { catalogBrandRewrite, type Language } from './brand'
import { en } from './catalogue/en'
import type { CatalogueOf } from './catalogue/types'
import { zh } from './catalogue/zh'

/** The key structure shared by both catalogues. */
export type MessageSchema = CatalogueOf<typeof zh>

/**
 * The catalogues as the interface shows them: built once, before the i18n instance, with
 * the brand rewrite applied to every text of both languages.
 */
export const catalogues: Readonly<Record<Language, MessageSchema>> = {
  zh: catalogBrandRewrite(zh, 'zh'),
  en: catalogBrandRewrite(en, 'en'),
}
