/**
 * String literals of a C++ source text, for checking that every Chinese message of the
 * back end has an entry in the message table.
 *
 * The scanner knows what it must to find literals reliably: line and block comments,
 * ordinary and raw string literals with their encoding prefixes, escapes, character
 * literals and the digit separators of numbers (1'000'000). Adjacent literals are joined,
 * as the compiler joins them. Preprocessor lines are scanned like code.
 */

export interface CppStringLiteral {
  /** The literal's value, escapes decoded. */
  readonly value: string
  /** 1-based line of the literal's first character. */
  readonly line: number
}

const SIMPLE_ESCAPES: Readonly<Record<string, string>> = {
  n: '\n', t: '\t', r: '\r', '0': '\0', a: '\x07', b: '\b', f: '\f', v: '\v',
  '\\': '\\', '"': '"', "'": "'", '?': '?',
}

const ENCODING_PREFIXES = new Set(['u8', 'u', 'U', 'L', 'R', 'u8R', 'uR', 'UR', 'LR'])
const IDENTIFIER = /[A-Za-z_][A-Za-z0-9_]*/y
// A pp-number: digits with letters, points, digit separators (1'000) and exponent signs.
const NUMBER = /\.?[0-9](?:[eEpP][+-]|'[A-Za-z0-9_]|[A-Za-z0-9_.])*/y

/** Decodes the escapes of an ordinary literal's body. */
function decodeEscapes(body: string): string {
  return body.replace(/\\(x[0-9A-Fa-f]+|u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}|[0-7]{1,3}|.)/gs, (_m, esc: string) => {
    const simple = SIMPLE_ESCAPES[esc]
    if (simple !== undefined) return simple
    if (/^[xuU]/.test(esc)) return String.fromCodePoint(parseInt(esc.slice(1), 16))
    if (/^[0-7]+$/.test(esc)) return String.fromCodePoint(parseInt(esc, 8))
    return esc
  })
}

/** The end of a quoted run that starts at `open` (a '"' or "'"), escapes skipped. */
function quotedEnd(source: string, open: number): number {
  const quote = source[open]
  let k = open + 1
  while (k < source.length && source[k] !== quote && source[k] !== '\n') k += source[k] === '\\' ? 2 : 1
  return Math.min(k, source.length)
}

/** A token matched by a sticky expression at `at`, or "". */
function tokenAt(expression: RegExp, source: string, at: number): string {
  expression.lastIndex = at
  return expression.exec(source)?.[0] ?? ''
}

/** Every string literal of `source`, adjacent literals joined, in source order. */
export function cppStringLiterals(source: string): CppStringLiteral[] {
  const literals: CppStringLiteral[] = []
  let pending: CppStringLiteral | undefined
  let prefix = ''
  let line = 1
  let i = 0

  const flush = () => {
    if (pending) literals.push(pending)
    pending = undefined
  }
  const advanceTo = (end: number) => {
    for (let k = i; k < end; k += 1) if (source[k] === '\n') line += 1
    i = end
  }
  const addLiteral = (value: string, startLine: number) => {
    pending = pending ? { value: pending.value + value, line: pending.line } : { value, line: startLine }
  }

  while (i < source.length) {
    const ch = source[i] ?? ''
    const next = source[i + 1]
    const literalPrefix = prefix
    prefix = ''
    if (ch === '/' && next === '/') {
      const end = source.indexOf('\n', i)
      advanceTo(end < 0 ? source.length : end)
    } else if (ch === '/' && next === '*') {
      const end = source.indexOf('*/', i + 2)
      advanceTo(end < 0 ? source.length : end + 2)
    } else if (ch === '"' && literalPrefix.endsWith('R')) {
      const open = source.indexOf('(', i)
      const delimiter = source.slice(i + 1, open < 0 ? i + 1 : open)
      const close = open < 0 ? -1 : source.indexOf(`)${delimiter}"`, open)
      const startLine = line
      addLiteral(close < 0 ? '' : source.slice(open + 1, close), startLine)
      advanceTo(close < 0 ? source.length : close + delimiter.length + 2)
    } else if (ch === '"') {
      const end = quotedEnd(source, i)
      addLiteral(decodeEscapes(source.slice(i + 1, end)), line)
      advanceTo(Math.min(end + 1, source.length))
    } else if (ch === "'") {
      flush()
      advanceTo(Math.min(quotedEnd(source, i) + 1, source.length))
    } else if (/\s/.test(ch)) {
      advanceTo(i + 1)
    } else {
      const word = tokenAt(IDENTIFIER, source, i) || tokenAt(NUMBER, source, i) || ch
      const quoteFollows = source[i + word.length] === '"' || source[i + word.length] === "'"
      if (ENCODING_PREFIXES.has(word) && quoteFollows) {
        prefix = word // the literal that follows carries it; the run goes on
      } else {
        flush()
      }
      advanceTo(i + word.length)
    }
  }
  flush()
  return literals
}
