// The history page after simulated programming runs, and the manual in both languages: every
// chapter reachable from its contents column, every figure loaded, chapter links followed.

const CHAPTERS = [
  'product-overview', 'safety-and-wiring', 'installation-and-connection', 'task-management', 'target-and-firmware',
  'online-programming', 'advanced-settings', 'rolling-code', 'offline-task', 'offline-handler', 'history-and-logs',
  'updates', 'data-and-backup', 'troubleshooting',
]

export async function historyPageChecks({ page, origin, check, shot, expectEqual }) {
  const rowIds = () => page.locator('.history-page tbody tr').evaluateAll((rows) => rows.map((row) => row.dataset.record))

  await check('history: lists the programming runs with search, filters and the log dialog', async () => {
    // A link, not a load: the history lives only as long as the page.
    await page.locator('[data-route="history"]').click()
    await page.locator('.history-page .data-table').waitFor()
    const all = await rowIds()
    // The task page's program run of the session comes first, then the four samples.
    if (all.length < 5 || !['h1', 'h2', 'h3', 'h4'].every((id) => all.includes(id))) throw new Error(`records ${JSON.stringify(all)}`)
    const programmed = await page.locator('.history-page tbody tr', { hasText: 'app.hex' }).first().innerText()
    if (!programmed.includes('PELK6F346') || !programmed.includes('成功')) throw new Error(`program run ${JSON.stringify(programmed)}`)

    await page.locator('[data-testid="history-search"]').fill('pelk6f346')
    const found = await rowIds()
    if (!found.includes('h1') || found.includes('h2')) throw new Error(`search by chip name found ${JSON.stringify(found)}`)
    await page.locator('[data-testid="history-search"]').fill('SENSOR-V1')
    expectEqual(await rowIds(), ['h4'], 'search by firmware name')
    expectEqual(await page.locator('tr[data-record="h4"] td').nth(4).innerText(), '0.9 s', 'rounded duration')
    // A result as the table shows it is found too, and the field shows where the keyboard is.
    await page.locator('[data-testid="history-search"]').fill('失败')
    expectEqual(await rowIds(), ['h3'], 'search by result')
    await page.locator('[data-testid="history-search"]').fill('')
    await page.keyboard.press('Shift+Tab')
    await page.keyboard.press('Tab')
    expectEqual(await page.locator('.search-field').evaluate((field) => getComputedStyle(field).outlineStyle), 'solid', 'focus ring of the search field')

    await page.locator('[data-testid="history-result"]').selectOption('failed')
    expectEqual(await rowIds(), ['h3'], 'failed records')
    await page.locator('[data-testid="history-chip"]').selectOption('pelk6f346')
    await page.locator('.history-page .table-empty', { hasText: '没有符合条件的记录' }).waitFor()
    await page.locator('[data-testid="history-result"]').selectOption('all')
    await page.locator('[data-testid="history-chip"]').selectOption('all')

    await page.locator('tr[data-record="h3"] [data-action="details"]').click()
    const dialog = page.locator('.modal-layer.detail-dialog')
    await dialog.waitFor()
    expectEqual(await dialog.locator('.detail-line-number').allInnerTexts(), ['01', '02', '03'], 'numbered log lines')
    if (!(await dialog.innerText()).includes('目标签名不匹配')) throw new Error('the log lines are missing')
    await shot('history-details')
    await dialog.locator('.modal-backdrop').click({ position: { x: 5, y: 5 } })
    await dialog.waitFor({ state: 'detached' })
    await page.locator('tr[data-record="h4"] [data-action="details"]').click()
    await dialog.waitFor()
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })
    await shot('history')
    await page.locator('[data-route="tasks"]').click()
    await page.locator('.task-page').waitFor()
  })
}

export async function helpPageChecks({ page, origin, check, shot, expectEqual }) {
  const activeEntry = () => page.locator('.manual-toc a.active').getAttribute('href')
  // The page scrolls at once for a reader who asks for reduced motion, as this test does. A
  // chapter is reached when its anchor stands near the top with its entry active, or when the
  // page cannot scroll further.
  const chapterReached = (id) => page.waitForFunction((wanted) => {
    const anchor = document.getElementById(wanted)
    const area = anchor?.closest('.main-content')
    if (!anchor || !area) return false
    const top = anchor.getBoundingClientRect().top - area.getBoundingClientRect().top
    const atEnd = area.scrollTop + area.clientHeight >= area.scrollHeight - 2
    const active = document.querySelector('.manual-toc a.active')?.getAttribute('href')
    return atEnd || (active === `#${wanted}` && top >= 0 && top <= 130)
  }, id)

  async function everyChapterAndFigure(language) {
    await page.locator('.manual-content h1').waitFor()
    expectEqual(await page.locator('.manual-toc a').evaluateAll((links) => links.map((a) => a.getAttribute('href'))),
      CHAPTERS.map((id) => `#${id}`), `${language} contents`)
    const headings = await page.locator('.manual-content h2').allInnerTexts()
    if (headings.some((text) => /^(目录|Contents)$/.test(text.trim()))) throw new Error(`${language}: the manual's own contents remain`)
    const images = await page.locator('.manual-content img').evaluateAll((all) => all.map((image) => ({
      src: image.getAttribute('src'), loaded: image.complete && image.naturalWidth > 0,
    })))
    await Promise.all((await page.locator('.manual-content img').all()).map((image) => image.scrollIntoViewIfNeeded()))
    await page.waitForFunction(() => [...document.querySelectorAll('.manual-content img')].every((image) => image.complete && image.naturalWidth > 0))
    expectEqual(images.length, 12, `${language} figures`)
    const misdeclared = await page.locator('.manual-content img').evaluateAll((all) => all
      .filter((image) => image.naturalWidth !== Number(image.getAttribute('width')) || image.naturalHeight !== Number(image.getAttribute('height')))
      .map((image) => image.getAttribute('src')))
    expectEqual(misdeclared, [], `${language} figures whose declared size is not their own`)
    if (images.some((image) => image.src.includes('images/corvane-manual/'))) throw new Error(`${language}: unresolved figure ${JSON.stringify(images)}`)
    for (const id of CHAPTERS) {
      await page.locator(`.manual-toc a[href="#${id}"]`).click()
      await chapterReached(id)
    }
    expectEqual(page.url().endsWith('#/help'), true, `${language}: contents links keep the route`)
  }

  await check('help: every chapter of the Chinese manual is reachable and every figure loads', async () => {
    await page.emulateMedia({ reducedMotion: 'reduce' })
    await page.goto(`${origin}/#/help`)
    await page.locator('.manual-content h1', { hasText: 'Pelk Programmer 通用使用手册' }).waitFor()
    expectEqual(await activeEntry(), '#product-overview', 'first entry active')
    await everyChapterAndFigure('zh')
    await shot('help-zh')
  })

  await check('help: a chapter link opens the page on its chapter and the language switch keeps it', async () => {
    await page.goto(`${origin}/#/`)
    await page.locator('.task-page').waitFor()
    await page.goto(`${origin}/#/help#offline-handler`)
    await chapterReached('offline-handler')
    await page.locator('.language-button').click()
    await page.locator('.manual-content h1', { hasText: 'Pelk Programmer User Manual' }).waitFor()
    await page.waitForFunction(() => document.querySelector('.manual-toc a.active')?.getAttribute('href') === '#offline-handler')
    expectEqual(await page.locator('.manual-toc a.active').innerText(), '10. Offline Configuration and Handler', 'English entry')
    await shot('help-en-chapter')
  })

  await check('help: every chapter of the English manual is reachable and every figure loads', async () => {
    await page.goto(`${origin}/#/help`)
    await everyChapterAndFigure('en')
    await page.locator('.language-button').click()
    await page.locator('.manual-content h1', { hasText: 'Pelk Programmer 通用使用手册' }).waitFor()
  })

  await check('help: the task page help shortcut and the new-window button', async () => {
    await page.goto(`${origin}/#/`)
    await page.locator('.task-page').waitFor()
    await page.locator('.help-shortcut[href="#/help#target-and-firmware"]').first().click()
    await page.waitForFunction(() => document.querySelector('.manual-toc a.active')?.getAttribute('href') === '#target-and-firmware')
    const [popup] = await Promise.all([page.context().waitForEvent('page'), page.locator('.help-open-window').click()])
    await popup.waitForLoadState()
    expectEqual(new URL(popup.url()).hash, '#/help?standalone=1#target-and-firmware', 'help window address')
    await popup.locator('.app-shell.manual-standalone-window .help-page.standalone-help').waitFor()
    await popup.waitForFunction(() => document.querySelector('.manual-toc a.active')?.getAttribute('href') === '#target-and-firmware')
    expectEqual(await popup.locator('.help-open-window').count(), 0, 'no new-window button in the help window')
    await popup.close()
    await page.emulateMedia({ reducedMotion: null })
  })
}
