// Buttons that must stay inside their box at the large text size, in both languages: the
// pending rolling code's three answers in its dialog, the target-data card's connect button
// with its longest label, and the debug page's operation fields, which must leave the row's
// up and down buttons uncovered.
import { inStore } from './settingsPage.mjs'
import { LANGUAGES, WINDOW_SIZES, setLanguage as switchLanguage } from './layouts.mjs'

const PENDING = {
  profileId: 'layout-check', revision: 1, value: '1001', displayValue: '1001', payloadHex: '', storageHex: '',
  memory: 'eeprom', addressUnit: 'byte', startAddress: 16, locationCount: 4, chipId: 'pelk6f346', startedAt: 0,
}

/** Each element of `selector` that leaves the box of its closest `container`, with its box and the container's. */
const outsiders = (page, selector, container) => page.evaluate(([s, c]) => [...document.querySelectorAll(s)].flatMap((element) => {
  const inner = element.getBoundingClientRect()
  const outer = element.closest(c).getBoundingClientRect()
  const out = inner.left < outer.left - 0.5 || inner.right > outer.right + 0.5 || inner.bottom > outer.bottom + 0.5
  return out ? [`${element.textContent.trim()} ${Math.round(inner.left)}–${Math.round(inner.right)} in ${Math.round(outer.left)}–${Math.round(outer.right)}`] : []
}), [selector, container])

export async function largeTextLayoutChecks({ page, origin, check, shot, expectEqual }) {
  const setLanguage = (language) => switchLanguage(page, language)
  const sizes = WINDOW_SIZES
  const languages = LANGUAGES

  await check('large text: the pending code\'s answers and the target card\'s button stay inside their boxes', async () => {
    await page.goto(`${origin}/#/`)
    await page.locator('.topbar.programmer-connected').waitFor()
    await inStore(page, 'app', (store) => { store.fontSize = 'large' })
    try {
      for (const language of languages) {
        await setLanguage(language)
        for (const [width, height] of sizes) {
          await page.setViewportSize({ width, height })
          await inStore(page, 'app', (store) => { store.targetConnecting = true })
          expectEqual(await outsiders(page, '.side-card .target-connect-button', '.side-card'), [], `connect button at ${width} × ${height} in ${language}`)
          await inStore(page, 'app', (store) => { store.targetConnecting = false })
          await inStore(page, 'app', (store, pending) => { store.rollingCodeState = { ...store.rollingCodeState, pending } }, PENDING)
          await page.locator('.rolling-pending-dialog').waitFor()
          expectEqual(await page.locator('.rolling-pending-dialog .modal-footer button').count(), 3, 'pending answers')
          expectEqual(await outsiders(page, '.rolling-pending-dialog .modal-footer button', '.rolling-pending-dialog'), [], `pending answers at ${width} × ${height} in ${language}`)
          await shot(`large-text-pending-${width}x${height}-${language}`)
          await inStore(page, 'app', (store) => { const { pending: _pending, ...rest } = store.rollingCodeState; store.rollingCodeState = rest })
          await page.locator('.rolling-pending-dialog').waitFor({ state: 'detached' })
        }
      }
    } finally {
      await inStore(page, 'app', (store) => { store.targetConnecting = false; store.fontSize = 'standard' })
      await page.setViewportSize({ width: 1360, height: 840 })
      await setLanguage('zh')
    }
  })

  await check('large text: the debug page\'s operation fields leave the up and down buttons uncovered', async () => {
    await page.evaluate(() => localStorage.setItem('corvane-debug-feature-enabled', 'true'))
    await page.goto(`${origin}/?debug=1#/debug/avrdude`)
    await page.locator('.operation-row').first().waitFor()
    await inStore(page, 'app', (store) => { store.fontSize = 'large' })
    try {
      for (const language of languages) {
        await setLanguage(language)
        const covered = await page.evaluate(() => [...document.querySelectorAll('.operation-row')].flatMap((row) => {
          const fields = row.querySelector('.operation-main').lastElementChild.getBoundingClientRect()
          const actions = row.querySelector('.operation-row-actions').getBoundingClientRect()
          return fields.right > actions.left ? [`${Math.round(fields.right)} over ${Math.round(actions.left)}`] : []
        }))
        expectEqual(covered, [], `operation rows in ${language}`)
      }
    } finally {
      await inStore(page, 'app', (store) => { store.fontSize = 'standard' })
      await setLanguage('zh')
    }
  })
}
