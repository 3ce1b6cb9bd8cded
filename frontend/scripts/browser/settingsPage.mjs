// The settings page, the update centre, the change log and the frame's global dialogs, played
// on the simulator: the rules of the connection settings, a local programmer firmware written
// over WinUSB, the dialogs the task page raises, the change log after an update, an English
// page without Chinese text or raw keys, and the delayed update check on a controlled clock.

/** Intel HEX text of blocks [{ address, bytes }] with 16-bit addresses, 16 bytes a record. */
function intelHexBlocks(blocks) {
  const lines = []
  for (const { address, bytes } of blocks) {
    for (let offset = 0; offset < bytes.length; offset += 16) {
      const chunk = bytes.slice(offset, offset + 16)
      const at = address + offset
      const record = [chunk.length, (at >> 8) & 0xff, at & 0xff, 0, ...chunk]
      const sum = record.reduce((total, byte) => total + byte, 0)
      record.push((0x100 - (sum & 0xff)) & 0xff)
      lines.push(`:${record.map((byte) => byte.toString(16).toUpperCase().padStart(2, '0')).join('')}`)
    }
  }
  lines.push(':00000001FF')
  return `${lines.join('\n')}\n`
}

/** Runs `action` on the named store inside the page and answers its JSON result. */
export const inStore = (page, id, action, ...args) => page.evaluate(async ({ id, source, args }) => {
  const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia
  // eslint-disable-next-line no-new-func
  const result = await new Function('store', 'args', `return (${source})(store, ...args)`)(pinia._s.get(id), args)
  return result === undefined ? null : JSON.parse(JSON.stringify(result))
}, { id, source: action.toString(), args })

const appLogs = (page) => inStore(page, 'app', (store) => store.logs.map((entry) => entry.message))

export async function settingsPageChecks({ page, origin, check, shot, expectEqual }) {
  const waitReady = async () => {
    await page.waitForFunction(() => {
      const pinia = document.querySelector('#app')?.__vue_app__?.config.globalProperties.$pinia
      return pinia?._s.get('app')?.logs.some((entry) => entry.message.includes('已就绪') || entry.message.includes('is ready'))
    })
  }
  const waitLog = (text) => page.waitForFunction((wanted) => {
    const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia
    return pinia._s.get('app').logs.some((entry) => entry.message.includes(wanted))
  }, text)

  await check('rolling code: a cancelled program run leaves a pending value the user resolves', async () => {
    await page.goto(`${origin}/?rolling=1#/`)
    await page.locator('.task-page .task-editor').waitFor()
    await waitReady()
    await inStore(page, 'app', async (store) => {
      await store.saveRollingCodeProfile({ ...store.rollingCodeDraft(store.selectedTaskId), enabled: true, startAddress: 0x6000 })
    })
    await page.locator('.programming-setup .target-connection').click()
    await page.locator('.programming-setup .target-connection[data-connected="true"]').waitFor()
    await page.locator('[data-action="program"]').click()
    await page.locator('.progress-card').getByRole('button', { name: '取消' }).click()
    await page.locator('.progress-card[data-status="cancelled"]').waitFor({ timeout: 20_000 })
    const dialog = page.locator('.rolling-pending-layer .rolling-pending-dialog')
    await dialog.waitFor()
    expectEqual(await dialog.locator('.rolling-pending-value .mono').innerText(), 'FLASH @ 0x6000', 'pending location')
    expectEqual(await dialog.locator('[aria-label="关闭"]').count(), 0, 'close button of the pending dialog')
    await page.locator('.rolling-pending-layer .modal-backdrop').click({ position: { x: 10, y: 10 } })
    expectEqual(await dialog.isVisible(), true, 'pending dialog after a backdrop click')
    await shot('dialog-rolling-pending')
    await dialog.getByRole('button', { name: '未写入，下次复用' }).click()
    await dialog.waitFor({ state: 'detached' })
    const pending = await inStore(page, 'app', (store) => store.rollingCodeState.pending ?? null)
    expectEqual(pending, null, 'pending value after "reuse"')
    await inStore(page, 'app', async (store) => {
      await store.saveRollingCodeProfile({ ...store.rollingCodeDraft(store.selectedTaskId), enabled: false })
    })
  })

  await check('task page: a Chip ID mismatch asks before force mode', async () => {
    await inStore(page, 'app', (store) => store.selectChip('pelk1f1840'))
    await inStore(page, 'app', (store) => {
      store.targetSnapshot = {
        deviceId: store.connectedDevice.id, chipId: 'pelk1f1840', detectedName: '', readAt: 0, complete: false, regions: {},
        warnings: [], identity: { kind: 'chipId', value: '0x1B80', matches: false, candidateDeviceIds: ['pelk1f1858'] },
      }
    })
    await page.locator('.device-summary-panel .warning-callout .text-button').click()
    const dialog = page.locator('.modal-layer .identity-mismatch-dialog')
    await dialog.waitFor()
    const values = await dialog.locator('.identity-mismatch-values').innerText()
    for (const part of ['期望 0x2700', 'PELK1F1840', '实测 0x1B80', 'PELK1F1858']) {
      if (!values.toUpperCase().includes(part.toUpperCase())) throw new Error(`the values say ${JSON.stringify(values)}`)
    }
    await shot('dialog-identity-mismatch')
    await dialog.getByRole('button', { name: '取消' }).click()
    await dialog.waitFor({ state: 'detached' })
    await page.locator('.device-summary-panel .warning-callout .text-button').click()
    await dialog.locator('[data-action="confirm-identity-mismatch"]').click()
    await dialog.waitFor({ state: 'detached' })
    expectEqual(await inStore(page, 'app', (store) => store.identityOverrideActive), true, 'force mode')
    await inStore(page, 'app', (store) => store.selectChip('pelk6f346'))
  })

  await check('task page: a low target voltage asks, and the remembered answer becomes the power mode', async () => {
    // Outside the desktop shell the simulator serves even with the setting off, which turns on
    // the supply check that real programmers get.
    await page.locator('[data-route="settings"]').click()
    await page.locator('#simulator').uncheck()
    await page.locator('[data-route="tasks"]').click()
    await page.locator('.device-trigger').click()
    await page.locator('.device-list li[data-device="CV-USB-03"]').getByRole('button', { name: '连接' }).click()
    await page.locator('.device-list li.connected[data-device="CV-USB-03"]').waitFor()
    await page.locator('.popover-layer').click()
    await page.locator('.programming-setup .target-connection').click()
    const dialog = page.locator('.low-voltage-layer .low-voltage-dialog')
    await dialog.waitFor()
    expectEqual(await dialog.locator('input[type="radio"]:checked').count(), 0, 'remembered choice at opening')
    if (!(await dialog.innerText()).includes('0.00 V')) throw new Error('the dialog does not show the measured voltage')
    await dialog.getByLabel('以后自动供电').check()
    await shot('dialog-low-voltage')
    await dialog.locator('[data-action="low-voltage-confirm"]').click()
    await dialog.waitFor({ state: 'detached' })
    await page.locator('.programming-setup .target-connection[data-connected="true"]').waitFor()
    expectEqual(await inStore(page, 'app', (store) => store.settings.autoPowerMode), 'always', 'remembered power mode')
    await inStore(page, 'app', (store) => { store.settings.autoPowerMode = 'ask' })
  })

  await check('settings page: transport lock-out, connect-on-start coupling, verbosity and reset', async () => {
    await page.goto(`${origin}/?settings=1#/settings`)
    await page.locator('.settings-page').waitFor()
    await waitReady()
    const box = (transport) => page.locator(`[data-transport="${transport}"] input`)
    expectEqual([await box('winusb').isChecked(), await box('winusb').isDisabled()], [true, true], 'the only transport')
    await box('serial').check()
    expectEqual(await box('winusb').isDisabled(), false, 'WinUSB with COM enabled')
    await box('winusb').uncheck()
    expectEqual(await box('serial').isDisabled(), true, 'COM as the only transport')
    expectEqual(await page.locator('#transport option[value="winusb"]').isDisabled(), true, 'disabled transport option')
    await box('hid').check()
    await page.locator('#transport').selectOption('hid')
    await box('hid').uncheck()
    expectEqual(await page.locator('#transport').inputValue(), 'auto', 'default after its transport went off')

    expectEqual([await page.locator('#auto-scan').isChecked(), await page.locator('#auto-scan').isDisabled()], [true, true], 'scan while connecting')
    await page.locator('#auto-connect').uncheck()
    await page.locator('#auto-scan').uncheck()
    await page.locator('#auto-connect').check()
    expectEqual([await page.locator('#auto-scan').isChecked(), await page.locator('#auto-scan').isDisabled()], [true, true], 'scan forced on')

    expectEqual(await page.locator('#avrdude-verbosity').count(), 0, 'verbosity at level info')
    await page.locator('#log-level').selectOption('error')
    expectEqual(await page.locator('#avrdude-verbosity').count(), 0, 'verbosity at level error')
    await page.locator('#log-level').selectOption('debug')
    expectEqual(await page.locator('#avrdude-verbosity option').allInnerTexts(), ['0 · 关闭', '1 · -v', '2 · -vv', '3 · -vvv', '4 · -vvvv'], 'verbosity levels')
    await page.locator('#avrdude-verbosity').selectOption('3')
    await page.locator('#baud').selectOption('460800')
    await page.locator('[data-setting="theme"] [data-value="dark"]').click()
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('corvane-connection-settings')))
    expectEqual([stored.enabledSerial, stored.enabledWinusb, stored.baudRate, stored.autoScan], [true, false, 460800, true], 'stored connection settings')
    expectEqual(await page.evaluate(() => localStorage.getItem('corvane-avrdude-verbosity')), '3', 'stored verbosity')
    await shot('settings-changed')

    await page.locator('[data-action="reset-settings"]').click()
    expectEqual([await box('serial').isChecked(), await box('winusb').isChecked()], [false, true], 'transports after reset')
    expectEqual([await page.locator('#log-level').inputValue(), await page.locator('#baud').inputValue()], ['info', '115200'], 'log level and baud after reset')
    expectEqual(await page.locator('#simulator').isChecked(), true, 'simulator outside the shell after reset')
    expectEqual(await page.locator('[data-setting="theme"] [aria-pressed="true"]').getAttribute('data-value'), 'system', 'theme after reset')
  })

  await check('settings page: the driver button asks first in the application\'s own dialog, in both languages', async () => {
    let nativeDialog = ''
    const onNative = (dialog) => {
      nativeDialog = dialog.message()
      void dialog.dismiss()
    }
    page.on('dialog', onNative)
    const confirm = page.locator('.modal-layer .driver-confirm-dialog')
    const button = page.locator('[data-action="install-driver"]')
    await button.click()
    await confirm.waitFor()
    expectEqual(await page.evaluate(() => document.activeElement?.closest('.driver-confirm-dialog') !== null), true, 'focus inside the dialog')
    const text = await confirm.innerText()
    for (const part of ['安装 udev 规则', 'pkexec', '60-pelk-programmer.rules']) {
      if (!text.includes(part)) throw new Error(`the confirmation says ${JSON.stringify(text)}`)
    }
    if (/winusb|\.cmd|证书/i.test(text)) throw new Error(`the confirmation speaks of Windows: ${JSON.stringify(text)}`)
    await shot('settings-driver-confirm')
    await page.keyboard.press('Escape')
    await confirm.waitFor({ state: 'detached' })
    if ((await appLogs(page)).some((line) => line.includes('WinUSB 驱动'))) throw new Error('declining still installed')
    await page.locator('[data-setting="language"] [data-value="en"]').click()
    await button.click()
    const english = await confirm.innerText()
    for (const part of ['Install the udev rule', 'pkexec will ask for administrator permission', 'Cancel']) {
      if (!english.includes(part)) throw new Error(`the English confirmation says ${JSON.stringify(english)}`)
    }
    await shot('settings-driver-confirm-en')
    await confirm.getByRole('button', { name: 'Cancel' }).click()
    await page.locator('[data-setting="language"] [data-value="zh"]').click()
    await button.click()
    await confirm.locator('[data-action="confirm-install-driver"]').click()
    await waitLog('WinUSB 驱动安装流程已完成')
    page.off('dialog', onNative)
    expectEqual(nativeDialog, '', 'native dialog')
  })

  await check('update centre: a local firmware lists its window and blocks and is written only over WinUSB', async () => {
    const block = Array.from({ length: 256 }, (_, index) => (index * 3) & 0xff)
    const text = intelHexBlocks([{ address: 0, bytes: block }, { address: 0x1000, bytes: block }])
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator('[data-action="import-firmware"]').click()])
    await chooser.setFiles({ name: 'programmer.hex', mimeType: 'text/plain', buffer: Buffer.from(text) })
    const local = page.locator('[data-testid="local-firmware"]')
    await local.waitFor()
    expectEqual(await local.locator('.local-firmware-window').innerText(), '0x0800C000–0x0800D0FF · 2 块 · STM32F103VET6', 'firmware window')
    if (!(await local.locator('.local-firmware-file').innerText()).startsWith('programmer.hex · 512 B · HEX · ')) throw new Error('file line')
    expectEqual(await local.locator('.local-firmware-file-warning').innerText(), '浏览器模拟模式不会写入真实设备。', 'file warning')
    await page.locator('.local-firmware-warning').waitFor()
    await page.locator('#update-center').scrollIntoViewIfNeeded()
    await shot('update-center-local-firmware')

    const upgrade = page.locator('[data-action="upgrade-local-firmware"]')
    expectEqual(await upgrade.isEnabled(), true, 'upgrade with the WinUSB programmer')
    await page.evaluate(() => {
      window.__progressSeen = []
      new MutationObserver(() => {
        const text = document.querySelector('.update-progress .progress-message')?.textContent?.trim()
        if (text && window.__progressSeen.at(-1) !== text) window.__progressSeen.push(text)
      }).observe(document.querySelector('.update-center'), { subtree: true, childList: true, characterData: true })
    })
    await upgrade.click()
    await local.waitFor({ state: 'detached', timeout: 20_000 })
    const seen = await page.evaluate(() => window.__progressSeen)
    expectEqual(seen, ['模拟写入烧录器固件', '模拟升级完成'], 'progress steps')
    expectEqual(await page.locator('.update-progress').count(), 0, 'progress after the upgrade')

    await page.locator('[data-transport="hid"] input').check()
    await page.locator('.device-trigger').click()
    await page.locator('.device-list li[data-device="CV-HID-02"]').getByRole('button', { name: '连接' }).click()
    await page.locator('.device-list li.connected[data-device="CV-HID-02"]').waitFor()
    await page.locator('.popover-layer').click()
    const [again] = await Promise.all([page.waitForEvent('filechooser'), page.locator('[data-action="import-firmware"]').click()])
    await again.setFiles({ name: 'programmer.hex', mimeType: 'text/plain', buffer: Buffer.from(text) })
    await local.waitFor()
    expectEqual(await upgrade.isDisabled(), true, 'upgrade with a HID programmer')
    expectEqual(await upgrade.getAttribute('title'), '本地升级当前要求使用 WinUSB 接口', 'tooltip with a HID programmer')
    expectEqual(await page.locator('.local-upgrade-note').innerText(), '本地升级当前要求使用 WinUSB 接口', 'note with a HID programmer')
  })

  await check('English pages show no Chinese text and no raw keys', async () => {
    await page.locator('[data-setting="language"] [data-value="en"]').click()
    await page.locator('.settings-page h1', { hasText: 'Settings' }).waitFor()
    await page.locator('[data-action="check-updates"]').click()
    await page.locator('[data-testid="last-checked"]').waitFor()
    await page.locator('#log-level').selectOption('debug')
    const problems = async (where) => {
      // The language button names the other language.
      const text = await page.locator(where).evaluate((root) => {
        const copy = root.cloneNode(true)
        copy.querySelectorAll('.language-button').forEach((button) => button.remove())
        document.body.append(copy)
        const shown = copy.innerText
        copy.remove()
        return shown
      })
      const chinese = text.match(/[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]+/g)
      const keys = text.match(/\b(settings|changes|common|nav|power|rolling|memory|app)\.[a-zA-Z]+\b/g)
      return [...(chinese ?? []), ...(keys ?? [])]
    }
    expectEqual(await problems('.app-shell'), [], 'settings page in English')
    await shot('settings-en')
    await page.locator('[data-action="change-log"]').click()
    await page.locator('.change-log-page h1', { hasText: 'Change Log' }).waitFor()
    expectEqual(await page.evaluate(() => document.documentElement.lang), 'en', 'document language')
    expectEqual(await page.locator('.release').first().locator('time').innerText(), 'Dec 8, 2026', 'English date')
    expectEqual(await problems('.app-shell'), [], 'change log in English')
    await shot('change-log-en')
    await page.locator('.language-button').click()
    await page.locator('.change-log-page h1', { hasText: '更新日志' }).waitFor()
    expectEqual(await page.locator('.release').first().locator('time').innerText(), '2026年12月8日', 'Chinese date')
  })

  await check('change log page: filters by product and goes back', async () => {
    expectEqual(await page.locator('.release').count(), 14, 'all releases')
    await page.locator('[data-filter="firmware"]').click()
    expectEqual(await page.locator('.release').evaluateAll((items) => items.map((item) => item.dataset.version)),
      ['1.0.5', '1.0.4', '1.0.3', '1.0.2', '1.0.1'], 'firmware releases')
    await page.locator('.back-button').click()
    await page.locator('.settings-page').waitFor()
  })

  await check('change-log dialog: never for a new user, once for a returning one', async () => {
    // Leaving the app saves its tasks, so the storage is cleared from a page without it.
    await page.route(`${origin}/plain-page`, (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>plain</title>' }))
    const clearStorage = async (keep = {}) => {
      await page.goto(`${origin}/plain-page`)
      await page.evaluate((values) => {
        localStorage.clear()
        for (const [key, value] of Object.entries(values)) localStorage.setItem(key, value)
      }, keep)
    }
    await clearStorage()
    await page.goto(`${origin}/?new-user=1#/`)
    await waitReady()
    expectEqual(await page.evaluate(() => localStorage.getItem('pelk-programmer:last-seen-change-log-version')), '1.1.25', 'last seen')
    expectEqual(await page.locator('.update-notes-dialog').count(), 0, 'dialog for a new user')

    await clearStorage({ 'corvane-font-size': 'standard' })
    await page.goto(`${origin}/?returning=1#/`)
    const dialog = page.locator('.update-notes-layer .update-notes-dialog')
    await dialog.waitFor()
    expectEqual(await dialog.locator('h2').innerText(), 'Pelk Programmer 已更新至 1.1.25', 'dialog title')
    expectEqual(await dialog.locator('li').count(), 3, 'items of 1.1.25')
    await shot('dialog-update-notes')
    await dialog.locator('[data-action="change-log-view-all"]').click()
    await page.locator('.change-log-page').waitFor()
    await page.reload()
    await waitReady()
    expectEqual(await page.locator('.update-notes-dialog').count(), 0, 'dialog on the next start')
  })

  await check('update check: runs 3000 ms after start-up and shows the simulator\'s answer', async () => {
    const start = Date.now()
    await page.clock.install({ time: start })
    await page.clock.pauseAt(start + 1000)
    await page.goto(`${origin}/?clock=1#/settings`)
    // The interface mounts once the chip list is filled, which may be after the page's load.
    const ready = () => page.evaluate(() => document.querySelector('#app').__vue_app__?.config.globalProperties.$pinia
      ._s.get('app')?.logs.some((entry) => entry.message.includes('已就绪')))
    for (let step = 0; step < 300 && !(await ready()); step += 1) await page.clock.runFor(100)
    const application = page.locator('[data-update-kind="application"]')
    const firmware = page.locator('[data-update-kind="programmer-firmware"]')
    const beforeCheck = async () => [
      await page.locator('[data-testid="last-checked"]').count(),
      await page.locator('.offered-version, [data-action="install-application"], [data-action="download-firmware"]').count(),
      await application.locator('.check-hint').count(),
      await firmware.locator('.check-hint').count(),
      await firmware.locator('[data-action="import-firmware"]').count(),
    ]
    expectEqual(await beforeCheck(), [0, 0, 1, 1, 1], 'rows before the check')
    await page.clock.runFor(2800)
    expectEqual(await beforeCheck(), [0, 0, 1, 1, 1], 'rows 2.8 s after start-up')
    await page.clock.runFor(400)
    await page.locator('[data-testid="last-checked"]').waitFor()
    expectEqual(await application.locator('.update-note').innerText(), '已是最新版本', 'application row after the check')
    expectEqual(await firmware.locator('.update-note').innerText(), '暂无可用更新', 'firmware row after the check')
    expectEqual(await page.locator('.update-warning').innerText(), '浏览器模拟服务未连接发布服务器', 'warning of the check')
    expectEqual(await page.locator('.check-hint').count(), 0, 'hints after the check')
    expectEqual(await page.locator('.sidebar-version-line').count(), 1, 'sidebar foot without offers')
    await page.clock.resume()
    await shot('update-center-checked')
  })
}
