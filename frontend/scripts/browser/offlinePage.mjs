import { cutWithoutTooltip } from './overflowChecks.mjs'
import { intelHex } from './taskPage.mjs'

// The offline configuration page and the recording of a task into the programmer, played on
// the simulator: the package the simulated programmer holds at start, the Handler form with
// its checks, and recordings through the update review, the address dialog, an expired
// review and a cancelled run. Each check starts from a document of its own.

/** Runs `action` on the app store inside the page and answers its JSON result. */
const inStore = (page, action, ...args) => page.evaluate(async ({ source, args }) => {
  const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia
  // eslint-disable-next-line no-new-func
  const result = await new Function('store', 'args', `return (${source})(store, ...args)`)(pinia._s.get('app'), args)
  return result === undefined ? null : JSON.parse(JSON.stringify(result))
}, { source: action.toString(), args })

const HAN = /\p{Script=Han}+/gu
const KEYS = /\b(offline|offlineConfig|settings|common|rolling|online|helpTips|help)\.[a-zA-Z-]+\b/g

export async function offlinePageChecks({ page, origin, check, shot, expectEqual }) {
  const waitReady = () => page.waitForFunction(() => {
    const pinia = document.querySelector('#app')?.__vue_app__?.config.globalProperties.$pinia
    return pinia?._s.get('app')?.logs.some((entry) => entry.message.includes('已就绪') || entry.message.includes('is ready'))
  })
  const fact = (name) => page.locator(`[data-fact="${name}"]`).innerText()
  const handlerMessage = () => page.locator('[data-testid="handler-success"], [data-testid="handler-error"]').innerText()
  const delayInput = page.locator('input[data-field="delayMsBinToEot"]')
  const review = page.locator('.offline-update-dialog')
  const reviewCell = (row, side) => review.locator(`tr[data-row="${row}"] td[data-side="${side}"]`).innerText()
  const storedPackage = () => inStore(page, async (store) => (await store.backend().readOfflinePackages('simulator')).packages[0])

  await check('offline page: reads the package the simulated programmer holds', async () => {
    await page.goto(`${origin}/?offline=1#/offline-config`)
    await page.locator('.offline-config-page').waitFor()
    await waitReady()
    await page.locator('.topbar.programmer-connected').waitFor()
    // Opening the page asks the programmer for its task quietly: its facts, and no log line.
    await page.locator('[data-testid="offline-facts"]').waitFor()
    expectEqual(await page.locator('[data-testid="offline-empty"]').count(), 0, 'no-task note after the quiet read')
    const programmer = await page.locator('[data-testid="offline-programmer"]').innerText()
    if (!/^Pelk Programmer \w+ · CV\d{8}$/.test(programmer)) throw new Error(`the toolbar names the programmer ${JSON.stringify(programmer)}`)
    await page.locator('[data-action="read-offline-task"]').click()
    await page.locator('[data-testid="offline-facts"]').waitFor()
    expectEqual([await fact('itemId'), await fact('itemDesc'), await fact('chip'), await fact('size'), await fact('crc32')],
      ['260908120000', '主控板量产', 'PELK6F346', '27.8 KiB', '8F2C7A91'], 'package facts')
    // The sample package was recorded without a rolling code: it says so, not that the firmware reports counts only.
    expectEqual([await page.locator('[data-testid="offline-rolling-off"]').count(), await page.locator('[data-testid="offline-rolling-unavailable"]').count()],
      [1, 0], 'rolling code of the package')
    expectEqual(await page.locator('[data-testid="offline-capacity"]').innerText(), '离线包：1/1', 'capacity')
    await shot('offline-01-summary')
  })

  await check('offline page: saves, reads back and checks the Handler timings before sending', async () => {
    await page.locator('select[data-field="passLevel"]').selectOption('0')
    await delayInput.fill('250')
    await page.locator('[data-action="save-handler"]').click()
    expectEqual(await handlerMessage(), 'Handler 配置已保存', 'save message')
    await inStore(page, (store) => { store.handlerConfig = { ...store.handlerConfig, delayMsBinToEot: 1 } })
    await page.locator('[data-action="read-handler"]').click()
    await page.locator('[data-testid="handler-success"]', { hasText: '已读取' }).waitFor()
    expectEqual([await delayInput.inputValue(), await page.locator('select[data-field="passLevel"]').inputValue()], ['250', '0'], 'read back')
    for (const value of ['60001', '12.5', '']) {
      await delayInput.fill(value)
      await page.locator('[data-action="save-handler"]').click()
      expectEqual(await page.locator('[data-testid="handler-error"]').innerText(), 'Handler 时序必须为 0-60000 ms 的整数', `delay ${JSON.stringify(value)}`)
    }
    const written = await inStore(page, async (store) => (await store.backend().readHandlerConfig('x')).delayMsBinToEot)
    expectEqual(written, 250, 'the programmer\'s delay after refused values')
    await delayInput.fill('60000')
    await page.locator('[data-action="save-handler"]').click()
    await page.locator('[data-testid="handler-success"]').waitFor()
    await shot('offline-02-handler')
  })

  await check('recording: the first review shows what the programmer holds and records the task', async () => {
    await page.goto(`${origin}/?record=1#/`)
    await page.locator('.task-page .task-editor').waitFor()
    await waitReady()
    await page.locator('[data-action="new-task"]').click()
    await page.locator('[data-testid="chip-select"]').selectOption('pelk6f346')
    const title = page.locator('[data-testid="task-title"]')
    await page.locator('.task-title-block').click()
    await title.fill('Board A')
    await title.press('Enter')
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator('[data-firmware-assignment="auto"]').click()])
    await chooser.setFiles({ name: 'board.hex', mimeType: 'text/plain', buffer: Buffer.from(intelHex(Array.from({ length: 300 }, (_, i) => i & 0xff))) })
    await page.locator('.firmware-slot.filled .slot-name', { hasText: 'board.hex' }).waitFor()
    await page.locator('.save-state', { hasText: '已保存' }).waitFor()
    await inStore(page, async (store) => {
      await store.saveRollingCodeProfile({ ...store.rollingCodeDraft(store.selectedTaskId), enabled: true, startAddress: 0x6000, totalCount: '100' })
    })
    await page.locator('button[data-action="offline-write"]').click()
    await review.waitFor()
    expectEqual([await reviewCell('offline.taskName', 'device'), await reviewCell('offline.taskName', 'local')], ['主控板量产', 'Board A'], 'task names')
    expectEqual([await reviewCell('offline.rollingPosition', 'device'), await reviewCell('offline.rollingPosition', 'local')], ['—', 'FLASH · 0x6000'], 'positions')
    expectEqual([await reviewCell('offline.updateReserved', 'local'), await reviewCell('offline.updateRemaining', 'local')], ['0', '100'], 'counts after')
    expectEqual(await page.locator('.progress-card').getAttribute('data-status'), 'warning', 'card while the review is open')
    await shot('offline-03-first-review')
    await review.locator('[data-action="confirm-offline-update"]').click()
    await page.locator('.progress-card[data-status="success"][data-action="offline-write"]').waitFor({ timeout: 20_000 })
    await page.locator('.record-badge.success').waitFor()
    const stored = await storedPackage()
    expectEqual([stored.itemDesc, stored.rollingStatus.startAddress, stored.rollingStatus.remainingCount], ['Board A', 0x6000, 100], 'recorded package')
  })

  await check('recording: a larger total keeps the counts unless the reset is ticked', async () => {
    // The simulated programmer has produced three boards on its own since.
    await inStore(page, (store) => {
      const status = store.backend().offline.packages[0].rollingStatus
      Object.assign(status, { reservedCount: 3, successCount: 3, remainingCount: 97, currentValue: '4' })
    })
    await inStore(page, async (store) => {
      await store.saveRollingCodeProfile({ ...store.rollingCodeDraft(store.selectedTaskId), totalCount: '200' })
    })
    // Escape puts the review away and gives the focus back to the button that opened it.
    const record = page.locator('button[data-action="offline-write"]')
    await record.click()
    await review.waitFor()
    const widths = await review.evaluate((card) => [Math.round(card.getBoundingClientRect().width), Math.min(760, window.innerWidth - 40)])
    expectEqual(widths[0], widths[1], 'review width')
    await page.keyboard.press('Escape')
    await review.waitFor({ state: 'detached' })
    expectEqual(await record.evaluate((button) => button === document.activeElement), true, 'focus on the record button after Escape')
    await record.click()
    await review.waitFor()
    const summary = page.locator('[data-testid="offline-update-summary"]')
    expectEqual(await summary.innerText(), '滚码设置已变化，将应用新设置并保留已用计数。', 'keep-count summary')
    expectEqual([await reviewCell('offline.updateReserved', 'local'), await page.locator('[data-testid="offline-update-next"] strong').innerText()], ['3', '4'], 'kept counts')
    await page.locator('[data-testid="offline-reset-count"]').check()
    expectEqual(await summary.innerText(), '滚码设置已变化，将应用新设置并清零计数。', 'reset summary')
    expectEqual(await page.locator('[data-testid="offline-reset-warning"]').count(), 1, 'reset warning')
    expectEqual(await page.locator('[data-testid="offline-update-next"] strong').innerText(), '1', 'next value after a reset')
    await shot('offline-04-reset-ticked')
    await page.locator('[data-testid="offline-reset-count"]').uncheck()
    await review.locator('[data-action="confirm-offline-update"]').click()
    await page.locator('.progress-card[data-status="success"][data-action="offline-write"]').waitFor({ timeout: 20_000 })
    const stored = await storedPackage()
    expectEqual([stored.rollingStatus.reservedCount, stored.rollingStatus.remainingCount], [3, 197], 'counts kept')
  })

  await check('recording: a moved start address goes through the address dialog', async () => {
    await inStore(page, async (store) => {
      await store.saveRollingCodeProfile({ ...store.rollingCodeDraft(store.selectedTaskId), startAddress: 0x6100 })
    })
    await page.locator('button[data-action="offline-write"]').click()
    await review.waitFor()
    expectEqual(await review.locator('tr[data-row="offline.rollingPosition"]').getAttribute('class'), 'changed', 'moved position highlighted')
    await review.locator('[data-action="confirm-offline-update"]').click()
    const dialog = page.locator('.rolling-address-dialog')
    await dialog.waitFor({ timeout: 20_000 })
    if (!(await dialog.innerText()).includes('FLASH · 0x6100')) throw new Error('the address dialog does not name the new address')
    await page.locator('.progress-card[data-status="warning"]').waitFor()
    expectEqual(await page.locator('.progress-card .progress-message').innerText(), '离线滚码地址与烧录器中保存的地址不同，请确认修改；原号段和计数将保留。', 'card message')
    await shot('offline-05-address-dialog')
    await dialog.locator('[data-action="confirm-address-change"]').click()
    await page.locator('.progress-card[data-status="success"][data-action="offline-write"]').waitFor({ timeout: 20_000 })
    const stored = await storedPackage()
    expectEqual([stored.rollingStatus.startAddress, stored.rollingStatus.reservedCount], [0x6100, 3], 'moved with its counts')
  })

  await check('recording: a rename during the review expires it and writes nothing', async () => {
    const before = await storedPackage()
    await page.locator('button[data-action="offline-write"]').click()
    await review.waitFor()
    await page.locator('[data-testid="task-title"]').evaluate((input) => {
      input.value = 'Board B'
      input.dispatchEvent(new Event('input'))
    })
    await review.locator('[data-action="confirm-offline-update"]').click()
    await page.locator('.progress-card[data-status="warning"] .progress-message', { hasText: '任务配置或连接设备已变化' }).waitFor()
    expectEqual((await storedPackage()).index, before.index, 'package after an expired review')
  })

  await check('recording: a run cancelled from the progress card ends as cancelled', async () => {
    await page.locator('button[data-action="offline-write"]').click()
    await review.waitFor()
    await review.locator('[data-action="confirm-offline-update"]').click()
    await page.locator('.progress-card[data-status="running"]').getByRole('button', { name: '取消' }).click()
    await page.locator('.progress-card[data-status="cancelled"][data-action="offline-write"]').waitFor({ timeout: 20_000 })
    expectEqual((await storedPackage()).itemDesc, 'Board A', 'package after a cancelled run')
  })

  await check('offline page: shows the recorded task, and in English no Chinese text or raw keys', async () => {
    await page.locator('[data-route="offline-config"]').click()
    await page.locator('[data-action="read-offline-task"]').click()
    await page.locator('[data-fact="rollingPosition"]').waitFor()
    expectEqual([await fact('itemDesc'), await fact('rollingPosition'), await fact('rollingReserved'), await fact('rollingRemaining')],
      ['Board A', 'FLASH · 0x6100 · 按字节寻址', '3', '197'], 'recorded facts')
    await page.locator('.language-button').click()
    await page.locator('.offline-config-page h1', { hasText: 'Offline Setup' }).waitFor()
    await page.locator('[data-action="save-handler"]').click()
    await page.locator('[data-testid="handler-success"]').waitFor()
    const text = await page.locator('.main-content').innerText()
    expectEqual([...(text.match(HAN) ?? []), ...(text.match(KEYS) ?? [])], [], 'offline page in English')
    await shot('offline-06-en')
    // A fact cut to its box keeps its whole text as tooltip, in the narrow window and the large text too.
    const cut = []
    try {
      for (const fontSize of ['standard', 'large']) {
        await inStore(page, (store, size) => { store.fontSize = size }, fontSize)
        for (const [width, height] of [[1024, 680], [1360, 840]]) {
          await page.setViewportSize({ width, height })
          for (const problem of await cutWithoutTooltip(page, '.offline-config-page .facts dd')) cut.push(`${width} × ${height}, ${fontSize}: ${problem}`)
        }
      }
    } finally {
      await inStore(page, (store) => { store.fontSize = 'standard' })
      await page.setViewportSize({ width: 1360, height: 840 })
    }
    expectEqual(cut, [], 'cut facts without their whole text')
    await page.locator('[data-route="tasks"]').click()
    await page.locator('.task-page .task-editor').waitFor()
    // The task's firmware is checked again for its chip when the page opens; the review waits for that.
    await page.waitForFunction(() => !document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('app').firmwareValidationPending)
    await page.locator('button[data-action="offline-write"]:not([disabled])').click()
    await review.waitFor().catch(async (error) => {
      await shot('offline-debug')
      throw new Error(`${error.message}\n${JSON.stringify(await inStore(page, (store) => [store.progress, store.logs.slice(-3)]))}`)
    })
    const dialogText = await review.innerText()
    expectEqual([...(dialogText.match(HAN) ?? []), ...(dialogText.match(KEYS) ?? [])], [], 'review in English')
    await shot('offline-07-review-en')
    await review.getByRole('button', { name: 'Cancel' }).click()
    await page.locator('.language-button').click()
    await page.locator('.task-page h1', { hasText: '烧录任务' }).waitFor()
  })

  await check('recording: an offline range over values issued online starts after them unless kept on purpose', async () => {
    // Five boards were programmed online from this task's profile (values 1-5), as in a store
    // written before recordings kept their ranges out of the online profile.
    await inStore(page, async (store) => {
      const key = 'corvane-rolling-code-state'
      const state = JSON.parse(localStorage.getItem(key))
      state.profiles[store.selectedTaskId].usedCount = '5'
      delete state.profiles[store.selectedTaskId].offlineReserved
      localStorage.setItem(key, JSON.stringify(state))
      await store.loadRollingCodeState()
    })
    await page.locator('button[data-action="offline-write"]').click()
    await review.waitFor()
    const overlap = review.locator('[data-testid="offline-online-overlap"]')
    const next = () => review.locator('[data-testid="offline-update-next"] strong').innerText()
    expectEqual(await overlap.locator('p').innerText(), '此任务已在线发出 1 – 5，离线号段从设定的起始值开始会重复发号。', 'overlap warning')
    expectEqual([await overlap.locator('[data-testid="offline-start-after"]').isChecked(), await next(), await reviewCell('offline.updateRange', 'local')],
      [true, '6', '6 – 205'], 'default start after the online values')
    await overlap.locator('[data-testid="offline-start-configured"]').check()
    // The configured start keeps the programmer's counts: it goes on at 4, among the values issued online.
    expectEqual([await next(), await reviewCell('offline.updateRange', 'local')], ['4', '1 – 200'], 'configured start kept')
    await overlap.locator('[data-testid="offline-start-after"]').check()
    await shot('offline-08-online-overlap')
    await review.getByRole('button', { name: '取消' }).click()
    await page.locator('.language-button').click()
    await page.locator('.task-page h1', { hasText: 'Programming Tasks' }).waitFor()
    await page.locator('button[data-action="offline-write"]:not([disabled])').click()
    await review.waitFor()
    const lines = (await overlap.innerText()).split('\n').map((line) => line.trim()).filter(Boolean)
    expectEqual(lines, ['This task has already issued 1 – 5 online; an offline range from the configured start issues them again.',
      'Start at 6, after the values issued online', 'Keep the configured start 1 (repeats values on purpose)'], 'overlap warning in English')
    await shot('offline-09-online-overlap-en')
    await review.locator('[data-action="confirm-offline-update"]').click()
    await page.locator('.progress-card[data-status="success"][data-action="offline-write"]').waitFor({ timeout: 20_000 })
    const stored = await storedPackage()
    expectEqual([stored.rollingStatus.configuration.startValue, stored.rollingStatus.reservedCount], ['6', 0], 'recorded offline start')
    await page.locator('.language-button').click()
    await page.locator('.task-page h1', { hasText: '烧录任务' }).waitFor()
  })

  await check('recording: after three chips online the recorded range is kept out of online programming, in both languages', async () => {
    // A fresh sequence from 1001 for 1000 chips; three chips were programmed online from it.
    await inStore(page, async (store) => {
      await store.saveRollingCodeProfile({ ...store.rollingCodeDraft(store.selectedTaskId), startValue: '1001', totalCount: '1000' }, true)
      const key = 'corvane-rolling-code-state'
      const state = JSON.parse(localStorage.getItem(key))
      state.profiles[store.selectedTaskId].usedCount = '3'
      localStorage.setItem(key, JSON.stringify(state))
      await store.loadRollingCodeState()
    })
    const continues = review.locator('[data-testid="offline-online-continues"]')
    const confirm = review.locator('[data-action="confirm-offline-update"]')
    await page.locator('button[data-action="offline-write"]').click()
    await review.waitFor()
    expectEqual([await reviewCell('offline.updateRange', 'local'), await continues.innerText()],
      ['1004 – 2003', '录制后在线滚码将没有可用的值'], 'range and online continuation')
    await shot('offline-10-road-review-zh')
    await review.locator('[data-testid="offline-start-configured"]').check()
    expectEqual([await review.locator('[data-testid="offline-overlap-kept"]').innerText(), await confirm.isDisabled()],
      ['保留设定的起始值后，在线烧录和离线烧录可能发出相同的滚码值。', true], 'kept overlap asks first')
    await review.locator('[data-testid="offline-overlap-acknowledge"]').check()
    expectEqual(await confirm.isDisabled(), false, 'confirm after the acknowledgement')
    await shot('offline-11-road-overlap-kept-zh')
    await review.locator('[data-testid="offline-start-after"]').check()
    await review.getByRole('button', { name: '取消' }).click()
    await page.locator('.language-button').click()
    await page.locator('.task-page h1', { hasText: 'Programming Tasks' }).waitFor()
    await page.locator('button[data-action="offline-write"]:not([disabled])').click()
    await review.waitFor()
    expectEqual(await continues.innerText(), 'Online rolling code has no values left after this recording', 'continuation in English')
    await review.locator('[data-testid="offline-start-configured"]').check()
    await shot('offline-12-road-overlap-kept-en')
    await review.locator('[data-testid="offline-start-after"]').check()
    await shot('offline-13-road-review-en')
    await confirm.click()
    await page.locator('.progress-card[data-status="success"][data-action="offline-write"]').waitFor({ timeout: 20_000 })
    const online = await inStore(page, (store) => store.rollingCodeState.profiles[store.selectedTaskId])
    expectEqual([online.usedCount, online.offlineReserved?.firstValue, online.offlineReserved?.lastValue], ['1000', '1004', '2003'], 'online profile after the recording')
    const taskCopy = await inStore(page, (store) => store.rollingCodeProfile.usedCount)
    expectEqual(taskCopy, '1000', 'the task\'s copy of the profile')
    await page.locator('[data-route="rolling-code"]').click()
    const reserved = page.locator('[data-testid="offline-reserved-range"]')
    await reserved.waitFor()
    const itemId = await inStore(page, (store) => store.selectedTask.itemId)
    expectEqual(await reserved.innerText(), `1004 – 2003 (offline item ${itemId})`, 'reserved range in English')
    await page.locator('[data-testid="exhausted"]').waitFor()
    await shot('offline-14-road-rolling-en')
    await page.locator('.language-button').click()
    await page.locator('.rolling-code-page h1', { hasText: '滚码' }).waitFor()
    expectEqual(await reserved.innerText(), `1004 – 2003（离线项目 ${itemId}）`, 'reserved range in Chinese')
    await shot('offline-15-road-rolling-zh')
    // The offline page reads the programmer again: the new recording, not an earlier one.
    await page.locator('[data-route="offline-config"]').click()
    await page.locator('[data-fact="rollingCurrent"]', { hasText: '1004' }).waitFor()
    expectEqual(await page.locator('[data-testid="offline-stale"]').count(), 0, 'no earlier read shown')
    await shot('offline-16-road-offline-page-zh')
    await page.locator('[data-route="tasks"]').click()
    await page.locator('.task-page .task-editor').waitFor()
  })
}
