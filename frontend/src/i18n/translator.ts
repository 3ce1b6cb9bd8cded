import { engineName, normalizeBrandKey, rewriteBrandWords, type Language } from './brand'
import type { MessageLookup } from './messageLookup'

/** Texts nest (an error inside an error); deeper texts are shown as they are. */
const MAX_DEPTH = 6
/** The cache is emptied whole when it reaches this size, never trimmed. */
export const TRANSLATION_CACHE_LIMIT = 2000

// A path is shown as it is, brand words included: a Windows drive path ("C:\", "C:/"), a
// UNC path ("\\server") or, on Linux, an absolute path ("/dev/ttyACM0", "/usr/bin/avrdude").
const PATH_START = /^(?:[A-Za-z]:[\\/]|\\\\|\/)/
const BLANK_CHECK_ITEM = /^(?:FLASH|EEPROM) (?:空|存在数据|blank|contains data)$/
const VOLTAGE_SUFFIX = /^([\s\S]+?)( · (?:目标电压|Target voltage) [0-9.]+ V)( · VPP [0-9.]+ V)?$/
const ERROR_PREFIX = /^(?:Error|错误):\s*([\s\S]*)$/
const TOOL_LOG_PREFIX = 'AVRDUDE · '
const TOOL_LOG_ARROW = ' → '

/** Replaces every `{n}` by the text of value n, or by nothing when there is none. */
export function fillPlaceholders(text: string, values: readonly unknown[]): string {
  return text.replace(/\{(\d+)\}/g, (_match, index: string) => {
    const value = values[Number(index)]
    return value === undefined || value === null ? '' : String(value)
  })
}

export interface MessageTranslator {
  /** Any value's text in `language`, recognised exactly, by pattern or by its structure. */
  translateBackendMessage(value: unknown, language: Language): string
  /** A Chinese literal of the front end in `language`, with `{0}`, `{1}` … filled in. */
  translateLiteral(literal: string, language: Language, values: readonly unknown[]): string
  /** Number of cached translations (for tests of the cache limit). */
  cacheSize(): number
}

/** A translator over one set of lookup structures, with its own cache. */
export function createMessageTranslator(lookup: MessageLookup): MessageTranslator {
  const cache = new Map<string, string>()

  function translate(text: string, depth: number, language: Language): string {
    if (text === '' || depth > MAX_DEPTH || PATH_START.test(text)) return text
    const cacheKey = `${language}:${text}`
    const cached = cache.get(cacheKey)
    if (cached !== undefined) return cached

    const structured = translateStructure(text, depth, language)
    if (structured !== undefined) return structured

    let result = translateKnown(text, language)
    if (result === undefined) {
      result = translateByPattern(text, depth, language) ?? text
      if (result === text) result = translateComposite(text, depth, language)
    }
    if (result === text) result = rewriteBrandWords(text, language)

    if (cache.size >= TRANSLATION_CACHE_LIMIT) cache.clear()
    cache.set(cacheKey, result)
    return result
  }

  /** Blank-check summaries and voltage suffixes: translated part by part, never cached. */
  function translateStructure(text: string, depth: number, language: Language): string | undefined {
    const items = text.split('; ')
    if (items.length >= 2 && items.every((item) => BLANK_CHECK_ITEM.test(item))) {
      return items.map((item) => translate(item, depth + 1, language)).join('; ')
    }
    const voltage = VOLTAGE_SUFFIX.exec(text)
    if (voltage) {
      const [, body = '', supply = '', vpp = ''] = voltage
      return translate(body, depth + 1, language) + translate(supply, depth + 1, language) + vpp
    }
    return undefined
  }

  function translateKnown(text: string, language: Language): string | undefined {
    const entry = lookup.exactMessages.get(text)
    if (!entry) return undefined
    return language === 'en'
      ? rewriteBrandWords(entry.english, 'en')
      : rewriteBrandWords(entry.source, language)
  }

  function translateByPattern(text: string, depth: number, language: Language): string | undefined {
    for (const pattern of lookup.messagePatterns) {
      const match = pattern.expression.exec(text)
      if (!match) continue
      const values: string[] = []
      pattern.indices.forEach((index, position) => {
        const captured = match[position + 1] ?? ''
        values[index] = pattern.nested.has(index) ? translate(captured, depth + 1, language) : captured
      })
      const target = language === 'en' ? pattern.english : pattern.source
      return fillPlaceholders(rewriteBrandWords(target, language), values)
    }
    return undefined
  }

  /**
   * "Error: …" lines, the tool's debug log lines ("AVRDUDE · operation → line") and
   * multi-line texts, piece by piece; each form is tried while nothing has changed yet.
   */
  function translateComposite(text: string, depth: number, language: Language): string {
    let result = text
    const error = ERROR_PREFIX.exec(text)
    if (error) {
      const label = language === 'en' ? 'Error' : '错误'
      result = `${label}: ${translate(error[1] ?? '', depth + 1, language)}`
    }
    const arrow = text.indexOf(TOOL_LOG_ARROW)
    if (result === text && text.startsWith(TOOL_LOG_PREFIX) && arrow >= 0) {
      const operation = text.slice(TOOL_LOG_PREFIX.length, arrow)
      const line = text.slice(arrow + TOOL_LOG_ARROW.length)
      result = `${engineName(language)} · ${translate(operation, depth + 1, language)}`
        + `${TOOL_LOG_ARROW}${translate(line, depth + 1, language)}`
    }
    if (result === text && text.includes('\n')) {
      result = text.split('\n').map((line) => translate(line, depth + 1, language)).join('\n')
    }
    return result
  }

  return {
    translateBackendMessage(value, language) {
      if (value === null || value === undefined) return ''
      return translate(String(value), 0, language)
    },
    translateLiteral(literal, language, values) {
      const key = normalizeBrandKey(literal)
      const text = language === 'en' ? (lookup.englishByKey.get(key) ?? key) : key
      return fillPlaceholders(rewriteBrandWords(text, language), values)
    },
    cacheSize: () => cache.size,
  }
}
