/**
 * Brand words. The interface never shows the tool's or the chip families' public names:
 * "PIC" reads "PelkB", "AVR" reads "PelkA", "ICSP" reads "ICP" and "AVRDUDE" reads
 * "programming engine" / "烧录引擎".
 *
 * A word is a run of ASCII letters, digits and "_"; every other character (CJK text,
 * blanks, punctuation) is a boundary. A word joined to letters or digits ("PIC16F628A")
 * is therefore never touched. The expressions carry no `u` flag on purpose: with `u` and
 * `i` together, "ſ" and "K" (Kelvin sign) would match ASCII letters.
 */

export type Language = 'zh' | 'en'

const WORD = 'A-Za-z0-9_'

/** A whole ASCII word, bounded by non-word characters or the ends of the text. */
function wholeWord(word: string, flags: string, tail = ''): RegExp {
  return new RegExp(`(?<![${WORD}])${word}(?![${WORD}])${tail}`, flags)
}

/** The tool's name in the interface language. */
export function engineName(language: Language): string {
  return language === 'en' ? 'programming engine' : '烧录引擎'
}

// Rewrite of the fixed catalogue texts: whole words, any case, no exceptions.
const CATALOGUE_RULES = {
  pic: wholeWord('PIC', 'gi'),
  avr: wholeWord('AVR', 'gi'),
  icsp: wholeWord('ICSP', 'gi'),
  avrdude: wholeWord('AVRDUDE', 'gi'),
}

// The blanks that set a Latin name apart from Chinese text; the Chinese engine name needs none.
const ENGINE_BLANKS = /(?<=[\u4e00-\u9fff]) ?(烧录引擎) ?(?=[\u4e00-\u9fff])/g

/** The brand rewrite of one catalogue text. */
export function rewriteCatalogueText(text: string, language: Language): string {
  const rewritten = text
    .replace(CATALOGUE_RULES.pic, 'PelkB')
    .replace(CATALOGUE_RULES.avr, 'PelkA')
    .replace(CATALOGUE_RULES.icsp, 'ICP')
    .replace(CATALOGUE_RULES.avrdude, engineName(language))
  return language === 'zh' ? rewritten.replace(ENGINE_BLANKS, '$1') : rewritten
}

/** A catalogue: texts in nested groups. */
export interface MessageTree {
  [key: string]: string | MessageTree
}

/** The catalogue with every text, through all nested groups, rewritten once. */
export function catalogBrandRewrite<T extends MessageTree>(tree: T, language: Language): T {
  const out: MessageTree = {}
  for (const [key, value] of Object.entries(tree)) {
    out[key] = typeof value === 'string'
      ? rewriteCatalogueText(value, language)
      : catalogBrandRewrite(value, language)
  }
  return out as T
}

// Rewrite of free texts (back-end messages, log lines). A word followed by "." and a word
// character is a file name ("pic.hex", "avr.conf") and stays; the tool's own files
// "avrdude.exe" and "avrdude.conf" stay too, while "avrdude.log" is rewritten.
const TEXT_RULES = {
  pic: wholeWord('PIC', 'gi', `(?!\\.[${WORD}])`),
  avr: wholeWord('AVR', 'gi', `(?!\\.[${WORD}])`),
  icsp: wholeWord('ICSP', 'gi'),
  avrdude: wholeWord('AVRDUDE', 'gi', `(?!\\.(?:exe|conf)(?![${WORD}]))`),
}

/** The brand rewrite of one free text (a message, a log line) for a language. */
export function rewriteBrandWords(text: string, language: Language): string {
  return text
    .replace(TEXT_RULES.pic, 'PelkB')
    .replace(TEXT_RULES.avr, 'PelkA')
    .replace(TEXT_RULES.icsp, 'ICP')
    .replace(TEXT_RULES.avrdude, engineName(language))
}

const PUBLIC_FAMILY = { pic: wholeWord('PIC', 'g'), avr: wholeWord('AVR', 'g') }
const PELK_FAMILY = { pelkB: wholeWord('PelkB', 'g'), pelkA: wholeWord('PelkA', 'g') }

/** A literal in the message table's spelling: "PIC" → "PelkB", "AVR" → "PelkA" (exact case). */
export function normalizeBrandKey(text: string): string {
  return text.replace(PUBLIC_FAMILY.pic, 'PelkB').replace(PUBLIC_FAMILY.avr, 'PelkA')
}

/** The reverse: a table key with the public family names, another spelling a message may arrive in. */
export function publicFamilyForm(text: string): string {
  return text.replace(PELK_FAMILY.pelkB, 'PIC').replace(PELK_FAMILY.pelkA, 'AVR')
}
