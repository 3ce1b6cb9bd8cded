import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs'
import { dirname, join, relative, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

/**
 * The front end's modules import one another without circles: a type or value two modules
 * share lives in a module both import. Type-only imports count too, so that a circle never
 * starts as types and turns into values later.
 */

const SRC = fileURLToPath(new URL('.', import.meta.url))
const SOURCE = /\.(?:ts|vue)$/
// `import … from '…'`, `export … from '…'` and `import '…'`, across lines.
const SPECIFIER = /(?:^|[;\s])(?:import|export)\s(?:[^'";]*?\sfrom\s)?['"]([^'"]+)['"]/g

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name)
    if (statSync(path).isDirectory()) return sources(path)
    return SOURCE.test(name) && !/\.test\.ts$/.test(name) ? [path] : []
  })
}

/** The file a specifier names inside src/, or undefined for packages and virtual modules. */
function resolveSpecifier(from: string, specifier: string): string | undefined {
  const base = specifier.startsWith('@/') ? join(SRC, specifier.slice(2))
    : specifier.startsWith('.') ? resolve(dirname(from), specifier) : undefined
  if (base === undefined) return undefined
  return [base, `${base}.ts`, `${base}.vue`, join(base, 'index.ts')].find((path) => existsSync(path) && statSync(path).isFile())
}

function importGraph(): Map<string, string[]> {
  const graph = new Map<string, string[]>()
  for (const file of sources(SRC)) {
    const text = readFileSync(file, 'utf8')
    const targets = [...text.matchAll(SPECIFIER)].map((match) => resolveSpecifier(file, match[1] ?? ''))
    graph.set(file, [...new Set(targets.filter((target): target is string => target !== undefined))])
  }
  return graph
}

/** Every circle found by a depth-first walk, each as the list of its modules. */
function circles(graph: Map<string, string[]>): string[][] {
  const found: string[][] = []
  const state = new Map<string, 'open' | 'done'>()
  const path: string[] = []
  const visit = (file: string) => {
    state.set(file, 'open')
    path.push(file)
    for (const next of graph.get(file) ?? []) {
      if (state.get(next) === 'open') found.push(path.slice(path.indexOf(next)).concat(next))
      else if (!state.has(next)) visit(next)
    }
    path.pop()
    state.set(file, 'done')
  }
  for (const file of graph.keys()) if (!state.has(file)) visit(file)
  return found
}

describe('module graph', () => {
  it('finds a circle where there is one', () => {
    const graph = new Map([['a', ['b']], ['b', ['c']], ['c', ['a']], ['d', ['a']]])
    expect(circles(graph)).toEqual([['a', 'b', 'c', 'a']])
  })

  it('has no import circles', () => {
    const named = circles(importGraph()).map((circle) => circle.map((file) => relative(SRC, file)).join(' → '))
    expect(named).toEqual([])
  })
})
