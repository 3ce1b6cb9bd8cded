// Long names never widen the frame: a firmware file name and a task name of 200 characters
// each, on the task page, at both window sizes, in both languages, at the standard and the
// large text size. Nothing may scroll sideways and nothing may reach past the window's right
// edge; the file slot's buttons stay in view and the cut name keeps its whole text as tooltip.
import { inStore } from './settingsPage.mjs'
import { intelHex } from './taskPage.mjs'
import { eachLayout } from './layouts.mjs'

const LONG_FILE_NAME = `${'firmware-release-candidate-'.repeat(8)}`.slice(0, 196) + '.hex'
const LONG_TASK_NAME = 'W'.repeat(100) + '任务'.repeat(50)
/** What shows that a page is drawn, with the long names in it. */
const PAGE_READY = {
  tasks: '.firmware-slot.filled .slot-name',
  history: '.history-table tr[data-record="long-name-run"]',
  'rolling-code': '.rolling-task-display .task-name',
}

/**
 * What overflows sideways: the document or the page area scrolling, and each visible element
 * whose right edge passes the window, unless a clipping box inside the window hides it.
 */
export const sidewaysOverflow = (page) => page.evaluate(() => {
  const found = []
  const root = document.scrollingElement
  if (root.scrollWidth > root.clientWidth) found.push(`document scrolls ${root.scrollWidth - root.clientWidth} px`)
  const main = document.querySelector('.main-content')
  if (main && main.scrollWidth > main.clientWidth) found.push(`.main-content scrolls ${main.scrollWidth - main.clientWidth} px`)
  const limit = window.innerWidth + 0.5
  const clippedInside = (element) => {
    for (let box = element.parentElement; box && box !== document.body; box = box.parentElement) {
      if (box === main) return false
      if (getComputedStyle(box).overflowX !== 'visible' && box.getBoundingClientRect().right <= limit) return true
    }
    return false
  }
  const name = (element) => `${element.tagName.toLowerCase()}.${[...element.classList].join('.')}`
  for (const element of document.querySelectorAll('body *')) {
    const box = element.getBoundingClientRect()
    if (box.width === 0 || box.height === 0 || box.right <= limit) continue
    if (getComputedStyle(element).visibility === 'hidden' || clippedInside(element)) continue
    found.push(`${name(element)} ends at ${Math.round(box.right)} px`)
    if (found.length >= 8) break
  }
  return found
})

/**
 * Each element of `selector` whose text is cut (wider than its box) while neither it nor a
 * box around it holds the whole text as tooltip.
 */
export const cutWithoutTooltip = (page, selector) => page.evaluate((s) => [...document.querySelectorAll(s)].flatMap((element) => {
  const text = element.textContent.trim()
  if (text === '' || element.scrollWidth <= element.clientWidth + 1) return []
  const tooltip = element.closest('[title]')?.getAttribute('title') ?? ''
  return tooltip.includes(text) ? [] : [`"${text}" cut to ${element.clientWidth} of ${element.scrollWidth} px`]
}), selector)

/** The file slot's buttons, each with its right edge, when one leaves its slot. */
const slotButtonsOutside = (page) => page.evaluate(() => [...document.querySelectorAll('.firmware-slot.filled')].flatMap((slot) => {
  const edge = slot.getBoundingClientRect().right + 0.5
  return [...slot.querySelectorAll('.firmware-file-actions button')]
    .filter((button) => button.getBoundingClientRect().right > edge)
    .map((button) => `${button.getAttribute('aria-label')} at ${Math.round(button.getBoundingClientRect().right)} px beyond ${Math.round(edge)} px`)
}))

/** History rows that a long name makes taller than a row of short names: names stay on one line. */
const tallerRows = (page) => page.evaluate(() => {
  const rows = [...document.querySelectorAll('.history-table tr[data-record]')]
  const height = (row) => Math.round(row.getBoundingClientRect().height)
  const usual = Math.min(...rows.map(height))
  return rows.filter((row) => height(row) > usual).map((row) => `row ${row.dataset.record} is ${height(row)} px high, not ${usual} px`)
})

/** The checks that follow start from a workspace without these files, saved with the task. */
async function leaveNoFirmware(page) {
  await inStore(page, 'app', (store) => {
    for (const source of [...store.firmware.sources]) store.removeFirmwareSource(source.id)
  })
  await page.waitForFunction(() => {
    const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('app')
    const task = store.tasks.find((entry) => entry.id === store.selectedTaskId)
    return store.taskSaveState === 'saved' && (task?.firmwarePackage?.sources?.length ?? 0) === 0
  })
}

export async function overflowChecks({ page, origin, check, shot, expectEqual }) {
  await check('long names: a 200-character file name and task name widen nothing, in every size and language', async () => {
    await page.goto(`${origin}/?overflow=1#/`)
    await page.locator('.task-page .task-editor').waitFor()
    await page.locator('.topbar.programmer-connected').waitFor()
    await page.locator('[data-action="new-task"]').click()
    await page.locator('[data-testid="chip-select"]').selectOption('pelk6f346')
    await inStore(page, 'app', (store, name) => {
      const task = store.tasks.find((entry) => entry.id === store.selectedTaskId)
      task.name = name
    }, LONG_TASK_NAME)
    await page.locator('.task-entry.current').click()
    await page.waitForFunction((name) => document.querySelector('[data-testid="task-title"]')?.value === name, LONG_TASK_NAME)
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator('[data-firmware-assignment="auto"]').click()])
    await chooser.setFiles({ name: LONG_FILE_NAME, mimeType: 'text/plain', buffer: Buffer.from(intelHex([1, 2, 3, 4])) })
    const slotName = page.locator('.firmware-slot.filled .slot-name')
    await slotName.waitFor()
    expectEqual(await slotName.getAttribute('title'), LONG_FILE_NAME, 'file name tooltip')
    expectEqual(await slotName.evaluate((element) => element.getAttribute('aria-label') ?? element.textContent), LONG_FILE_NAME, 'file name for assistive technology')
    // The task's title is cut with an ellipsis; its tooltip holds the whole name before the edit hint.
    const title = await page.locator('[data-testid="task-title"]').evaluate((element) => ({
      tooltip: element.getAttribute('title') ?? '', ellipsis: getComputedStyle(element).textOverflow,
    }))
    expectEqual(title.tooltip.split('\n')[0], LONG_TASK_NAME, 'task title tooltip')
    expectEqual(title.ellipsis, 'ellipsis', 'task title cut with an ellipsis')
    // The history lists a run of the long file; the rolling-code page names the long task.
    await inStore(page, 'app', (store, name) => {
      store.history.unshift({ ...store.history[0], id: 'long-name-run', firmwareName: name, timestamp: Date.now() })
    }, LONG_FILE_NAME)
    const found = []
    try {
      await eachLayout(page, async ({ width, height, language, fontSize, where }) => {
        for (const route of ['tasks', 'history', 'rolling-code']) {
          await page.locator(`[data-route="${route}"]`).click()
          await page.locator(PAGE_READY[route]).first().waitFor()
          // A control scrolled into view must not drag the page sideways either.
          if (route === 'tasks') await page.locator('.firmware-slot.filled .firmware-preview-button').scrollIntoViewIfNeeded()
          for (const problem of [...await sidewaysOverflow(page), ...await slotButtonsOutside(page)]) found.push(`${route} at ${where}: ${problem}`)
          if (route === 'history') for (const problem of await tallerRows(page)) found.push(`${route} at ${where}: ${problem}`)
          if (route !== 'tasks' || fontSize === 'large' || width === 1024) await shot(`long-names-${route}-${width}x${height}-${language}-${fontSize}`)
        }
      })
      await page.locator('[data-route="tasks"]').click()
    } finally {
      await leaveNoFirmware(page)
    }
    expectEqual(found, [], 'long names that widen the frame or its rows')
  })

  await check('cut texts: the rail\'s register names and the preview\'s file name have room, other cut texts their tooltip', async () => {
    await page.goto(`${origin}/?cut=1#/`)
    await page.locator('.task-page .task-editor').waitFor()
    await page.locator('.topbar.programmer-connected').waitFor()
    await page.locator('[data-testid="chip-select"]').selectOption('pelk6f346')
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator('[data-firmware-assignment="auto"]').click()])
    await chooser.setFiles({ name: 'firmware.hex', mimeType: 'text/plain', buffer: Buffer.from(intelHex([1, 2, 3, 4])) })
    await page.locator('.firmware-slot.filled .firmware-preview-button').click()
    await page.locator('.dock-head .firmware-preview-filename').waitFor()
    const uncut = (target, selector) => target.evaluate((s) => [...document.querySelectorAll(s)]
      .filter((element) => element.scrollWidth > element.clientWidth + 1)
      .map((element) => `"${element.textContent.trim()}" cut to ${element.clientWidth} of ${element.scrollWidth} px`), selector)
    const found = []
    try {
      await eachLayout(page, async ({ width, height, language, fontSize, where }) => {
        if (!await page.locator('.dock-head .firmware-preview-filename').isVisible()) await page.locator('[data-dock-tab="firmware"]').click()
        await page.locator('.dock-head .firmware-preview-filename').waitFor()
        const problems = [
          ...await uncut(page, '.rail-fuse-summary small'),
          ...await uncut(page, '.dock-head .firmware-preview-filename'),
          ...await cutWithoutTooltip(page, '.dock-head > *'),
        ]
        for (const problem of problems) found.push(`${where}: ${problem}`)
        if (width === 1024 && fontSize === 'large') await shot(`cut-texts-${width}x${height}-${language}-${fontSize}`)
      })
    } finally {
      await inStore(page, 'app', (store) => { store.logOpen = false })
      await leaveNoFirmware(page)
    }
    expectEqual(found, [], 'cut texts')
  })
}
