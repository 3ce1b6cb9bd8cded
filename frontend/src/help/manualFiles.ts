import enManual from './manual/en.md?raw'
import zhManual from './manual/zh.md?raw'

/** The shipped address of every figure, by file name. */
export const manualFigures: Readonly<Record<string, string>> = Object.fromEntries(
  Object.entries(import.meta.glob<string>('../assets/manual/*.{png,svg}', { eager: true, query: '?url', import: 'default' }))
    .map(([path, address]) => [path.slice(path.lastIndexOf('/') + 1), address]),
)

export const manualText = (language: 'zh' | 'en'): string => (language === 'en' ? enManual : zhManual)
