import { join } from 'node:path'
import { intelHex } from './taskPage.mjs'

// The programmer taken away, as an operator meets it on the simulator: unplugged in the middle
// of a programming run with a rolling code (the run fails, the page looks for the programmer
// at once and shows it gone, the pending code's dialog reads the chip back once it is plugged
// in again), unplugged while idle and found missing by a scan, unplugged while idle and shown
// disconnected without any scan (the simulator notices it), and the main window closed
// during an operation in a page that runs inside a stand-in for the desktop shell.

const UNPLUGGED_KEY = 'corvane-simulator-unplugged'
const LOST = '烧录器在操作过程中断开连接，芯片可能只写入了一部分'

/** Runs `action` on the app store inside the page and answers its JSON result. */
const inStore = (page, action, ...args) => page.evaluate(async ({ source, args }) => {
  const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia
  // eslint-disable-next-line no-new-func
  const result = await new Function('store', 'args', `return (${source})(store, ...args)`)(pinia._s.get('app'), args)
  return result === undefined ? null : JSON.parse(JSON.stringify(result))
}, { source: action.toString(), args })

const unplug = (page, ids) => page.evaluate(({ key, ids }) => localStorage.setItem(key, JSON.stringify(ids)), { key: UNPLUGGED_KEY, ids })

/**
 * A stand-in for the desktop shell's page interface, installed before the page's scripts:
 * every back-end command answers null (the page is switched to its simulator), events are
 * delivered by `__event` as the shell delivers them, and the window calls are recorded.
 */
function fakeShell() {
  const listeners = new Map()
  const calls = []
  const answers = { task_edit_status: false, enumerate_programmers: [], load_program_tasks: [], load_rolling_code_state: { schemaVersion: 1, profiles: {} } }
  const done = (value) => Promise.resolve(value)
  window.__PELK_SHELL__ = {
    invoke: (cmd) => done(cmd in answers ? answers[cmd] : null),
    channel: (onMessage) => ({ id: 1, onmessage: onMessage, toJSON: () => '__CHANNEL__:1' }),
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set())
      listeners.get(event).add(handler)
      return done(() => listeners.get(event).delete(handler))
    },
    window: {
      label: 'main',
      minimize: () => done(null),
      toggleMaximize: () => done(null),
      close: () => (calls.push(['window:close']), done(null)),
      closeWhenIdle: (options) => (calls.push(['window:close', { whenIdle: true, ...options }]), done(null)),
      startDragging: () => done(null),
      isMaximized: () => done(false),
    },
    windows: { focus: () => done(false), create: () => done(null) },
    dialog: { open: () => done(null), save: () => done(null), message: () => done(null) },
    __event(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler(payload)
    },
    __calls: calls,
  }
}

export async function deviceRoadChecks({ context, page, origin, check, shot, expectEqual, outputDir }) {
  const firmware = Array.from({ length: 256 }, (_, index) => (index * 5 + 1) & 0xff)
  // `text` is a text the line holds, or a pattern (passed by its source) it matches.
  const logHas = (text) => page.waitForFunction(({ wanted, pattern }) => {
    const pinia = document.querySelector('#app')?.__vue_app__?.config.globalProperties.$pinia
    const matches = pattern ? (message) => new RegExp(pattern).test(message) : (message) => message.includes(wanted)
    return pinia?._s.get('app')?.logs.some((entry) => matches(entry.message))
  }, text instanceof RegExp ? { pattern: text.source } : { wanted: text })
  const connectedId = () => inStore(page, (store) => store.connectedDevice?.id ?? null)
  const scan = async () => {
    await page.locator('.device-trigger').click()
    await page.locator('.device-popover').waitFor()
    await page.locator('.device-popover [aria-label="刷新列表"]').click()
    await page.waitForFunction(() => !document.querySelector('.device-popover .spin'))
    await page.locator('.popover-layer').click()
  }

  await check('device road: a programmer unplugged while programming fails the run, and the page shows it gone at once', async () => {
    await page.goto(`${origin}/?device-road=1#/`)
    await page.locator('.topbar.programmer-connected').waitFor()
    await logHas('Pelk Programmer 已就绪')
    // A first start shows this version's changes.
    const later = page.locator('[data-action="change-log-later"]')
    if (await later.isVisible()) await later.click()
    await page.locator('[data-action="new-task"]').click()
    await page.locator('[data-testid="chip-select"]').selectOption('pelk6f346')
    await page.locator('.save-state', { hasText: '已保存' }).waitFor()
    await inStore(page, async (store) => {
      await store.saveRollingCodeProfile({ ...store.rollingCodeDraft(store.selectedTaskId), enabled: true, memory: 'eeprom', startAddress: 16 })
    })
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator('[data-firmware-assignment="auto"]').click()])
    await chooser.setFiles({ name: 'road.hex', mimeType: 'text/plain', buffer: Buffer.from(intelHex(firmware)) })
    await page.locator('.firmware-slot.filled .slot-name', { hasText: 'road.hex' }).waitFor()
    await page.locator('.programming-setup .target-connection').click()
    await page.locator('.programming-setup .target-connection[data-connected="true"]').waitFor()
    const programmer = await connectedId()
    await page.locator('[data-action="program"]:not([disabled])').click()
    await page.waitForFunction(() => {
      const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia
      return pinia._s.get('app').progress.stage === 'write'
    })
    await unplug(page, [programmer])
    await page.locator('.progress-card[data-status="failed"]').waitFor()
    await page.locator('.topbar.programmer-disconnected').waitFor()
    // Whichever notices first: the scan after the failed run, or the simulator's own watch.
    await logHas(/已不在设备列表中|已断开或被拔出/)
    const failure = await inStore(page, (store) => store.logs.find((entry) => entry.level === 'error')?.message ?? '')
    expectEqual(failure, LOST, 'the failure logged')
    expectEqual(await page.locator('.device-trigger').getAttribute('data-state'), 'disconnected', 'device trigger')
    await page.locator('.rolling-pending-dialog').waitFor()
    await shot('road-01-unplugged-pending')
  })

  await check('device road: the pending code\'s dialog reads the chip back once the programmer is plugged in again', async () => {
    const dialog = page.locator('.rolling-pending-dialog')
    await unplug(page, [])
    await dialog.locator('[data-action="read-back-pending"]').click()
    await dialog.locator('.rolling-pending-read[data-verdict="erased"]').waitFor()
    await page.locator('.topbar.programmer-connected').waitFor()
    const text = await dialog.locator('.rolling-pending-read').innerText()
    if (!text.includes('FF FF FF FF') || !text.includes('该位置仍为擦除值，滚码未写入')) throw new Error(`the read-back shows ${JSON.stringify(text)}`)
    await shot('road-02-read-back')
    // The dialog must be answered, so the language changes behind it.
    await inStore(page, (store) => { store.locale = 'en' })
    await dialog.locator('.rolling-pending-read', { hasText: 'The place still reads erased; the code was not written' }).waitFor()
    expectEqual(await dialog.locator('[data-action="read-back-pending"]').innerText(), 'Read the chip back', 'read-back button')
    await shot('road-03-read-back-en')
    await inStore(page, (store) => { store.locale = 'zh' })
    await dialog.locator('[data-action="reuse-pending"]').click()
    await dialog.waitFor({ state: 'detached' })
  })

  await check('device road: a scan that misses the idle programmer disconnects it, one that finds it connects it again', async () => {
    const programmer = await connectedId()
    await page.locator('.programming-setup .target-connection').click()
    await page.locator('.programming-setup .target-connection[data-connected="true"]').waitFor()
    expectEqual(await page.locator('[data-action="program"]').isDisabled(), false, 'program button while connected')
    await unplug(page, [programmer])
    await scan()
    await page.locator('.topbar.programmer-disconnected').waitFor()
    expectEqual(await page.locator('[data-action="program"]').isDisabled(), true, 'program button without a programmer')
    // The scan, or the simulator's own watch if it noticed first.
    await logHas(/已不在设备列表中|已断开或被拔出/)
    await page.locator('.language-button').click()
    await page.locator('.topbar', { hasText: 'No programmer connected' }).waitFor()
    await shot('road-04-scan-disconnected-en')
    await page.locator('.language-button').click()
    await unplug(page, [])
    await scan()
    await page.locator('.topbar.programmer-connected').waitFor()
    expectEqual(await connectedId(), programmer, 'connected again')
  })

  await check('device road: an idle programmer unplugged is shown disconnected without a scan, and a scan after its return connects it', async () => {
    const programmer = await connectedId()
    await page.locator('.topbar.programmer-connected').waitFor()
    await unplug(page, [programmer])
    await page.locator('.topbar.programmer-disconnected').waitFor()
    await logHas('已断开或被拔出，连接已结束')
    expectEqual(await page.locator('[data-action="program"]').isDisabled(), true, 'program button without a programmer')
    expectEqual(await page.locator('.device-trigger').getAttribute('data-state'), 'disconnected', 'device trigger')
    await shot('road-05-idle-unplug-zh')
    await page.locator('.language-button').click()
    await page.locator('.topbar', { hasText: 'No programmer connected' }).waitFor()
    await shot('road-06-idle-unplug-en')
    await page.locator('.language-button').click()
    await unplug(page, [])
    await scan()
    await page.locator('.topbar.programmer-connected').waitFor()
    expectEqual(await connectedId(), programmer, 'connected again')
    await shot('road-07-idle-unplug-back')
  })

  await check('device road: closing the window during an erase asks, and answers the shell as chosen', async () => {
    // The simulator of this page holds the task workspace; the shell page takes it over.
    await page.goto('about:blank')
    const shellPage = await context.newPage()
    try {
      await shellPage.addInitScript(fakeShell)
      await shellPage.goto(`${origin}/?device-road-shell=1#/settings`)
      await shellPage.locator('#simulator').check()
      await shellPage.locator('[data-route="tasks"]').click()
      await shellPage.locator('[data-action="new-task"]').click()
      await shellPage.locator('[data-testid="chip-select"]').selectOption('pelk6f346')
      await shellPage.locator('.device-trigger').click()
      await shellPage.locator('.device-list li[data-device="CV-USB-03"]').getByRole('button', { name: '连接' }).click()
      await shellPage.locator('.device-list li.connected[data-device="CV-USB-03"]').waitFor()
      await shellPage.locator('.popover-layer').click()
      await shellPage.locator('.programming-setup .target-connection').click()
      await shellPage.locator('.programming-setup .target-connection[data-connected="true"]').waitFor()
      const ask = (cancellable) => shellPage.evaluate((value) => window.__PELK_SHELL__.__event('close-requested', { cancellable: value }), cancellable)
      const dialog = shellPage.locator('.window-close-layer')

      // Keep working: Escape puts the question away and asks the shell nothing.
      await shellPage.locator('.task-footer [data-action="erase"]').click()
      await shellPage.locator('.modal-layer', { hasText: '确认擦除' }).locator('.button.danger').click()
      await shellPage.locator('.progress-card[data-status="running"]').waitFor()
      await ask(true)
      await dialog.waitFor()
      const operation = await dialog.locator('[data-close-operation]').innerText()
      if (!operation.includes('正在擦除') || !/\d+%/.test(operation)) throw new Error(`the dialog shows ${JSON.stringify(operation)}`)
      expectEqual(await dialog.locator('footer button').allInnerTexts(), ['继续操作', '取消操作并关闭', '完成后关闭'], 'choices')
      await shellPage.screenshot({ path: join(outputDir, 'road-05-close-asked.png') })
      await shellPage.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })

      // Cancel and close: the shell is told to cancel and close when idle; the dialog follows the run.
      await ask(true)
      await dialog.locator('[data-action="cancel-and-close"]').click()
      await dialog.locator('.modal-heading', { hasText: '操作结束后将关闭窗口' }).waitFor()
      expectEqual(await shellPage.evaluate(() => window.__PELK_SHELL__.__calls), [['window:close', { whenIdle: true, cancel: true }]], 'shell calls')
      await shellPage.screenshot({ path: join(outputDir, 'road-06-closing.png') })
      await shellPage.locator('.progress-card[data-status="success"]').waitFor({ timeout: 20_000 })
    } finally {
      await shellPage.close()
    }
  })

  await check('device road: the close question in English, without the cancel for a run that cannot stop', async () => {
    const shellPage = await context.newPage()
    try {
      await shellPage.addInitScript(fakeShell)
      await shellPage.addInitScript(() => localStorage.setItem('corvane-locale', 'en'))
      await shellPage.goto(`${origin}/?device-road-shell=2#/`)
      await shellPage.locator('.page h1', { hasText: 'Programming Tasks' }).waitFor()
      await shellPage.evaluate(() => window.__PELK_SHELL__.__event('close-requested', { cancellable: false }))
      const dialog = shellPage.locator('.window-close-layer')
      await dialog.waitFor()
      expectEqual(await dialog.locator('footer button').allInnerTexts(), ['Keep working', 'Close when it ends'], 'choices')
      expectEqual(await dialog.locator('h2').innerText(), 'A device operation is running', 'title')
      await shellPage.screenshot({ path: join(outputDir, 'road-07-close-asked-en.png') })
      await dialog.locator('[data-action="close-when-done"]').click()
      await dialog.locator('.modal-heading', { hasText: 'The window will close when the operation ends' }).waitFor()
      expectEqual(await shellPage.evaluate(() => window.__PELK_SHELL__.__calls), [['window:close', { whenIdle: true, cancel: false }]], 'shell calls')
    } finally {
      await shellPage.close()
    }
  })
}
