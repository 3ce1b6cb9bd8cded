import { afterEach, describe, expect, it } from 'vitest'
import { i18n, setInterfaceLanguage, translateLiteral } from '@/i18n'
import type { AppContext } from './context'
import { createLogModule, logEntryText } from './logModule'

function useLanguage(language: 'zh' | 'en'): void {
  setInterfaceLanguage(language)
  i18n.global.locale.value = language
}

afterEach(() => useLanguage('zh'))

describe('log lines in the language of the moment', () => {
  const log = () => createLogModule({ settings: { logLevel: 'info' } } as unknown as AppContext)

  it.each([
    ['a literal written in Chinese', 'zh', () => translateLiteral('开始烧录 {0}', 'PELK6F346'), '开始烧录 PELK6F346', 'Programming started: PELK6F346'],
    ['a literal written in English', 'en', () => translateLiteral('开始擦除 {0}', 'PELK6F346'), '开始擦除 PELK6F346', 'Erase started: PELK6F346'],
    ['a catalogue line written in Chinese', 'zh', () => ({ key: 'offline.projectCreated' }), '已新建任务', 'Task created'],
    ['a catalogue line with a value', 'en', () => ({ key: 'offline.openLocalTaskSuccess', params: { name: 'Board A' } }),
      /Board A/, /Board A/],
  ] as const)('shows %s in either language', (_name, written, message, zh, en) => {
    useLanguage(written)
    const { logs, addLog } = log()
    addLog(message())
    const entry = logs.value[0]!
    useLanguage('zh')
    expect(logEntryText(entry)).toMatch(zh)
    useLanguage('en')
    expect(logEntryText(entry)).toMatch(en)
    expect(logEntryText(entry)).not.toMatch(/\p{Script=Han}/u)
  })
})
