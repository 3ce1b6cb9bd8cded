// Drives the built front end (dist/) in Debian's Chromium, outside the desktop shell, where
// the simulator serves every back-end call. A small static server on 127.0.0.1 serves the
// files; nothing else is reached. Screenshots go to test-output/.
import { mkdir, mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { startDistServer } from './browser/distServer.mjs'
import { debugPageChecks } from './browser/debugPage.mjs'
import { deviceRoadChecks } from './browser/deviceRoad.mjs'
import { frameChecks, themeColourChecks } from './browser/frameChecks.mjs'
import { helpPageChecks, historyPageChecks } from './browser/historyHelpPages.mjs'
import { largeTextLayoutChecks } from './browser/largeTextLayout.mjs'
import { settingsPageChecks } from './browser/settingsPage.mjs'
import { offlinePageChecks } from './browser/offlinePage.mjs'
import { operatorChecks } from './browser/operatorChecks.mjs'
import { overlayChecks } from './browser/overlayChecks.mjs'
import { overflowChecks } from './browser/overflowChecks.mjs'
import { powerAndRollingPageChecks } from './browser/powerRollingPages.mjs'
import { taskPageChecks } from './browser/taskPage.mjs'
import { typographyChecks } from './browser/typography.mjs'

const here = fileURLToPath(new URL('.', import.meta.url))
const distDir = resolve(here, '../dist')
const outputDir = resolve(here, '../test-output')
const CHROMIUM = '/usr/bin/chromium'
const OVERALL_LIMIT_MS = 300_000

const results = []
async function check(name, body) {
  try {
    await body()
    results.push({ name, ok: true })
    console.log(`  ✓ ${name}`)
  } catch (error) {
    results.push({ name, ok: false })
    console.log(`  ✗ ${name}\n      ${String(error?.message ?? error).split('\n').join('\n      ')}`)
  }
}

function expectEqual(actual, expected, what) {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) {
    throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`)
  }
}

async function run() {
  await mkdir(outputDir, { recursive: true })
  const { server, origin } = await startDistServer(distDir)
  const profile = await mkdtemp(join(tmpdir(), 'pelk-browser-test-'))
  const asRoot = process.getuid?.() === 0
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    chromiumSandbox: !asRoot,
    args: [
      '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...(asRoot ? ['--no-sandbox'] : []),
    ],
    viewport: { width: 1360, height: 840 },
    locale: 'zh-CN',
  })
  const problems = []
  try {
    const page = context.pages()[0] ?? await context.newPage()
    page.setDefaultTimeout(10_000)
    page.on('console', (message) => {
      if (message.type() === 'error') problems.push(`console error: ${message.text()}`)
    })
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`))
    page.on('request', (request) => {
      const url = request.url()
      if (!url.startsWith(origin) && !url.startsWith('data:') && !url.startsWith('blob:')) problems.push(`request outside the test server: ${url}`)
    })
    // A navigation cancels the loads still in flight (a lazy page chunk on a slow machine); those
    // are aborted, not failed. Any other failure is a fault.
    page.on('requestfailed', (request) => {
      const reason = request.failure()?.errorText ?? 'unknown'
      if (reason !== 'net::ERR_ABORTED') problems.push(`request failed (${reason}): ${request.url()}`)
    })

    const shot = (name) => page.screenshot({ path: join(outputDir, `${name}.png`) })
    const latestLog = () => page.locator('.latest-log').innerText()

    await check('boots on the simulator and draws the frame', async () => {
      await page.goto(`${origin}/#/`)
      await page.locator('.app-shell .sidebar').waitFor()
      await page.locator('.app-column .topbar').waitFor()
      await page.locator('.main-content .page').waitFor()
      expectEqual(await page.locator('.primary-nav a').evaluateAll((links) => links.map((a) => a.dataset.route)),
        ['tasks', 'power', 'rolling-code', 'offline-config', 'history'], 'primary navigation')
      expectEqual(await page.locator('.sidebar-bottom-link').count(), 2, 'bottom links')
      expectEqual(await page.locator('.sidebar-version-line').innerText(), '版本 1.1.25', 'version line')
      expectEqual(await page.locator('.window-controls').count(), 0, 'window buttons outside the shell')
      expectEqual(await page.locator('[data-pelk-drag-region]').count(), 0, 'drag regions outside the shell')
    })

    await check('connects the simulated programmer automatically', async () => {
      await page.locator('.topbar.programmer-connected').waitFor()
      expectEqual(await page.locator('.device-name').innerText(), 'Pelk Programmer Pro', 'connected programmer')
      await page.waitForFunction(() => document.querySelector('.latest-log')?.textContent?.includes('Pelk Programmer 已就绪'))
      expectEqual(await page.locator('html').getAttribute('data-theme'), 'light', 'applied theme')
      expectEqual(await page.locator('html').getAttribute('data-font-size'), 'standard', 'applied text size')
    })

    await check('sends an unknown route to the task page', async () => {
      await page.goto(`${origin}/#/offline`)
      await page.waitForURL(`${origin}/#/`)
    })

    await check('switches the language', async () => {
      await page.goto(`${origin}/#/`)
      await page.locator('.topbar.programmer-connected').waitFor()
      await page.locator('.language-button').click()
      await page.locator('.page h1', { hasText: 'Programming Tasks' }).waitFor()
      expectEqual(await page.locator('.language-button').innerText(), '中', 'language button')
      expectEqual(await page.locator('[data-route="tasks"]').innerText(), 'Tasks', 'navigation label')
      expectEqual(await page.locator('.primary-nav').getAttribute('aria-label'), 'Main navigation', 'navigation name')
      await page.waitForFunction(() => document.querySelector('.latest-log')?.textContent?.includes('Pelk Programmer is ready'))
      const stored = await page.evaluate(() => localStorage.getItem('corvane-locale'))
      expectEqual(stored, 'en', 'stored language')
      await shot('language-en')
      await page.locator('.language-button').click()
      await page.locator('.page h1', { hasText: '烧录任务' }).waitFor()
      if (!(await latestLog()).includes('已就绪')) throw new Error('the log line did not return to Chinese')
    })

    await check('switches the theme', async () => {
      await page.locator('.theme-button').click()
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark')
      expectEqual(await page.evaluate(() => document.documentElement.style.colorScheme), 'dark', 'colour scheme')
      expectEqual(await page.evaluate(() => localStorage.getItem('corvane-theme')), 'dark', 'stored theme')
      const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor)
      expectEqual(background, 'rgb(21, 23, 26)', 'dark background')
      await shot('theme-dark')
      await page.locator('.theme-button').click()
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'light')
    })

    await check('collapses the sidebar at 1160 px and shows the help window alone', async () => {
      const width = () => page.locator('.sidebar').evaluate((element) => element.getBoundingClientRect().width)
      expectEqual(await width(), 212, 'sidebar width')
      await page.setViewportSize({ width: 1160, height: 840 })
      expectEqual(await width(), 72, 'collapsed sidebar width')
      await shot('collapsed')
      await page.setViewportSize({ width: 1360, height: 840 })
      await page.goto(`${origin}/#/help?standalone=1`)
      await page.reload()
      await page.locator('.app-shell.manual-standalone-window').waitFor()
      expectEqual(await page.locator('.sidebar, .topbar, .log-dock').count(), 0, 'frame in the help window')
      await shot('help-window')
    })

    await taskPageChecks({ context, page, origin, check, shot, expectEqual, outputDir })
    // The history shows the production run of this same page and returns to the task page.
    await historyPageChecks({ page, origin, check, shot, expectEqual })
    // The operator checks go on from the production run's state; the settings checks set up their own.
    await operatorChecks({ page, check, shot, expectEqual })
    await settingsPageChecks({ page, origin, check, shot, expectEqual })
    await helpPageChecks({ page, origin, check, shot, expectEqual })
    await debugPageChecks({ page, origin, check, shot, expectEqual })
    await offlinePageChecks({ page, origin, check, shot, expectEqual })
    await powerAndRollingPageChecks({ page, origin, check, shot, expectEqual })
    await frameChecks({ context, page, origin, check, shot, expectEqual, outputDir })
    await themeColourChecks({ page, origin, check, expectEqual })
    await largeTextLayoutChecks({ page, origin, check, shot, expectEqual })
    await overlayChecks({ page, origin, check, shot, expectEqual })
    await overflowChecks({ page, origin, check, shot, expectEqual })
    await typographyChecks({ page, origin, check })
    // Last: its close checks leave this page for a page inside a stand-in for the shell.
    await deviceRoadChecks({ context, page, origin, check, shot, expectEqual, outputDir })

    await check('logs no console errors and reaches nothing outside the test server', async () => {
      if (problems.length > 0) throw new Error(problems.join('\n'))
    })
  } finally {
    await context.close()
    await rm(profile, { recursive: true, force: true })
    await new Promise((done) => server.close(done))
  }
}

const guard = setTimeout(() => {
  console.log('browser test did not finish in time')
  process.exit(1)
}, OVERALL_LIMIT_MS)

try {
  console.log('Browser test (Chromium, simulator back end)')
  await run()
} catch (error) {
  results.push({ name: 'browser session', ok: false })
  console.log(`  ✗ browser session\n      ${error?.stack ?? error}`)
} finally {
  clearTimeout(guard)
}
const passed = results.filter((result) => result.ok).length
const failed = results.length - passed
console.log(`${passed} passed, ${failed} failed`)
process.exit(failed === 0 ? 0 : 1)
