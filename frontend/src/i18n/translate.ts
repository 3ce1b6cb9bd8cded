import { rewriteBrandWords, type Language } from './brand'
import { BackendMessageTable, type BackendMessageEntry } from './backendMessageTable'
import { errorCodeMessages } from './errorCodes'
import { currentLanguage } from './language'
import { ExtraMessageTable } from './extraMessageTable'
import { buildMessageLookup, type MessageLookup } from './messageLookup'
import { createMessageTranslator, type MessageTranslator } from './translator'

/** Every message the interface translates: the main table, then this back end's own. */
export const allBackendMessages: readonly BackendMessageEntry[] = [
  ...BackendMessageTable,
  ...ExtraMessageTable,
]

let shared: { lookup: MessageLookup; translator: MessageTranslator } | undefined

/** The lookup structures and translator, built on first use and only read afterwards. */
function sharedTranslator() {
  if (!shared) {
    const lookup = buildMessageLookup(allBackendMessages, errorCodeMessages)
    shared = { lookup, translator: createMessageTranslator(lookup) }
  }
  return shared
}

export function messageLookup(): MessageLookup {
  return sharedTranslator().lookup
}

/** The brand rewrite of one text for a language (the interface language by default). */
export function brandText(text: string, language: Language = currentLanguage()): string {
  return rewriteBrandWords(text, language)
}

/**
 * A Chinese literal written by a store, utility or the simulator, in the interface language
 * of this moment, with `{0}`, `{1}` … filled from `values` in order.
 */
export function translateLiteral(literal: string, ...values: unknown[]): string {
  return sharedTranslator().translator.translateLiteral(literal, currentLanguage(), values)
}

/**
 * Any text that came from the back end or was stored (errors, log entries, progress
 * messages, labels), translated where it is displayed so a change of language renders it
 * anew. Works from Chinese to English and back; null and undefined give "".
 */
export function translateBackendMessage(value: unknown, language: Language = currentLanguage()): string {
  return sharedTranslator().translator.translateBackendMessage(value, language)
}
