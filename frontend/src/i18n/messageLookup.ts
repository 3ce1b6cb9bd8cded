import { publicFamilyForm, rewriteBrandWords } from './brand'
import type { BackendMessageEntry } from './backendMessageTable'

/** A text known exactly: the Chinese key of its entry and the entry's English text. */
export interface ExactMessage {
  readonly source: string
  readonly english: string
}

/** One written form of a table entry with placeholders, compiled for matching. */
export interface MessagePattern {
  readonly source: string
  readonly english: string
  /** Anchored at both ends; each placeholder is a lazy capture of any characters. */
  readonly expression: RegExp
  /** The placeholder numbers in the order this form captures them. */
  readonly indices: readonly number[]
  /** Placeholder numbers whose captured text is itself a message. */
  readonly nested: ReadonlySet<number>
  /** Length of the form's literal text: longer, more specific forms are tried first. */
  readonly score: number
}

export interface MessageLookup {
  readonly exactMessages: ReadonlyMap<string, ExactMessage>
  readonly messagePatterns: readonly MessagePattern[]
  /** Chinese key → English text, for literals written by the front end itself. */
  readonly englishByKey: ReadonlyMap<string, string>
}

/**
 * Placeholders whose captured text is a message of its own, beyond those that follow a
 * failure word (see `NESTED_AFTER`).
 */
export const nestedPlaceholders: Readonly<Record<string, readonly number[]>> = {
  '{0}完成：{1} · {2}{3}{4}': [0, 2, 3, 4],
  '供电电压拟合完成：{0}拟合，最大误差 {1} V；等待应用。': [0],
  '供电电压采样未完成：{0}': [0],
  '{0}必须是非负十进制整数': [0],
  '{0}超出支持范围': [0],
  '{0}；关闭供电失败，请断开目标：{1}': [0, 1],
  '查空完成：{0}': [0],
  // The field labels of these checks ("器件 Part ID", "Orvel updater 公钥" …) are entries of
  // their own; without this the English text would keep the Chinese label.
  '{0}不能为空': [0],
  '{0}不是有效 Base64': [0],
  '{0}不是有效 UTF-8': [0],
  // What a failed verify's tool said of its first difference, then the verification sentence.
  '地址 0x{0}：器件 0x{1}，固件 0x{2}。{3}': [3],
  '{0} 地址 0x{1}：器件 0x{2}，固件 0x{3}。{4}': [4],
  '{0} 地址 0x{1}。{2}': [2],
  '地址 0x{0}。{1}': [1],
  '校验区域 {0}：{1}': [1],
}

/** A placeholder after "…失败：" and the like carries the underlying error message. */
const NESTED_AFTER = /(?:失败|异常|损坏|无效|退出 ICP|关闭供电)[^{}]*[:：]\s*$/

const PLACEHOLDER = /\{(\d+)\}/g

export function hasPlaceholder(text: string): boolean {
  return /\{\d+\}/.test(text)
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

/** The placeholder numbers of a key that hold nested messages. */
export function nestedOf(source: string): Set<number> {
  const nested = new Set(nestedPlaceholders[source] ?? [])
  for (const match of source.matchAll(PLACEHOLDER)) {
    if (NESTED_AFTER.test(source.slice(0, match.index))) nested.add(Number(match[1]))
  }
  return nested
}

/** Compiles one written form `form` of the entry (source, english). */
export function compilePattern(
  source: string,
  english: string,
  form: string,
  nested: ReadonlySet<number>,
): MessagePattern {
  const indices = [...form.matchAll(PLACEHOLDER)].map((match) => Number(match[1]))
  const pieces = form.split(/\{\d+\}/)
  const expression = new RegExp(`^${pieces.map(escapeRegExp).join('([\\s\\S]*?)')}$`)
  const score = Array.from(pieces.join('')).length
  return { source, english, expression, indices, nested, score }
}

/** The same entry in the other spellings it may reach the user in. */
function variants(source: string, english: string) {
  return {
    raw: publicFamilyForm(source),
    zhBranded: rewriteBrandWords(source, 'zh'),
    enBranded: rewriteBrandWords(english, 'en'),
  }
}

/**
 * Builds the lookup structures from the message table (in table order) and the bare error
 * codes. Texts without placeholders go into one map, recognised in both directions; texts
 * with placeholders become patterns, sorted longest literal text first (ties keep table order).
 */
export function buildMessageLookup(
  table: readonly BackendMessageEntry[],
  codes: Readonly<Record<string, string>>,
): MessageLookup {
  const exactMessages = new Map<string, ExactMessage>()
  const patterns: MessagePattern[] = []
  const englishByKey = new Map<string, string>()

  for (const [source, english] of table) {
    englishByKey.set(source, english)
    const { raw, zhBranded, enBranded } = variants(source, english)
    if (hasPlaceholder(source)) {
      const nested = nestedOf(source)
      const forms = [source, english]
      if (raw !== source) forms.push(raw)
      if (zhBranded !== source) forms.push(zhBranded)
      if (enBranded !== english) forms.push(enBranded)
      for (const form of forms) patterns.push(compilePattern(source, english, form, nested))
      continue
    }
    const entry: ExactMessage = { source, english }
    exactMessages.set(source, entry)
    if (raw !== source) exactMessages.set(raw, entry)
    if (zhBranded !== source) exactMessages.set(zhBranded, entry)
    if (enBranded !== english) exactMessages.set(enBranded, entry)
    // A shared English text belongs to the first entry that has it.
    if (!exactMessages.has(english)) exactMessages.set(english, entry)
  }

  for (const [code, message] of Object.entries(codes)) {
    exactMessages.set(code, { source: message, english: englishByKey.get(message) ?? message })
  }

  const messagePatterns = patterns
    .map((pattern, order) => ({ pattern, order }))
    .sort((a, b) => b.pattern.score - a.pattern.score || a.order - b.order)
    .map(({ pattern }) => pattern)

  return { exactMessages, messagePatterns, englishByKey }
}
