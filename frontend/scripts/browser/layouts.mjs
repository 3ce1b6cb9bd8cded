// The window sizes, languages and text sizes a layout check walks through, and the language
// switch the checks share.
import { inStore } from './settingsPage.mjs'

export const WINDOW_SIZES = [[1024, 680], [1360, 840]]
export const LANGUAGES = ['zh', 'en']
export const FONT_SIZES = ['standard', 'large']

/** Switches the page to `language` with the top bar's button and waits until the page took it. */
export async function setLanguage(page, language) {
  const button = page.locator('.language-button')
  if (((await button.innerText()).trim() === '中') !== (language === 'en')) await button.click()
  await page.waitForFunction((lang) => document.documentElement.lang.startsWith(lang), language)
}

/**
 * Runs `body` once per text size, language and window size, and leaves the page as the
 * other checks expect it: standard text, Chinese, 1360 × 840.
 */
export async function eachLayout(page, body) {
  try {
    for (const fontSize of FONT_SIZES) {
      await inStore(page, 'app', (store, size) => { store.fontSize = size }, fontSize)
      for (const language of LANGUAGES) {
        await setLanguage(page, language)
        for (const [width, height] of WINDOW_SIZES) {
          await page.setViewportSize({ width, height })
          await body({ width, height, language, fontSize, where: `${width} × ${height}, ${language}, ${fontSize} text` })
        }
      }
    }
  } finally {
    await inStore(page, 'app', (store) => { store.fontSize = 'standard' })
    await setLanguage(page, 'zh')
    await page.setViewportSize({ width: 1360, height: 840 })
  }
}
