import { join } from 'node:path'

// A production run on the task page, played as an operator would on the simulator: a new
// task, a chip, the programmer, the target, an Intel HEX file in the flash slot, programming
// with verify, a full read with its flash view, a byte written back, an export, and a second
// page that shares the storage and may only read.

/** An Intel HEX text of `bytes` from address 0, 16 bytes a record. */
export function intelHex(bytes) {
  const lines = []
  for (let offset = 0; offset < bytes.length; offset += 16) {
    const chunk = bytes.slice(offset, offset + 16)
    const record = [chunk.length, (offset >> 8) & 0xff, offset & 0xff, 0, ...chunk]
    const sum = record.reduce((total, byte) => total + byte, 0)
    record.push((0x100 - (sum & 0xff)) & 0xff)
    lines.push(`:${record.map((byte) => byte.toString(16).toUpperCase().padStart(2, '0')).join('')}`)
  }
  lines.push(':00000001FF')
  return `${lines.join('\n')}\n`
}

const appState = (page) => page.evaluate(() => {
  const app = document.querySelector('#app').__vue_app__
  const state = app.config.globalProperties.$pinia.state.value.app
  return JSON.parse(JSON.stringify({ history: state.history.slice(0, 1), taskReadOnly: state.taskReadOnly, tasks: state.tasks.length }))
})

export async function taskPageChecks({ context, page, origin, check, shot, expectEqual, outputDir }) {
  const firmware = Array.from({ length: 512 }, (_, index) => (index * 7 + 3) & 0xff)
  const waitLog = (text) => page.waitForFunction((wanted) =>
    [...document.querySelectorAll('.latest-log')].some((line) => line.textContent?.includes(wanted)), text)

  await check('task page: creates a task and chooses a chip', async () => {
    // A new document (the help window left the frame out): a query makes it a full load.
    await page.goto(`${origin}/?operator=1#/`)
    await page.locator('.task-page .task-editor').waitFor()
    await page.locator('.topbar.programmer-connected').waitFor()
    await waitLog('Pelk Programmer 已就绪')
    const before = (await appState(page)).tasks
    await page.locator('[data-action="new-task"]').click()
    await page.waitForFunction((count) => document.querySelectorAll('.task-entry').length === count + 1, before)
    expectEqual(await page.locator('.task-entry.current .task-entry-name').innerText(), `新建任务${before + 1}`, 'new task name')
    await page.locator('[data-testid="chip-select"]').selectOption('pelk6f346')
    await page.locator('.save-state', { hasText: '已保存' }).waitFor()
    expectEqual(await page.locator('.task-entry.current').innerText().then((text) => text.includes('PELK6F346')), true, 'chip in the task list')
    await shot('task-01-created')
  })

  await check('task page: connects the programmer from the popover', async () => {
    await page.locator('.device-trigger').click()
    await page.locator('.device-popover').waitFor()
    const connected = page.locator('.device-list li.connected')
    await connected.getByRole('button', { name: '断开' }).click()
    await page.locator('.topbar.programmer-disconnected').waitFor()
    await page.locator('.device-list li[data-device="CV-USB-03"]').getByRole('button', { name: '连接' }).click()
    await page.locator('.device-list li.connected[data-device="CV-USB-03"]').waitFor()
    await shot('task-02-programmer')
    await page.locator('.popover-layer').click()
  })

  await check('task page: connects the target with a quick read', async () => {
    await page.locator('.programming-setup .target-connection').click()
    await page.locator('.programming-setup .target-connection[data-connected="true"]').waitFor()
    expectEqual(await page.locator('.identity-value').getAttribute('data-state'), 'match', 'identity verdict')
    await waitLog('目标器件已连接并匹配')
    await shot('task-03-target')
  })

  await check('task page: loads an Intel HEX file into the flash slot', async () => {
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator('[data-firmware-assignment="auto"]').click()])
    await chooser.setFiles({ name: 'app.hex', mimeType: 'text/plain', buffer: Buffer.from(intelHex(firmware)) })
    await page.locator('.firmware-slot.filled .slot-name', { hasText: 'app.hex' }).waitFor()
    const slotText = await page.locator('.firmware-slot.filled').first().innerText()
    if (!slotText.includes('FLASH')) throw new Error(`the slot shows ${JSON.stringify(slotText)}`)
    await page.locator('.save-state', { hasText: '已保存' }).waitFor()
    await shot('task-04-firmware')
  })

  await check('task page: programs with verify, shows the progress card and records the run', async () => {
    expectEqual(await page.locator('.checks input[type="checkbox"]').nth(1).isChecked(), true, 'verify after write')
    await page.locator('[data-action="program"]').click()
    await page.locator('.progress-card[data-status="running"]').waitFor()
    await shot('task-05-programming')
    await page.locator('.progress-card[data-status="success"]').waitFor({ timeout: 20_000 })
    expectEqual(await page.locator('.progress-card .progress-title').innerText(), '烧录完成', 'card title')
    await shot('task-06-programmed')
    await page.waitForFunction(() => document.querySelector('[data-testid="program-counter"] .counter-value')?.textContent?.trim() === '1')
    const { history } = await appState(page)
    expectEqual([history[0]?.result, history[0]?.firmwareName, history[0]?.chipId], ['success', 'app.hex', 'pelk6f346'], 'history record')
  })

  await check('task page: reads the chip and scrolls its flash view', async () => {
    await page.locator('.task-footer [data-action="read-all"]').click()
    await page.locator('.progress-card[data-status="success"][data-action="full-read"]').waitFor({ timeout: 20_000 })
    await page.locator('[data-dock-tab="data"]').click()
    await page.locator('.region-tabs [data-tab="flash"]').click()
    const viewer = page.locator('.hex-viewer[data-region="flash"]')
    await viewer.waitFor()
    await viewer.getByRole('button', { name: '全部', exact: true }).click()
    const rowsBefore = await viewer.locator('.hex-row').count()
    await viewer.locator('.hex-viewport').evaluate((element) => { element.scrollTop = element.scrollHeight })
    await page.waitForFunction(() => document.querySelector('.hex-row:last-child .hex-address')?.textContent === '007FF0')
    const rowsAfter = await viewer.locator('.hex-row').count()
    if (rowsBefore > 18 || rowsAfter > 18) throw new Error(`rendered ${rowsBefore} and ${rowsAfter} rows`)
    await shot('task-07-flash-view')
    await viewer.locator('.hex-viewport').evaluate((element) => { element.scrollTop = 0 })
  })

  await check('task page: writes back an edited byte', async () => {
    const viewer = page.locator('.hex-viewer[data-region="flash"]')
    await viewer.getByRole('button', { name: '编辑' }).click()
    const cell = viewer.locator('input.hex-cell[data-index="0"]')
    await cell.click()
    await page.keyboard.type('AB')
    await viewer.locator('input.hex-cell[data-index="1"]').click()
    await viewer.locator('.changed-count', { hasText: '已修改 1 字节' }).waitFor()
    await viewer.getByRole('button', { name: '写回' }).click()
    await shot('task-08-write-confirm')
    await page.locator('[data-action="confirm-write"]').click()
    await waitLog('写回与校验完成')
    await page.waitForFunction(() => document.querySelector('.hex-viewer .hex-row[data-row="0"] .hex-bytes-text')?.textContent?.startsWith('AB '))
    await shot('task-09-written')
  })

  await check('task page: exports the flash region', async () => {
    const viewer = page.locator('.hex-viewer[data-region="flash"]')
    const [download] = await Promise.all([page.waitForEvent('download'), viewer.locator('select.export-select').selectOption('bin')])
    expectEqual(download.suggestedFilename(), 'PELK6F346-flash.bin', 'export file name')
    const path = await download.path()
    const { stat } = await import('node:fs/promises')
    expectEqual((await stat(path)).size, 32768, 'exported size')
  })

  await check('task page: a second page sharing the storage is read-only', async () => {
    const second = await context.newPage()
    try {
      await second.goto(`${origin}/#/`)
      await second.locator('.task-access-notice').waitFor()
      expectEqual((await appState(second)).taskReadOnly, true, 'second page read-only')
      await second.locator('.programming-setup .checks input[type="checkbox"]').first().click()
      await second.locator('.modal-layer', { hasText: '当前任务只读' }).waitFor()
      await second.screenshot({ path: join(outputDir, 'task-10-second-page-read-only.png') })
    } finally {
      await second.close()
    }
  })
}
