import { readdirSync, readFileSync } from 'node:fs'
import { join, relative } from 'node:path'
import { fileURLToPath } from 'node:url'
import ts from 'typescript'
import { describe, expect, it } from 'vitest'
import { translateBackendMessage } from './translate'

/**
 * The front end's own texts that reach the log, the progress card or an error: every Chinese
 * literal handed to `translateLiteral` must have a message-table entry, so that it is written
 * in the interface language and a stored line is shown again in the language of the moment.
 * Log calls take such a literal or a catalogue key (`{ key, params }`), never a text already
 * rendered by the catalogue (`t(...)`) or a bare Chinese literal.
 */

const SOURCES = fileURLToPath(new URL('../', import.meta.url))
const HAN = /\p{Script=Han}/u

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name)
    if (entry.isDirectory()) return entry.name === '__tests__' ? [] : sourceFiles(path)
    return /\.(?:ts|vue)$/.test(entry.name) && !/\.test\.ts$|\.d\.ts$/.test(entry.name) ? [path] : []
  })
}

/** The script blocks of a single-file component, or the whole text of a module. */
function scriptText(path: string, text: string): string {
  if (!path.endsWith('.vue')) return text
  return [...text.matchAll(/<script[^>]*>([\s\S]*?)<\/script>/g)].map((match) => match[1]).join('\n')
}

interface Finding { file: string; line: number; text: string }

/** String literals reachable as the value of an expression (through conditions and parentheses). */
function literalValues(node: ts.Expression): string[] {
  if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) return [node.text]
  if (ts.isParenthesizedExpression(node)) return literalValues(node.expression)
  if (ts.isConditionalExpression(node)) return [...literalValues(node.whenTrue), ...literalValues(node.whenFalse)]
  return []
}

function calleeName(call: ts.CallExpression): string {
  const callee = call.expression
  if (ts.isIdentifier(callee)) return callee.text
  if (ts.isPropertyAccessExpression(callee)) return callee.name.text
  return ''
}

function walk(path: string) {
  const source = ts.createSourceFile(path, scriptText(path, readFileSync(path, 'utf8')), ts.ScriptTarget.Latest, true)
  const literals: Finding[] = []
  const rendered: Finding[] = []
  const at = (node: ts.Node, text: string): Finding =>
    ({ file: relative(SOURCES, path), line: source.getLineAndCharacterOfPosition(node.getStart()).line + 1, text })
  const visit = (node: ts.Node) => {
    if (ts.isCallExpression(node) && node.arguments[0]) {
      const name = calleeName(node)
      const first = node.arguments[0]
      if (name === 'translateLiteral') {
        for (const value of literalValues(first)) if (HAN.test(value)) literals.push(at(first, value))
      }
      if (name === 'addLog') {
        for (const value of literalValues(first)) if (HAN.test(value)) rendered.push(at(first, value))
        if (ts.isCallExpression(first) && calleeName(first) === 't') rendered.push(at(first, first.getText(source)))
      }
    }
    ts.forEachChild(node, visit)
  }
  visit(source)
  return { literals, rendered }
}

const found = sourceFiles(SOURCES).filter((path) => !path.includes(`${join('src', 'i18n')}`)).map(walk)
const show = (finding: Finding) => `${finding.file}:${finding.line}: ${finding.text}`

describe('the front end\'s own texts', () => {
  it('finds the literals of the log calls', () => {
    const literals = found.flatMap((file) => file.literals).map((finding) => finding.text)
    expect(literals).toContain('开始烧录 {0}')
    expect(literals).toContain('完整读取')
  })

  it('all have a message-table entry', () => {
    const missing = found.flatMap((file) => file.literals)
      .filter((finding) => HAN.test(translateBackendMessage(finding.text, 'en')))
    expect(missing.map(show), 'literals without a message-table entry').toEqual([])
  })

  it('reach the log as literals or catalogue keys, never as rendered text', () => {
    expect(found.flatMap((file) => file.rendered).map(show)).toEqual([])
  })
})
