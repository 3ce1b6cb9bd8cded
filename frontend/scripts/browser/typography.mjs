// English takes its apostrophes and quotes from a Latin face: they are narrow, not the full-width
// forms (one em each) the CJK face gives them for Chinese text.

/** The widths of ’ “ ” in the page's text font, as fractions of the font size. */
const punctuationWidths = (page) => page.evaluate(() => {
  const probe = document.createElement('span')
  probe.style.cssText = 'position: absolute; visibility: hidden; white-space: pre; font-size: 40px; font-family: var(--font-text)'
  document.body.append(probe)
  const widths = ['’', '“', '”'].map((mark) => {
    probe.textContent = mark
    return Math.round((probe.getBoundingClientRect().width / 40) * 100) / 100
  })
  probe.remove()
  return widths
})

export async function typographyChecks({ page, origin, check }) {
  await check('typography: English apostrophes and quotes are drawn narrow, from a Latin face', async () => {
    await page.goto(`${origin}/#/`)
    await page.locator('.topbar').waitFor()
    const button = page.locator('.language-button')
    if ((await button.innerText()).trim() !== '中') await button.click()
    await page.waitForFunction(() => document.documentElement.lang === 'en')
    try {
      const wide = (await punctuationWidths(page)).filter((width) => width >= 0.75)
      if (wide.length > 0) throw new Error(`full-width punctuation in English: ${JSON.stringify(await punctuationWidths(page))} of the font size`)
    } finally {
      await button.click()
      await page.waitForFunction(() => document.documentElement.lang === 'zh-CN')
    }
  })
}
