import { describe, expect, it } from 'vitest'
import { MANUAL_FIGURES, manualContents } from './manualContents'
import { chapterFromHash, removeContentsSection, renderManual } from './prepareManual'
import { standaloneManualAddress } from './helpWindow'
import en from './manual/en.md?raw'
import zh from './manual/zh.md?raw'

const figures = Object.fromEntries(MANUAL_FIGURES.map((file) => [file, `./assets/${file}`]))

describe('the two manuals', () => {
  it.each([['zh', zh], ['en', en]] as const)('%s: every chapter has its anchor and heading, every figure is used and resolved', (language, text) => {
    const html = renderManual(text, figures)
    manualContents[language].forEach((entry) => {
      expect(html).toContain(`<a id="${entry.id}"></a>`)
      expect(html).toContain(`<h2>${entry.label.replace('&', '&amp;')}</h2>`)
    })
    for (const file of MANUAL_FIGURES) expect(html).toContain(`src="./assets/${file}"`)
    expect(html).not.toContain('images/corvane-manual/')
    expect(html).not.toMatch(/<h2>(目录|Contents)<\/h2>/)
    expect(html).toContain('$XDG_DATA_HOME/com.kestrune.programmer/program-tasks.json')
  })
})

describe('manual preparation', () => {
  it('removes the contents section up to the first anchor, with either line end', () => {
    const text = ['# T', '', '## Contents', '', '- [1. A](#product-overview)', '', '<a id="product-overview"></a>', '', '## 1. A'].join('\r\n')
    expect(removeContentsSection(text).split('\n')).toEqual(['# T', '', '<a id="product-overview"></a>', '', '## 1. A'])
  })

  it.each([
    ['#/help#rolling-code', 'rolling-code'],
    ['#/help?standalone=1#offline-handler', 'offline-handler'],
    ['#/help#%E7%9B%AE', '目'],
    ['#/help', null],
    ['#/help#', null],
    ['', null],
  ])('takes the chapter of %s', (hash, chapter) => {
    expect(chapterFromHash(hash)).toBe(chapter)
  })

  it('points the help window at the help route, keeping the chapter', () => {
    expect(standaloneManualAddress('pelk://localhost/index.html#/help#rolling-code', 'rolling-code'))
      .toBe('pelk://localhost/index.html#/help?standalone=1#rolling-code')
    expect(standaloneManualAddress('http://127.0.0.1:5173/', null)).toBe('http://127.0.0.1:5173/#/help?standalone=1')
  })
})
