// The debug console on the simulator back end: the guard, one preview after a burst of edits,
// the checks that disable Run, the risk labels, a streamed run, Stop, a failing run and the
// preset file exported and imported again.
import { readFile } from 'node:fs/promises'

const debugState = (page) => page.evaluate(() => {
  const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia
  const state = pinia.state.value['avrdude-debug']
  return JSON.parse(JSON.stringify({ history: state.history.length, presets: state.presets.map((p) => p.name), part: state.request.part }))
})

export async function debugPageChecks({ page, origin, check, shot, expectEqual }) {
  const run = page.locator('[data-action="run"]')
  const error = page.locator('.debug-preview-error')
  const command = page.locator('.debug-command')
  const status = page.locator('[data-testid="console-status"]')
  const extraInput = (index) => page.locator('[data-list="extra-args"] input').nth(index)

  await check('debug: the page opens only with the debug feature on', async () => {
    await page.goto(`${origin}/#/debug/avrdude`)
    await page.waitForURL('**/#/settings')
    await page.evaluate(() => {
      localStorage.setItem('corvane-debug-feature-enabled', 'true')
      localStorage.setItem('corvane-locale', 'zh')
    })
    await page.goto(`${origin}/?debug=1#/debug/avrdude`)
    // The interface names the tool by its brand word, never "AVRDUDE".
    await page.locator('.avrdude-debug-page h1', { hasText: '烧录引擎 调试' }).waitFor()
    // The request was made when the page first opened, perhaps before the programmer connected.
    await page.locator('[data-field="port"]').fill('/dev/ttyACM0')
    await command.filter({ hasText: 'avrdude.exe -C avrdude.conf -p' }).waitFor()
    expectEqual(await page.locator('[data-route="avrdude-debug"]').evaluate((link) => link.classList.contains('active')), true, 'debug link')
  })

  await check('debug: a burst of edits makes one preview, and -A reaches the command line', async () => {
    // Count the previews from here on: each sets `previewing`.
    await page.evaluate(() => {
      const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia
      const store = pinia._s.get('avrdude-debug')
      window.__previews = 0
      let was = store.previewing
      store.$subscribe(() => {
        if (store.previewing && !was) window.__previews += 1
        was = store.previewing
      }, { flush: 'sync' })
    })
    // Typing, a check box and a select within one task, as a quick hand would within 120 ms.
    await page.evaluate(() => {
      const part = document.querySelector('[data-field="part"]')
      for (const text of ['', 'm', 'm3', 'm32', 'm328', 'm328p', 'm328pb']) {
        part.value = text
        part.dispatchEvent(new Event('input', { bubbles: true }))
      }
      document.querySelector('[data-field="keepTrailingFf"]').click()
      const verbosity = document.querySelector('[data-field="verbosity"]')
      verbosity.value = '2'
      verbosity.dispatchEvent(new Event('change', { bubbles: true }))
    })
    await command.filter({ hasText: '-p m328pb' }).waitFor()
    await page.waitForTimeout(300)
    expectEqual(await page.evaluate(() => window.__previews), 1, 'previews after the burst')
    const line = await command.innerText()
    if (!line.includes(' -A ') || !line.includes('-v -v')) throw new Error(`command line ${JSON.stringify(line)}`)
    await page.locator('[data-field="keepTrailingFf"]').uncheck()
    await page.locator('[data-field="verbosity"]').selectOption('0')
  })

  await check('debug: each failing check disables Run; -U is refused, -B accepted', async () => {
    const port = page.locator('[data-field="port"]')
    const original = await port.inputValue()
    await port.fill('')
    await error.filter({ hasText: '器件、Programmer 和端口不能为空' }).waitFor()
    expectEqual(await run.isDisabled(), true, 'run without a port')
    await port.fill(original || '/dev/ttyACM0')
    await page.locator('[data-config-mode="custom"]').click()
    await error.filter({ hasText: '请选择自定义配置文件' }).waitFor()
    expectEqual(await run.isDisabled(), true, 'run without a custom configuration')
    await page.locator('[data-field="configPath"]').fill('/home/user/my conf/avrdude.conf')
    await command.filter({ hasText: '-C "/home/user/my conf/avrdude.conf"' }).waitFor()
    await page.locator('[data-config-mode="bundled"]').click()
    await page.locator('[data-action="add-extra-args"]').click()
    await extraInput(0).fill('-Uflash:w:x.hex:i')
    await error.filter({ hasText: '原始参数不允许使用 -Uflash:w:x.hex:i' }).waitFor()
    expectEqual(await run.isDisabled(), true, 'run with a refused argument')
    await extraInput(0).fill('-B')
    await page.locator('[data-action="add-extra-args"]').click()
    await extraInput(1).fill('8')
    await command.filter({ hasText: '-B 8' }).waitFor()
    expectEqual(await run.isDisabled(), false, 'run with -B')
    await page.locator('[data-list="extra-args"] .debug-list-row button').nth(1).click()
    await page.locator('[data-list="extra-args"] .debug-list-row button').nth(0).click()
  })

  await check('debug: an hfuse write shows the risk labels and the fuse formats', async () => {
    await page.locator('[data-action="add-memory"]').click()
    const row = page.locator('.operation-row').nth(1)
    await row.getByLabel('存储区').selectOption('hfuse')
    await row.getByLabel('操作').selectOption('w')
    expectEqual(await row.getByLabel('格式').inputValue(), 'i', 'Intel HEX is allowed for a fuse write')
    expectEqual((await row.getByLabel('格式').locator('option').evaluateAll((options) => options.map((o) => o.value))).join(''), 'mirhodb', 'fuse write formats')
    await row.getByLabel('格式').selectOption('m')
    await row.getByLabel('文件或立即数').fill('0xD9')
    await page.locator('.risk-label', { hasText: 'Fuse / Lock' }).waitFor()
    expectEqual(await page.locator('.risk-label.danger').allInnerTexts(), ['写入', 'Fuse / Lock'], 'risk labels')
    expectEqual(await page.locator('.command-preview .debug-warning').count(), 2, 'warnings')
    await shot('debug-risk')
    await row.getByLabel('操作').selectOption('r')
    expectEqual(await row.getByLabel('格式').inputValue(), 'a', 'a read moves "m" to "a"')
    await row.locator('.drag-grip').dragTo(page.locator('.operation-row').nth(0))
    expectEqual(await page.locator('.operation-row select[aria-label="存储区"]').evaluateAll((all) => all.map((s) => s.value)), ['hfuse', 'signature'], 'rows after a drag')
    await page.locator('.operation-row').nth(0).getByRole('button', { name: '删除' }).click()
    await page.locator('.risk-label.safe', { hasText: '只读 / 常规' }).waitFor()
  })

  await check('debug: a run streams its lines, Stop stops it and --mock-fail exits 1', async () => {
    await run.click()
    await page.locator('[data-action="stop"]').waitFor()
    await status.filter({ hasText: /^退出码 0 · \d+\.\d\d s$/ }).waitFor()
    expectEqual(await page.locator('.console-line .console-stream').allInnerTexts(), ['PROCESS', 'STDERR', 'STDOUT', 'STDERR', 'PROCESS'], 'streams')
    await shot('debug-run')

    await run.click()
    await page.locator('.console-line', { hasText: '设备已初始化' }).waitFor()
    await page.locator('[data-action="stop"]').click()
    await page.locator('.console-line', { hasText: '已停止' }).waitFor()
    await status.filter({ hasText: '已停止' }).waitFor()
    await page.locator('.debug-history-list li').first().filter({ hasText: '停止' }).waitFor()

    await page.locator('[data-action="add-extra-args"]').click()
    await extraInput(0).fill('--mock-fail')
    await command.filter({ hasText: '--mock-fail' }).waitFor()
    await run.click()
    await page.locator('.console-line', { hasText: '已退出，退出码 1' }).waitFor()
    await page.locator('.console-status.failed', { hasText: '退出码 1' }).waitFor()
    await page.locator('.debug-history-list li.failed').first().filter({ hasText: '退出 1' }).waitFor()
    expectEqual((await debugState(page)).history >= 3, true, 'history entries')
    await page.locator('[data-list="extra-args"] .debug-list-row button').first().click()
    await shot('debug-fail')
  })

  await check('debug: presets are saved, exported and imported again', async () => {
    await page.locator('.preset-name').fill('读签名')
    await page.locator('[data-action="save-preset"]').click()
    await page.locator('[data-action="copy-preset"]').click()
    expectEqual((await debugState(page)).presets, ['读签名', '读签名 副本'], 'saved and copied')
    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('[data-action="export-presets"]').click()])
    expectEqual(download.suggestedFilename(), 'avrdude-presets.json', 'export name')
    const text = await readFile(await download.path(), 'utf8')
    const exported = JSON.parse(text)
    expectEqual([exported.schemaVersion, exported.presets.length], [1, 2], 'exported file')
    await page.locator('[data-action="delete-preset"]').click()
    await page.locator('[data-testid="preset-import"]').setInputFiles({ name: 'avrdude-presets.json', mimeType: 'application/json', buffer: Buffer.from(text) })
    await page.waitForFunction(() => document.querySelectorAll('.preset-select option').length === 4)
    expectEqual((await debugState(page)).presets, ['读签名', '读签名', '读签名 副本'], 'imported presets')

    const refused = JSON.stringify({ schemaVersion: 2, presets: [] })
    const alert = page.waitForEvent('dialog')
    await page.locator('[data-testid="preset-import"]').setInputFiles({ name: 'v2.json', mimeType: 'application/json', buffer: Buffer.from(refused) })
    const box = await alert
    expectEqual(box.message(), '预设文件格式或版本不受支持', 'version 2 refused')
    await box.dismiss()
    await page.evaluate(() => {
      localStorage.removeItem('corvane-debug-feature-enabled')
      localStorage.removeItem('corvane-avrdude-debug-presets-v1')
      localStorage.removeItem('corvane-avrdude-debug-history-v1')
    })
  })
}
