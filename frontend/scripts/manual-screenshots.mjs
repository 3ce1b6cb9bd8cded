// Takes the manual's screenshots from the built front end (dist/) in Debian's Chromium, on the
// simulator back end, in the Chinese interface with the light theme at 1440 x 900, and writes
// them small (128-colour PNG, 1100 px wide) into src/assets/manual/. Run after `npm run build`:
//   node scripts/manual-screenshots.mjs
import { execFileSync } from 'node:child_process'
import { mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { startDistServer } from './browser/distServer.mjs'
import { intelHex } from './browser/taskPage.mjs'

const here = fileURLToPath(new URL('.', import.meta.url))
const target = resolve(here, '../src/assets/manual')

const { server, origin } = await startDistServer(resolve(here, '../dist'))
const profile = await mkdtemp(join(tmpdir(), 'pelk-manual-shots-'))
const raw = await mkdtemp(join(tmpdir(), 'pelk-manual-raw-'))
const asRoot = process.getuid?.() === 0
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium', headless: true, chromiumSandbox: !asRoot,
  args: ['--headless', '--disable-gpu', '--no-first-run', ...(asRoot ? ['--no-sandbox'] : [])],
  viewport: { width: 1440, height: 900 }, locale: 'zh-CN',
})
async function shot(page, name) {
  const path = join(raw, name)
  await page.screenshot({ path })
  execFileSync('convert', [path, '-resize', '1100x', '-strip', '+dither', '-colors', '96', `PNG8:${join(target, name)}`])
}
try {
  const page = context.pages()[0] ?? await context.newPage()
  page.setDefaultTimeout(15_000)
  await page.goto(`${origin}/#/`)
  await page.locator('.topbar.programmer-connected').waitFor()
  await page.locator('[data-testid="chip-select"]').selectOption('pelk6f346')
  await page.locator('.programming-setup .target-connection').click()
  await page.locator('.programming-setup .target-connection[data-connected="true"]').waitFor()
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator('[data-firmware-assignment="auto"]').click()])
  await chooser.setFiles({ name: 'controller-v2.4.hex', mimeType: 'text/plain', buffer: Buffer.from(intelHex(Array.from({ length: 2048 }, (_, i) => (i * 13) & 0xff))) })
  await page.locator('.firmware-slot.filled').first().waitFor()
  await page.waitForTimeout(400)
  await shot(page, '01-main-interface.png')
  await page.locator('[data-action="new-task"]').click()
  await page.waitForTimeout(400)
  await shot(page, '02-task-management.png')
  await page.locator('.task-entry').first().click()
  await page.waitForTimeout(400)
  await shot(page, '03-programming-setup.png')
  await page.locator('.task-footer [data-action="read-all"]').click()
  await page.locator('.progress-card[data-status="success"][data-action="full-read"]').waitFor({ timeout: 20_000 })
  await page.locator('[data-dock-tab="data"]').click()
  await page.locator('[data-dock-tab="log"]').click()
  await page.waitForTimeout(400)
  await shot(page, '05-device-data-and-logs.png')
  await page.locator('[data-dock-tab="log"]').click()
  await page.locator('[data-testid="open-advanced"]').click()
  await page.locator('.drawer-layer').waitFor()
  await page.waitForTimeout(500)
  await shot(page, '11-userid-settings.png')
  await page.keyboard.press('Escape')
  // The rolling-code and power figures show a PelkB task: the second task becomes one.
  await page.locator('.task-entry').nth(1).click()
  await page.locator('[data-testid="family-select"]').selectOption('Pelk1')
  await page.locator('[data-testid="chip-select"]').selectOption('pelk1f1840')
  await page.waitForTimeout(400)
  const pages = [
    ['rolling-code', '06-rolling-code.png', () => page.locator('[data-field="memory"]').selectOption('userid')],
    ['offline-config', '07-offline-handler.png'], ['history', '09-history.png'], ['power', '10-power-settings.png'],
  ]
  for (const [route, name, prepare] of pages) {
    await page.goto(`${origin}/#/${route}`)
    await page.locator('.main-content .page').waitFor()
    await prepare?.()
    await page.waitForTimeout(400)
    await shot(page, name)
  }
} finally {
  await context.close()
  await rm(profile, { recursive: true, force: true })
  await rm(raw, { recursive: true, force: true })
  await new Promise((done) => server.close(done))
}
