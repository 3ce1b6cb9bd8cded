// The frame as a new user meets it: the help window on its own, pages that open at their top,
// one-line texts that never widen the window, and the keyboard in the frame's own dialogs.
import { join } from 'node:path'
import { inStore } from './settingsPage.mjs'

/** A message of 600 characters in the form tool errors take: words, a long path, no end. */
const LONG_MESSAGE = ('error: stk500v2_command(): command failed; target does not answer on '
  + '/dev/serial/by-id/usb-Kestrune_Pelk_Programmer_0123456789ABCDEF-if03-port0 ').repeat(8).slice(0, 600)

/** Where a chapter's anchor lies in the page scroller, in pixels below its top edge. */
const chapterOffset = (page, id) => page.evaluate((chapter) => {
  const scroller = document.querySelector('.main-content')
  const anchor = document.getElementById(chapter)
  return anchor && scroller ? Math.round(anchor.getBoundingClientRect().top - scroller.getBoundingClientRect().top) : null
}, id)

const figuresLoaded = (page) => page.waitForFunction(() => [...document.querySelectorAll('.manual-content img')].every((image) => image.complete))

export async function frameChecks({ context, page, origin, check, shot, expectEqual, outputDir }) {
  const focusInside = (selector) => page.evaluate((s) => !!document.querySelector(s)?.contains(document.activeElement), selector)
  const setLanguage = async (target, language) => {
    const button = target.locator('.language-button')
    if (((await button.innerText()).trim() === '中') !== (language === 'en')) await button.click()
  }

  await check('help window: the whole manual with its contents, scrolled to the chapter asked for, following the main window', async () => {
    await page.goto(`${origin}/#/`)
    await page.locator('.topbar.programmer-connected').waitFor()
    await setLanguage(page, 'zh')
    const help = await context.newPage()
    try {
      await help.setViewportSize({ width: 1180, height: 850 })
      await help.goto(`${origin}/#/help?standalone=1#offline-handler`)
      await help.locator('.app-shell.manual-standalone-window .manual-content h1').waitFor()
      await figuresLoaded(help)
      const layout = await help.evaluate(() => {
        const box = (selector) => document.querySelector(selector).getBoundingClientRect()
        const scroller = document.querySelector('.main-content')
        return {
          scroller: Math.round(box('.main-content').height), toc: document.querySelectorAll('.manual-toc a').length,
          tocShown: box('.manual-toc').height > 300, scrolls: scroller.scrollHeight > scroller.clientHeight * 5,
        }
      })
      expectEqual(layout, { scroller: 850, toc: 14, tocShown: true, scrolls: true }, 'help window layout')
      await help.waitForFunction(() => document.querySelector('.manual-toc a.active')?.getAttribute('href') === '#offline-handler')
      const offset = await chapterOffset(help, 'offline-handler')
      if (offset === null || offset < 0 || offset > 120) throw new Error(`chapter 10 lies ${offset} px below the top`)
      await help.screenshot({ path: join(outputDir, 'frame-help-window-zh.png') })
      await help.mouse.move(700, 400)
      await help.mouse.wheel(0, 1500)
      await help.waitForFunction(() => document.querySelector('.main-content').scrollTop > 0)

      await setLanguage(page, 'en')
      await help.locator('.manual-content h1', { hasText: 'Pelk Programmer User Manual' }).waitFor()
      expectEqual(await help.locator('.page-header h1').innerText(), 'Help', 'help window title in English')
      await page.locator('.theme-button').click()
      await help.waitForFunction(() => document.documentElement.dataset.theme === 'dark')
      await help.screenshot({ path: join(outputDir, 'frame-help-window-en-dark.png') })
      await page.locator('.theme-button').click()
      await help.waitForFunction(() => document.documentElement.dataset.theme === 'light')
      await setLanguage(page, 'zh')
      await help.locator('.manual-content h1', { hasText: 'Pelk Programmer 通用使用手册' }).waitFor()
    } finally {
      await help.close()
    }
  })

  await check('routes: every page opens at its top, the help page at the chapter of its address', async () => {
    await page.emulateMedia({ reducedMotion: 'reduce' })
    const scrollTop = () => page.locator('.main-content').evaluate((element) => element.scrollTop)
    const toEnd = () => page.locator('.main-content').evaluate((element) => { element.scrollTop = element.scrollHeight })
    await page.locator('[data-route="settings"]').click()
    await page.locator('.settings-page').waitFor()
    await toEnd()
    if ((await scrollTop()) < 300) throw new Error('the settings page is too short to test')
    await page.locator('[data-route="help"]').click()
    await page.locator('.help-page .manual-content h1').waitFor()
    expectEqual(await scrollTop(), 0, 'help page opened from the scrolled settings page')
    await toEnd()
    await page.locator('[data-route="power"]').click()
    await page.locator('.power-page').waitFor()
    expectEqual(await scrollTop(), 0, 'power page opened from the scrolled help page')
    await page.locator('[data-route="tasks"]').click()
    await page.locator('.task-page .task-editor').waitFor()
    await toEnd()
    await page.locator('.help-shortcut[href="#/help#target-and-firmware"]').first().click()
    await page.waitForFunction(() => document.querySelector('.manual-toc a.active')?.getAttribute('href') === '#target-and-firmware')
    await figuresLoaded(page)
    const shortcut = await chapterOffset(page, 'target-and-firmware')
    if (shortcut === null || shortcut < 0 || shortcut > 120) throw new Error(`the help shortcut's chapter lies ${shortcut} px below the top`)

    // A cold start: the figures above the chapter arrive after the first render.
    await page.goto(`${origin}/?cold=1#/help#troubleshooting`)
    await page.locator('.help-page .manual-content h1').waitFor()
    await figuresLoaded(page)
    await page.waitForFunction(() => {
      const scroller = document.querySelector('.main-content')
      const top = document.getElementById('troubleshooting')?.getBoundingClientRect().top - scroller.getBoundingClientRect().top
      return top >= 0 && top <= 120
    }, undefined, { timeout: 5000 }).catch(async () => {
      throw new Error(`a cold start leaves chapter 14 ${await chapterOffset(page, 'troubleshooting')} px below the top`)
    })
    await shot('frame-help-cold-start')
    await page.emulateMedia({ reducedMotion: null })
  })

  for (const [width, height, fontSize] of [[1024, 680, 'standard'], [1360, 840, 'standard'], [1024, 680, 'large'], [1360, 840, 'large']]) {
    for (const language of ['zh', 'en']) {
      await check(`long texts: a 600-character message at ${width} × ${height}, ${fontSize} text, in ${language === 'zh' ? 'Chinese' : 'English'} widens nothing`, async () => {
        await page.setViewportSize({ width, height })
        await page.goto(`${origin}/#/`)
        await page.locator('.task-page .task-editor').waitFor()
        await page.locator('.topbar.programmer-connected').waitFor()
        await setLanguage(page, language)
        await inStore(page, 'app', (store, size) => { store.fontSize = size }, fontSize)
        // The start-up's last line comes after the connection; the long message is to be the newest.
        await page.waitForFunction(() => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('app')
          .logs.some((entry) => /已就绪|is ready/.test(entry.message)))
        await inStore(page, 'app', (store, message) => {
          store.addLog(message, 'error')
          store.progress = { ...store.progress, status: 'failed', stage: 'done', message }
          store.progressVisible = true
        }, LONG_MESSAGE)
        await page.locator('.progress-card[data-status="failed"]').waitFor()
        const problems = []
        const look = async (where) => {
          const found = await page.evaluate(() => {
            const width = window.innerWidth
            const outside = (selector) => [...document.querySelectorAll(selector)]
              .filter((element) => element.getBoundingClientRect().right > width + 0.5).map(() => selector)
            const scroller = document.querySelector('.main-content')
            return [
              ...outside('.topbar-actions, .language-button, .theme-button, .log-dock, .dock-summary > *, .page-header'),
              ...outside('[data-action="program"], [data-action="offline-write"], .side-card'),
              ...(scroller.scrollWidth > scroller.clientWidth ? [`the page scrolls sideways (${scroller.scrollWidth} > ${scroller.clientWidth})`] : []),
              ...(document.documentElement.scrollWidth > width ? ['the document is wider than the window'] : []),
            ]
          })
          for (const problem of found) problems.push(`${where}: ${problem}`)
        }
        await look('task page')
        const latest = await page.locator('.latest-log').evaluate((element) => ({
          cut: element.scrollWidth > element.clientWidth, ellipsis: getComputedStyle(element).textOverflow, tooltip: element.title,
        }))
        expectEqual(latest, { cut: true, ellipsis: 'ellipsis', tooltip: LONG_MESSAGE }, 'the log dock\'s last line')
        // The card's message wraps inside the card's width; a very long one scrolls inside it.
        const status = await page.locator('.progress-card .progress-message').evaluate((element) => ({
          wraps: getComputedStyle(element).whiteSpace === 'normal', inside: element.scrollWidth <= element.clientWidth, tooltip: element.title,
        }))
        expectEqual(status, { wraps: true, inside: true, tooltip: LONG_MESSAGE }, 'the status line')
        await page.locator('[data-dock-tab="log"]').click()
        await page.locator('.log-list').waitFor()
        const logged = await page.locator('.log-list .log-line').last().innerText()
        if (!logged.includes(LONG_MESSAGE.slice(-40))) throw new Error('the log does not hold the whole text')
        await look('task page with the log open')
        await shot(`frame-long-text-${width}x${height}-${fontSize}-${language}-tasks`)
        await page.locator('[data-dock-tab="log"]').click()
        await page.locator('[data-route="power"]').click()
        await page.locator('.power-page').waitFor()
        await inStore(page, 'app', (store, message) => { store.targetVoltageError = message }, LONG_MESSAGE)
        await page.locator('[data-testid="voltage-error"]').waitFor()
        await look('power page')
        await shot(`frame-long-text-${width}x${height}-${fontSize}-${language}-power`)
        await inStore(page, 'app', (store) => {
          store.targetVoltageError = ''
          store.progressVisible = false
        })
        if (problems.length > 0) throw new Error(problems.join('\n'))
      })
    }
  }
  await page.setViewportSize({ width: 1360, height: 840 })
  await inStore(page, 'app', (store) => { store.fontSize = 'standard' })
  await setLanguage(page, 'zh')

  /** Focus moves into the dialog, Tab and Shift+Tab stay inside, and Escape does what it should. */
  async function keyboardInDialog(selector, { closesOnEscape }) {
    const dialog = page.locator(selector)
    await dialog.waitFor()
    await page.waitForFunction((s) => document.querySelector(s)?.closest('.modal-layer')?.contains(document.activeElement), selector)
    for (let i = 0; i < 6; i += 1) {
      await page.keyboard.press('Tab')
      expectEqual(await focusInside(selector), true, `${selector}: focus after Tab ${i + 1}`)
    }
    for (let i = 0; i < 3; i += 1) {
      await page.keyboard.press('Shift+Tab')
      expectEqual(await focusInside(selector), true, `${selector}: focus after Shift+Tab ${i + 1}`)
    }
    await page.keyboard.press('Escape')
    if (closesOnEscape) await dialog.waitFor({ state: 'detached' })
    else {
      await page.waitForTimeout(200)
      expectEqual(await dialog.isVisible(), true, `${selector} after Escape`)
    }
  }

  // Once in Chinese at the standard text size, once in English at the large one.
  for (const [language, fontSize] of [['zh', 'standard'], ['en', 'large']]) {
    const round = `${language === 'zh' ? 'Chinese' : 'English'}, ${fontSize} text`
    await setLanguage(page, language)
    await inStore(page, 'app', (store, size) => { store.fontSize = size }, fontSize)
    await check(`global dialogs (${round}): the change-log notice takes the keyboard and Escape closes it`, async () => {
      await page.evaluate(() => localStorage.setItem('pelk-programmer:last-seen-change-log-version', '1.1.24'))
      await page.goto(`${origin}/?change-log-keys=${language}#/`)
      await keyboardInDialog('.update-notes-layer .update-notes-dialog', { closesOnEscape: true })
      expectEqual(await page.locator('.change-log-page').count(), 0, 'Escape stays on the task page')
    })

    await check(`global dialogs (${round}): the low-voltage question takes the keyboard and Escape declines it`, async () => {
      await page.locator('.task-page .task-editor').waitFor()
      const opener = page.locator('.language-button')
      await opener.focus()
      await inStore(page, 'app', (store) => { store.lowVoltagePrompt = { value: 1.2, rememberMode: null } })
      await keyboardInDialog('.low-voltage-layer .low-voltage-dialog', { closesOnEscape: true })
      expectEqual(await inStore(page, 'app', (store) => store.lowVoltagePrompt), null, 'prompt after Escape')
      expectEqual(await opener.evaluate((element) => element === document.activeElement), true, 'focus back where it was')
    })

    await check(`global dialogs (${round}): the chip-ID mismatch takes the keyboard and Escape cancels it`, async () => {
      const chip = await inStore(page, 'app', (store) => store.selectedChipId)
      await inStore(page, 'app', (store) => {
        store.selectChip('pelk1f1840')
        store.targetSnapshot = {
          deviceId: store.connectedDevice.id, chipId: 'pelk1f1840', detectedName: '', readAt: 0, complete: false, regions: {},
          warnings: [], identity: { kind: 'chipId', value: '0x1B80', matches: false, candidateDeviceIds: ['pelk1f1858'] },
        }
        store.requestIdentityMismatchConfirmation()
      })
      await keyboardInDialog('.modal-layer .identity-mismatch-dialog', { closesOnEscape: true })
      expectEqual(await inStore(page, 'app', (store) => store.identityOverrideActive), false, 'force mode after Escape')
      await inStore(page, 'app', (store, id) => {
        store.targetSnapshot = null
        store.selectChip(id)
      }, chip)
    })

    await check(`global dialogs (${round}): the pending rolling code keeps the focus and ignores Escape`, async () => {
      const before = await inStore(page, 'app', (store) => store.rollingCodeState)
      await inStore(page, 'app', (store) => {
        store.rollingCodeState = {
          ...store.rollingCodeState,
          pending: { profileId: store.selectedTaskId, displayValue: '1001', memory: 'eeprom', startAddress: 0x14, chipId: store.selectedChipId, startedAt: 0 },
        }
      })
      await keyboardInDialog('.rolling-pending-layer .rolling-pending-dialog', { closesOnEscape: false })
      const focused = await page.evaluate(() => document.activeElement?.dataset.action ?? '')
      if (!['read-back-pending', 'reuse-pending', 'consume-pending'].includes(focused)) throw new Error(`the focus is on ${JSON.stringify(focused)}`)
      await shot(`frame-dialog-rolling-pending-keyboard-${language}`)
      await inStore(page, 'app', (store, state) => { store.rollingCodeState = state }, before)
      await page.locator('.rolling-pending-dialog').waitFor({ state: 'detached' })
    })
  }
  await setLanguage(page, 'zh')
  await inStore(page, 'app', (store) => { store.fontSize = 'standard' })

  await check('global dialogs: a pending code from the last run lies above the change log at start, takes the keys alone, then hands them to it', async () => {
    await page.evaluate(() => {
      localStorage.setItem('pelk-programmer:last-seen-change-log-version', '1.1.24')
      localStorage.setItem('corvane-rolling-code-state', JSON.stringify({
        schemaVersion: 1,
        profiles: {},
        pending: {
          profileId: 'interrupted-run', revision: 1, value: '1001', displayValue: '1001', payloadHex: '', storageHex: '', memory: 'eeprom',
          addressUnit: 'byte', startAddress: 16, locationCount: 4, chipId: 'pelk6f346', startedAt: 0,
        },
      }))
    })
    await page.goto(`${origin}/?pending-at-start=1#/`)
    const pending = '.rolling-pending-layer'
    const changes = '.update-notes-layer'
    await page.locator(pending).waitFor()
    await page.locator(changes).waitFor()
    await page.waitForFunction((s) => document.querySelector(s)?.contains(document.activeElement), pending)
    expectEqual(await page.locator('.update-notes-layer').evaluate((layer) => layer.inert), true, 'the change log is inert')
    for (let i = 0; i < 4; i += 1) {
      await page.keyboard.press('Tab')
      expectEqual(await focusInside(pending), true, `focus after Tab ${i + 1}`)
    }
    await page.keyboard.press('Escape')
    expectEqual(await page.locator(changes).count(), 1, 'the change log after Escape on the pending code')
    await shot('frame-dialogs-at-start-pending-above')
    // The pending code settled (the way the dialog's answers end it).
    await inStore(page, 'app', (store) => {
      const { pending: _settled, ...rest } = store.rollingCodeState
      store.rollingCodeState = rest
    })
    await page.evaluate(() => localStorage.removeItem('corvane-rolling-code-state'))
    await page.locator(pending).waitFor({ state: 'detached' })
    await page.waitForFunction((s) => document.querySelector(s)?.contains(document.activeElement), changes)
    expectEqual(await page.locator('.update-notes-layer').evaluate((layer) => layer.inert), false, 'the change log once alone')
    await page.keyboard.press('Escape')
    await page.locator(changes).waitFor({ state: 'detached' })
  })
}

/** The fixed colours of the log panel, its level words and the sidebar's update buttons. */
export async function themeColourChecks({ page, origin, check, expectEqual }) {
  await check('theme: the log keeps its dark console colours, the update buttons theirs, and the fuse summary one column per register', async () => {
    await page.goto(`${origin}/#/`)
    await page.locator('.task-page .task-editor').waitFor()
    await page.locator('.topbar.programmer-connected').waitFor()
    const registers = await inStore(page, 'app', (store) => store.selectedChip.configuration.registers.length)
    const summary = await page.locator('.rail-fuse-summary').evaluate((element) => ({
      count: element.style.getPropertyValue('--rail-item-count'),
      columns: getComputedStyle(element).gridTemplateColumns.split(' ').length,
    }))
    expectEqual(summary, { count: String(registers), columns: registers }, 'configuration summary of the device rail')

    await inStore(page, 'app', (store) => {
      for (const level of ['info', 'success', 'warning', 'error']) store.addLog(`${level} line`, level)
    })
    await inStore(page, 'updates', (store) => {
      store.checkResult = { checkedAt: Date.now(), latest: { application: { version: '1.2.0' }, 'programmer-firmware': { version: '2.5.0' } }, warnings: [] }
    })
    await page.locator('[data-dock-tab="log"]').click()
    await page.locator('.log-panel .log-list').waitFor()
    const colours = () => page.evaluate(() => {
      const style = (selector, property) => { const element = document.querySelector(selector); return element ? getComputedStyle(element)[property] : `no ${selector}` }
      return {
        panel: [style('.log-panel', 'backgroundColor'), style('.log-panel', 'color'), style('.log-line .log-time', 'color')],
        levels: ['info', 'success', 'warning', 'error'].map((level) => style(`.log-line.${level} .log-level`, 'color')),
        application: [style('.sidebar-app-update-button', 'color'), style('.sidebar-app-update-button', 'backgroundColor')],
        firmware: [style('.sidebar-firmware-update-button', 'color'), style('.sidebar-firmware-update-button', 'backgroundColor')],
      }
    })
    const expected = {
      panel: ['rgb(23, 26, 30)', 'rgb(213, 217, 223)', 'rgb(112, 121, 132)'],
      levels: ['rgb(116, 174, 251)', 'rgb(84, 201, 154)', 'rgb(229, 173, 83)', 'rgb(240, 122, 128)'],
      application: ['rgb(143, 192, 255)', 'rgba(23, 105, 224, 0.22)'],
      firmware: ['rgb(255, 192, 120)', 'rgba(211, 117, 23, 0.23)'],
    }
    expectEqual(await colours(), expected, 'fixed colours in the light theme')
    await page.locator('.theme-button').click()
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark')
    // The press on the theme button closed the dock, which is not pinned.
    await page.locator('[data-dock-tab="log"]').click()
    await page.locator('.log-panel .log-list').waitFor()
    expectEqual(await colours(), expected, 'fixed colours in the dark theme')
    await page.locator('.sidebar-firmware-update-button').hover()
    const hovered = await page.locator('.sidebar-firmware-update-button').evaluate((element) =>
      [getComputedStyle(element).color, getComputedStyle(element).backgroundColor])
    expectEqual(hovered, ['rgb(255, 255, 255)', 'rgb(201, 107, 13)'], 'firmware update button under the pointer')
    await page.locator('.theme-button').click()
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light')
    await inStore(page, 'updates', (store) => { store.checkResult = null })
  })
}
