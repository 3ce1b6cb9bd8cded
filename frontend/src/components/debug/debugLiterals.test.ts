import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { setInterfaceLanguage, translateBackendMessage } from '@/i18n'
import { FORMAT_LABELS } from '@/stores/avrdudeDebug/request'

const sources = [
  '../../views/AvrdudeDebugView.vue', './DebugCommandRail.vue', './DebugConsole.vue', './DebugEditableList.vue',
  './DebugOperationList.vue', '../../stores/avrdudeDebug/index.ts', '../../stores/avrdudeDebug/localPreview.ts',
  '../../stores/avrdudeDebug/debugBackend.ts', '../../stores/avrdudeDebug/consoleText.ts', '../../stores/avrdudeDebug/storage.ts',
].map((path) => readFileSync(fileURLToPath(new URL(path, import.meta.url)), 'utf8'))

/** Every quoted text of the debug console's sources that holds a Chinese character. */
const chineseLiterals = [...new Set(sources.flatMap((text) => [...text.matchAll(/'([^'\n]*[\u4e00-\u9fff][^'\n]*)'/g)].map((match) => match[1]!)))]

describe('debug console texts', () => {
  it('has an English text for every Chinese literal and format label', () => {
    setInterfaceLanguage('en')
    const untranslated = [...chineseLiterals, ...Object.values(FORMAT_LABELS)]
      .map((literal) => literal.replace(/\$\{[^}]+\}/g, 'x'))
      .filter((literal) => /[\u4e00-\u9fff]/.test(translateBackendMessage(literal)))
    setInterfaceLanguage('zh')
    expect(chineseLiterals.length).toBeGreaterThan(60)
    expect(untranslated).toEqual([])
  })
})
