import { marked } from 'marked'
import { MANUAL_FIGURE_SIZES } from './manualContents'

export const FIGURE_PATH_PREFIX = 'images/corvane-manual/'

/** Every figure reference of the text pointed at the figure's shipped address. */
export function resolveFigures(markdown: string, figures: Readonly<Record<string, string>>): string {
  let text = markdown
  for (const [file, address] of Object.entries(figures)) text = text.split(`${FIGURE_PATH_PREFIX}${file}`).join(address)
  return text
}

/**
 * The manual without its own contents section: from the line "## 目录" or "## Contents" up to
 * and including the anchor line of the first chapter, which alone stays.
 */
export function removeContentsSection(markdown: string): string {
  const lines = markdown.split(/\r?\n/)
  const start = lines.findIndex((line) => /^## (目录|Contents)\s*$/.test(line))
  if (start < 0) return markdown
  const anchor = lines.findIndex((line, index) => index > start && /<a\s+id="product-overview"\s*>\s*<\/a>/.test(line))
  if (anchor < 0) return markdown
  return [...lines.slice(0, start), lines[anchor]!, ...lines.slice(anchor + 1)].join('\n')
}

/**
 * The manual as HTML: figures resolved, contents removed. Besides plain Markdown the reader
 * takes pipe tables, fenced code, struck-through text and bare web addresses as links; a line
 * break inside a paragraph is a blank, and raw HTML (the chapter anchors) passes through.
 * Every figure carries its size, so that a chapter scrolled to at opening stays in place
 * while the figures above it load.
 */
export function renderManual(markdown: string, figures: Readonly<Record<string, string>>): string {
  const prepared = removeContentsSection(resolveFigures(markdown, figures))
  let html = marked.parse(prepared, { async: false, gfm: true, breaks: false })
  for (const [file, address] of Object.entries(figures)) {
    const size = MANUAL_FIGURE_SIZES[file]
    if (size) html = html.split(`src="${address}"`).join(`src="${address}" width="${size[0]}" height="${size[1]}"`)
  }
  return html
}

/** The chapter id after the second "#" of a location hash, percent-decoded, or none. */
export function chapterFromHash(hash: string): string | null {
  const first = hash.indexOf('#')
  const second = first < 0 ? -1 : hash.indexOf('#', first + 1)
  if (second < 0) return null
  const raw = hash.slice(second + 1)
  if (raw === '') return null
  try {
    return decodeURIComponent(raw)
  } catch {
    return raw
  }
}
