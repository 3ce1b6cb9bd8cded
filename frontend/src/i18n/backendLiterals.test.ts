import { readdirSync, readFileSync } from 'node:fs'
import { join, relative } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import allowList from './backend-literal-allowlist.json'
import { cppStringLiterals } from './cppLiterals'
import { allBackendMessages, translateBackendMessage } from './translate'

/**
 * Every Chinese string literal of the back end's C++ sources must reach the user in English
 * too: either the message table translates it as it stands (exactly or through a pattern),
 * or it is a piece of a table key that the code joins with other pieces at run time
 * ("读取 " + region + " 数据失败：" + error). Literals that are never shown are listed, with a
 * reason, in backend-literal-allowlist.json.
 */

const FRONTEND_DIR = fileURLToPath(new URL('../../', import.meta.url))
const BACKEND_SOURCES = join(FRONTEND_DIR, '../src')
const HAN = /\p{Script=Han}/u
// Between the pieces of a key the code inserts values, never Chinese text of its own.
const VALUE = '[^\\p{Script=Han}]*?'

interface AllowedLiteral { literal: string; reason: string }

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name)
    if (entry.isDirectory()) return sourceFiles(path)
    return /\.(?:cpp|hpp)$/.test(entry.name) ? [path] : []
  })
}

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

/**
 * For a key "t0{0}t1{1}…tk": every run of its pieces from t_i to t_j, with a value wherever
 * a placeholder stands, including one before t_i (i > 0) and one after t_j (j < k).
 */
function keyPieces(key: string): RegExp[] {
  const texts = key.split(/\{\d+\}/)
  const runs: RegExp[] = []
  for (let i = 0; i < texts.length; i += 1) {
    for (let j = i; j < texts.length; j += 1) {
      const body = texts.slice(i, j + 1).map(escape).join(VALUE)
      const head = i > 0 ? VALUE : ''
      const tail = j < texts.length - 1 ? VALUE : ''
      runs.push(new RegExp(`^${head}${body}${tail}$`, 'u'))
    }
  }
  return runs
}

const PIECES = allBackendMessages.filter(([zh]) => /\{\d+\}/.test(zh)).flatMap(([zh]) => keyPieces(zh))

/** A format string's "{}" holes numbered as the table numbers them. */
const numberHoles = (literal: string) => {
  let n = 0
  return literal.replace(/\{\}/g, () => `{${n++}}`)
}

function isTranslated(literal: string): boolean {
  if (!HAN.test(translateBackendMessage(numberHoles(literal), 'en'))) return true
  return PIECES.some((piece) => piece.test(literal))
}

describe('back-end literal check', () => {
  it.each([
    ['已有设备操作正在运行', true],
    ['读取 {} 数据失败：{}', true],
    ['读取 config 数据失败：{0}', true],
    ['读取 ', true],
    [' 数据失败：', true],
    ['读取 flash 数据失败：', true],
    ['起始值必须是非负十进制整数', true],
    ['读取', false],
    ['一条没有条目的消息', false],
    ['读取 闪存 数据失败：', false],
  ])('%s → %s', (literal, expected) => {
    expect(isTranslated(literal)).toBe(expected)
  })
})

describe('Chinese texts of the back end', () => {
  const allowed = new Map((allowList.literals as AllowedLiteral[]).map((entry) => [entry.literal, entry.reason]))

  it('names a reason for every allowed literal', () => {
    for (const [literal, reason] of allowed) expect(reason.trim(), literal).not.toBe('')
  })

  it('all have a message-table entry', () => {
    const missing = sourceFiles(BACKEND_SOURCES).flatMap((file) =>
      cppStringLiterals(readFileSync(file, 'utf8'))
        .filter(({ value }) => HAN.test(value) && !allowed.has(value) && !isTranslated(value))
        .map(({ value, line }) => `${relative(FRONTEND_DIR, file)}:${line}: ${JSON.stringify(value)}`))
    expect(missing, 'Chinese literals without a message-table entry').toEqual([])
    // Every literal of the back end is matched against the whole table: seconds on a busy machine.
  }, 60_000)
})
