import { intelHex } from './taskPage.mjs'

// The rolling-code page and the power page on the simulator, each set up from a new task of
// its own: the preview, the exhausted sequence, conflicts with a loaded firmware and the reset
// of a used sequence; the programmer supply set and read back, the supply calibration applied
// and used, sampling cancelled by leaving the page; both pages in English.

const HAN = /\p{Script=Han}/u

/** Runs `action` on the app store inside the page and answers its JSON result. */
const inStore = (page, action, ...args) => page.evaluate(async ({ source, args }) => {
  const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia
  // eslint-disable-next-line no-new-func
  const result = await new Function('store', 'args', `return (${source})(store, ...args)`)(pinia._s.get('app'), args)
  return result === undefined ? null : JSON.parse(JSON.stringify(result))
}, { source: action.toString(), args })

export async function powerAndRollingPageChecks({ page, origin, check, shot, expectEqual }) {
  const waitLog = (text) => page.waitForFunction((wanted) => {
    const pinia = document.querySelector('#app')?.__vue_app__?.config.globalProperties.$pinia
    return pinia?._s.get('app')?.logs.some((entry) => entry.message.includes(wanted))
  }, text)
  const rolling = page.locator('.rolling-page')
  const power = page.locator('.power-page')
  const open = async (route) => {
    await page.locator(`[data-route="${route}"]`).click()
    const hash = `#/${route === 'tasks' ? '' : route}`
    await page.waitForURL((url) => url.hash === hash)
  }
  const typeField = async (locator, text) => {
    await locator.fill(text)
    await locator.blur()
  }

  await check('rolling-code page: previews five values of a new task and warns when the sequence is spent', async () => {
    await page.goto(`${origin}/?rolling-page=1#/`)
    await page.locator('.task-page .task-editor').waitFor()
    await waitLog('已就绪')
    await page.locator('[data-action="new-task"]').click()
    await page.locator('[data-testid="chip-select"]').selectOption('pelk6f346')
    await page.locator('.save-state', { hasText: '已保存' }).waitFor()
    await open('rolling-code')
    await rolling.locator('.preview-value').nth(4).waitFor()
    expectEqual(await rolling.locator('.preview-value').count(), 5, 'preview values')
    expectEqual(await rolling.locator('.value-label').allInnerTexts(), ['下一个', '+1', '+2', '+3', '+4'], 'value labels')
    expectEqual(await rolling.locator('[data-testid="target"]').innerText(), 'FLASH · 0x0 - 0x3', 'write location')
    // Three values handed out already: a planned count of three is spent.
    await inStore(page, async (store) => {
      await store.saveRollingCodeProfile({ ...store.rollingCodeDraft(store.selectedTaskId), enabled: true, usedCount: '3' })
    })
    await rolling.locator('[data-testid="used"]', { hasText: '3' }).waitFor()
    await typeField(rolling.locator('[data-field="totalCount"]'), '3')
    await rolling.locator('[data-testid="exhausted"]').waitFor()
    expectEqual(await rolling.locator('.preview-values').count(), 0, 'value list of a spent sequence')
    expectEqual(await rolling.locator('[data-testid="progress"]').innerText(), '100%', 'progress')
    await shot('rolling-01-exhausted')
  })

  await check('rolling-code page: a changed increment of a used sequence asks for a reset, which starts a new revision', async () => {
    await typeField(rolling.locator('[data-field="totalCount"]'), '1000')
    await typeField(rolling.locator('[data-field="increment"]'), '300')
    expectEqual(await rolling.locator('[data-field="increment"]').inputValue(), '255', 'clamped increment')
    await typeField(rolling.locator('[data-field="increment"]'), '2')
    await rolling.locator('.preview-value').first().waitFor()
    const revision = Number((await rolling.locator('[data-testid="revision"]').innerText()).slice(1))
    await rolling.locator('[data-action="save-rolling"]').click()
    const dialog = page.locator('.modal-layer', { hasText: '重置在线滚码计数？' })
    await dialog.waitFor()
    await shot('rolling-02-reset-required')
    await dialog.locator('[data-action="confirm-reset"]').click()
    await dialog.waitFor({ state: 'detached' })
    await rolling.locator('[data-testid="saved"]').waitFor()
    expectEqual(await rolling.locator('[data-testid="used"]').innerText(), '0', 'used count after the reset')
    expectEqual(await rolling.locator('[data-testid="revision"]').innerText(), `R${revision + 1}`, 'new revision')
    expectEqual(await rolling.locator('[data-action="reset-count"]').isDisabled(), true, 'reset without used values')
  })

  await check('rolling-code page: shows the conflicts with a firmware loaded on the task page', async () => {
    await open('tasks')
    const firmware = Array.from({ length: 256 }, (_, index) => (index * 5 + 1) & 0xff)
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator('[data-firmware-assignment="auto"]').click()])
    await chooser.setFiles({ name: 'rolling.hex', mimeType: 'text/plain', buffer: Buffer.from(intelHex(firmware)) })
    await page.locator('.firmware-slot.filled .slot-name', { hasText: 'rolling.hex' }).waitFor()
    await open('rolling-code')
    const conflicts = rolling.locator('[data-testid="conflicts"]')
    await conflicts.waitFor()
    await shot('rolling-03-conflicts')
  })

  await check('power page: sets the programmer supply and reads it back', async () => {
    await open('tasks')
    // A chip that takes the programmer's whole 6 V.
    const family = await inStore(page, (store, id) => store.chips.find((chip) => chip.id === id).family, 'pelk2f645')
    await page.locator('[data-testid="family-select"]').selectOption(family)
    await page.locator('[data-testid="chip-select"]').selectOption('pelk2f645')
    await page.locator('.save-state', { hasText: '已保存' }).waitFor()
    await open('power')
    await power.locator('#power-voltage').waitFor()
    expectEqual(await power.locator('#power-voltage').isDisabled(), true, 'voltage input with external supply')
    await power.locator('[data-setting="power-source"] [data-value="programmer"]').click()
    await power.locator('[data-value="programmer"][aria-pressed="true"]').waitFor()
    await power.locator('[data-testid="voltage-reading"]').waitFor()
    await power.locator('#power-voltage').fill('3.3')
    await power.locator('[data-action="set-voltage"]').click()
    await power.locator('[data-testid="voltage-reading"]', { hasText: '3.30' }).waitFor()
    await power.locator('[data-action="read-voltage"]').click()
    await waitLog('目标电压已读取：3.30 V')
    expectEqual(await inStore(page, (store) => store.selectedTask.programOptions.power.targetVoltage), 3.3, 'voltage saved with the task')
    await shot('power-01-programmer-supply')
  })

  await check('power page: a calibration run gives seven samples and a quadratic fit that sets 5 V and refuses 6 V', async () => {
    await inStore(page, (store) => { store.settings.debugFeatureEnabled = true })
    const panel = power.locator('[data-section="calibration"]')
    await panel.locator('[data-action="start-calibration"]').click()
    const dialog = page.locator('.modal-layer', { has: page.locator('[data-action="confirm-calibration"]') })
    await dialog.waitFor()
    expectEqual(await dialog.locator('[data-action="calibration-not-now"]').evaluate((button) => button === document.activeElement), true, 'focus on "not now"')
    await dialog.locator('[data-action="confirm-calibration"]').click()
    await panel.locator('[data-testid="fit-state"]').waitFor({ timeout: 20_000 })
    expectEqual(await panel.locator('.sample-row').count(), 7, 'sample rows')
    expectEqual(await panel.locator('.sample-row td:first-child').allInnerTexts(), ['6.00', '5.50', '5.00', '4.50', '4.00', '3.50', '3.00'], 'set points')
    expectEqual(await panel.locator('[data-testid="fit-degree"]').innerText(), '二次拟合', 'fit degree')
    expectEqual(await panel.locator('[data-testid="fit-state"]').innerText(), '待应用', 'state before applying')
    expectEqual(await power.locator('[data-value="external"][aria-pressed="true"]').count(), 1, 'supply after sampling')
    await panel.locator('[data-action="apply-calibration"]').click()
    await panel.locator('[data-testid="fit-state"].applied').waitFor()
    expectEqual(await panel.locator('[data-testid="fit-state"]').innerText(), '已应用', 'state after applying')
    if (!(await panel.locator('[data-testid="formula"]').innerText()).includes('×')) throw new Error('no formula')
    await panel.locator('[data-testid="fit-example"]').waitFor()
    await shot('power-02-calibrated')

    await power.locator('[data-setting="power-source"] [data-value="programmer"]').click()
    await power.locator('[data-value="programmer"][aria-pressed="true"]').waitFor()
    await power.locator('#power-voltage').fill('5')
    await power.locator('[data-action="set-voltage"]').click()
    await power.locator('[data-testid="voltage-reading"]', { hasText: '5.00' }).waitFor()
    await power.locator('#power-voltage').fill('6')
    await power.locator('[data-action="set-voltage"]').click()
    const error = power.locator('[data-testid="voltage-error"]')
    await error.waitFor()
    if (!(await error.innerText()).includes('拟合实测范围')) throw new Error(`the error says ${JSON.stringify(await error.innerText())}`)
  })

  await check('power page: leaving the page during sampling cancels it and the supply shows external', async () => {
    const panel = power.locator('[data-section="calibration"]')
    await panel.locator('[data-action="start-calibration"]').click()
    await page.locator('[data-action="confirm-calibration"]').waitFor()
    // Start and leave in one step, so the run is certainly still sampling when the page goes.
    await page.evaluate(() => {
      document.querySelector('[data-action="confirm-calibration"]').click()
      window.location.hash = '#/'
    })
    await page.locator('.task-page').waitFor()
    await waitLog('供电电压采样未完成：电压采样已取消')
    await open('power')
    await power.locator('[data-value="external"][aria-pressed="true"]').waitFor()
    expectEqual(await inStore(page, (store) => [store.voltageCalibrationBusy, store.voltageCalibrationSamples.length < 7]), [false, true], 'cancelled run')
    await shot('power-03-cancelled')
  })

  await check('rolling-code and power pages in English show no Chinese text and no raw keys', async () => {
    await page.locator('.language-button').click()
    try {
      await page.locator('.power-page h1', { hasText: 'Power' }).waitFor()
      for (const route of ['power', 'rolling-code']) {
        await open(route)
        await page.locator('.main-content .page h1').waitFor()
        // The task's own name is the user's text, not the interface's.
        const text = await page.locator('.main-content .page').evaluate((element) => {
          const copy = element.cloneNode(true)
          copy.querySelectorAll('.task-name').forEach((name) => name.remove())
          document.body.append(copy)
          const shown = copy.innerText
          copy.remove()
          return shown
        })
        const raw = text.match(/\b(?:power|rolling|helpTips|advanced|common|help)\.[a-zA-Z]+/)
        if (HAN.test(text) || raw) throw new Error(`${route} shows ${JSON.stringify(HAN.exec(text)?.[0] ?? raw?.[0])}`)
        await shot(`${route}-en`)
      }
    } finally {
      await page.locator('.language-button').click()
      await page.locator('.main-content .page h1', { hasText: /[\u4e00-\u9fff]/ }).waitFor()
    }
  })

  await check('power page: restoring the default compensation removes the calibration', async () => {
    await open('power')
    const panel = power.locator('[data-section="calibration"]')
    await panel.locator('[data-action="reset-calibration"]').click()
    await panel.locator('[data-testid="calibration-state"]', { hasText: '默认补偿' }).waitFor()
    await inStore(page, (store) => { store.settings.debugFeatureEnabled = false })
    await panel.waitFor({ state: 'detached' })
  })
}
