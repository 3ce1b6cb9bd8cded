// Things drawn over the page: the progress card must leave the task footer's buttons usable
// and show its whole sentence, and a tooltip must keep a short text on one line.
import { inStore } from './settingsPage.mjs'
import { intelHex } from './taskPage.mjs'
import { eachLayout } from './layouts.mjs'

const UNPLUGGED = {
  zh: '烧录器已断开，烧录已停止；芯片可能只写入了一部分，请重新连接烧录器后再次烧录。',
  en: 'The programmer was disconnected and programming stopped; the chip may be partly written. Reconnect the programmer and program it again.',
}

export async function overlayChecks({ page, origin, check, shot, expectEqual }) {
  /** The footer buttons that the card covers, or whose centre a click would not reach, as the page scrolls. */
  const coveredFooter = () => page.evaluate(async () => {
    const scroller = document.querySelector('.main-content')
    const found = []
    // Every 24 px of scrolling: the footer passes the card's resting place on its way up.
    const end = scroller.scrollHeight - scroller.clientHeight
    for (let top = 0; top <= end + 24; top += 24) {
      const where = `scrolled ${Math.min(top, end)} px`
      scroller.scrollTop = top
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))
      const card = document.querySelector('.progress-card').getBoundingClientRect()
      const view = scroller.getBoundingClientRect()
      for (const button of document.querySelectorAll('.action-rail [data-action]')) {
        const box = button.getBoundingClientRect()
        // A button the page shows (the log dock may hide the page's last lines).
        if (box.top < view.top || box.bottom > view.bottom) continue
        const overlaps = box.left < card.right && box.right > card.left && box.top < card.bottom && box.bottom > card.top
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)
        if (overlaps || !button.contains(hit)) found.push(`${button.dataset.action} (${where})`)
        if (found.length > 0) break
      }
      if (found.length > 0) break
    }
    scroller.scrollTop = 0
    return found
  })

  await check('overlays: the cancel card covers none of the task footer\'s buttons and shows the unplug sentence whole', async () => {
    await page.goto(`${origin}/#/`)
    await page.locator('.task-page .task-editor').waitFor()
    await page.locator('.topbar.programmer-connected').waitFor()
    const problems = []
    await eachLayout(page, async ({ width, height, language, fontSize, where }) => {
      await inStore(page, 'app', (store, message) => {
        store.progress = { ...store.progress, status: 'cancelled', stage: 'done', message }
        store.progressVisible = true
      }, language === 'zh' ? '操作已取消' : 'Operation cancelled')
      await page.locator('.progress-card[data-status="cancelled"]').waitFor()
      for (const button of await coveredFooter()) problems.push(`${where}: the cancel card covers ${button}`)
      await shot(`overlay-cancel-card-${width}x${height}-${fontSize}-${language}`)

      await inStore(page, 'app', (store, message) => {
        store.progress = { ...store.progress, status: 'failed', stage: 'done', message }
      }, UNPLUGGED[language])
      await page.locator('.progress-card[data-status="failed"]').waitFor()
      const sentence = await page.locator('.progress-card .progress-message').evaluate((element) => ({
        text: element.textContent, cut: element.scrollWidth > element.clientWidth + 0.5 || element.scrollHeight > element.clientHeight + 0.5,
      }))
      if (sentence.cut || sentence.text !== UNPLUGGED[language]) problems.push(`${where}: the unplug sentence is cut`)
      for (const button of await coveredFooter()) problems.push(`${where}: the unplug card covers ${button}`)
      await inStore(page, 'app', (store) => { store.progressVisible = false })
    })
    if (problems.length > 0) throw new Error(problems.join('\n'))
  })

  await check('overlays: a short Chinese tooltip over a narrow fuse cell stays on one line and closes with its element', async () => {
    await page.goto(`${origin}/#/`)
    await page.locator('.task-page .task-editor').waitFor()
    const cell = page.locator('.rail-fuse-summary > span').first()
    await cell.waitFor()
    await cell.evaluate((element) => element.setAttribute('title', '已过期'))
    await cell.hover()
    const tip = page.locator('.drawn-tooltip:not([hidden])')
    await tip.waitFor()
    const lines = await tip.evaluate((element) => {
      const style = getComputedStyle(element)
      const inner = element.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom)
      return Math.round(inner / parseFloat(style.lineHeight))
    })
    expectEqual([await tip.innerText(), lines], ['已过期', 1], 'the tooltip and its lines')
    await shot('overlay-fuse-tooltip')
    await cell.evaluate((element) => element.remove())
    await page.locator('.drawn-tooltip').waitFor({ state: 'hidden' })
  })

  await check('overlays: the firmware file name\'s tooltip closes when the file leaves the card', async () => {
    await page.goto(`${origin}/#/`)
    await page.locator('.task-page .task-editor').waitFor()
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator('[data-firmware-assignment="auto"]').click()])
    await chooser.setFiles({ name: 'tooltip-check.hex', mimeType: 'text/plain', buffer: Buffer.from(intelHex([1, 2, 3, 4])) })
    const name = page.locator('.firmware-slot.filled .slot-name', { hasText: 'tooltip-check.hex' })
    await name.hover()
    const tip = page.locator('.drawn-tooltip:not([hidden])', { hasText: 'tooltip-check.hex' })
    await tip.waitFor()
    // The pointer stays where the name was; the file goes (as a refused one does).
    await inStore(page, 'app', (store) => {
      const source = store.firmware.sources.find((entry) => entry.name === 'tooltip-check.hex')
      store.removeFirmwareSource(source.id)
    })
    await name.waitFor({ state: 'detached' })
    await page.locator('.drawn-tooltip').waitFor({ state: 'hidden' })
    expectEqual(await page.locator('.drawn-tooltip:not([hidden])').count(), 0, 'tooltips drawn after the file left')
    // The checks after this one start from a task without the file: wait until the task is saved without it.
    await page.waitForFunction(() => Object.keys(localStorage).every((key) => !localStorage.getItem(key).includes('tooltip-check.hex')))
  })
}
