// Front-end measurements in Debian's Chromium (playwright-core from frontend/node_modules), on
// the built front end (frontend/dist) with its simulator, each against a reference page in the
// same run:
//  - idle: the main thread's task time over a quiet interval, from the browser's performance
//    metrics, against a static page;
//  - scroll: frame intervals while the flash view is wheel-scrolled, against a static page of
//    the same rows (and the same scroll with the top bar's connection glow kept pulsing);
//  - history: the history page with --records runs (10,000), from the navigation to the first
//    frame that shows its rows, then frame intervals while it is wheel-scrolled, against the
//    same page as static markup with every row in it (copies of the drawn rows), put in place
//    of the interface at once.
//
//     node bench/browser/frontend_bench.mjs [--cases idle,scroll,history] [--chip pelk6f346] [--idle-seconds 5]
//         [--wheels 150] [--records 10000] [--dist dir]
import { createServer } from 'node:http'
import { createRequire } from 'node:module'
import { execFileSync } from 'node:child_process'
import { readdirSync, readFileSync } from 'node:fs'
import { mkdtemp, readFile, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { extname, join, normalize, resolve, sep } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = fileURLToPath(new URL('.', import.meta.url))
const frontend = resolve(here, '../../frontend')
const { chromium } = createRequire(join(frontend, 'package.json'))('playwright-core')
const distDir = resolve(process.argv.includes('--dist') ? process.argv[process.argv.indexOf('--dist') + 1] : join(frontend, 'dist'))

const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`)
  return at > 0 ? process.argv[at + 1] : fallback
}
const CHIP = option('chip', 'pelk6f346')
const IDLE_SECONDS = Number(option('idle-seconds', '5'))
const WHEELS = Number(option('wheels', '150'))
const RECORDS = Number(option('records', '10000'))
const CASES = option('cases', 'idle,scroll,history').split(',')

const MIME = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.svg': 'image/svg+xml', '.woff2': 'font/woff2' }

async function startServer() {
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://127.0.0.1').pathname)
    const file = normalize(join(distDir, path === '/' ? 'index.html' : path))
    if (!file.startsWith(distDir + sep) && file !== distDir) return response.writeHead(403).end()
    try {
      const body = await readFile(file)
      response.writeHead(200, { 'content-type': MIME[extname(file)] ?? 'application/octet-stream' }).end(body)
    } catch {
      response.writeHead(404).end()
    }
  })
  await new Promise((done) => server.listen(0, '127.0.0.1', done))
  return { server, origin: `http://127.0.0.1:${server.address().port}` }
}

/** CPU seconds so far of every process of the browser started with `profile`. */
async function treeCpuSeconds(profile) {
  const ticks = Number(execFileSync('getconf', ['CLK_TCK']).toString())
  let total = 0
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes(profile)) continue
      const fields = readFileSync(`/proc/${pid}/stat`, 'latin1').split(') ')[1].split(' ')
      total += (Number(fields[11]) + Number(fields[12])) / ticks
    } catch { /* the process ended meanwhile */ }
  }
  return total
}

/** Main-thread task seconds per wall second over `seconds`, from CDP Performance metrics,
 *  and the CPU share of the whole browser (all its processes) over the same interval. */
async function idleLoad(page, seconds, profile) {
  const cpuBefore = await treeCpuSeconds(profile)
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Performance.enable')
  const taskTime = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value
  const before = await taskTime()
  const start = Date.now()
  await page.waitForTimeout(seconds * 1000)
  const wall = (Date.now() - start) / 1000
  const share = (await taskTime() - before) / wall
  const tree = (await treeCpuSeconds(profile) - cpuBefore) / wall
  await cdp.detach()
  return { share, tree }
}

/** Frame intervals (ms) while the element under `selector` is wheel-scrolled. */
async function scrollFrames(page, selector) {
  const box = await page.locator(selector).boundingBox()
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
  await page.evaluate(() => {
    window.__frames = []
    let last = performance.now()
    const tick = (now) => { window.__frames.push(now - last); last = now; if (window.__frames.length < 100000) window.__frameId = requestAnimationFrame(tick) }
    window.__frameId = requestAnimationFrame(tick)
  })
  for (let i = 0; i < WHEELS; i += 1) await page.mouse.wheel(0, 120)
  return page.evaluate(() => { cancelAnimationFrame(window.__frameId); return window.__frames.slice(2) })
}

function summary(frames) {
  const sorted = [...frames].sort((a, b) => a - b)
  const mean = frames.reduce((a, b) => a + b, 0) / frames.length
  return { fps: 1000 / mean, p95: sorted[Math.floor(sorted.length * 0.95)] }
}

// Static rows with the flash view's markup outside editing: the address, the bytes as one text
// spaced to 27-pixel cells, the text column.
function staticRows(rows) {
  const bytes = '<span style="width:432px;box-sizing:border-box;padding-left:calc((27px - 2ch) / 2);white-space:pre;' +
    `word-spacing:calc(27px - 3ch)">${Array(16).fill('5A').join(' ')}</span>`
  const row = (index) => `<div style="position:absolute;top:${index * 26}px;height:26px;display:flex;gap:10px;font-family:monospace">` +
    `<span>${(index * 16).toString(16).padStart(6, '0')}</span>${bytes}<span>ZZZZZZZZZZZZZZZZ</span></div>`
  return `<div id="v" style="height:286px;overflow:auto;position:relative"><div style="position:relative;height:${rows * 26}px">` +
    `${Array.from({ length: rows }, (_, index) => row(index)).join('')}</div></div>`
}

async function openFlashView(page, origin) {
  await page.goto(`${origin}/?operator=1#/`)
  await page.locator('.task-page .task-editor').waitFor()
  await page.locator('.topbar.programmer-connected').waitFor()
  await page.locator('[data-action="new-task"]').click()
  await page.locator('[data-testid="chip-select"]').selectOption(CHIP)
  await page.locator('.programming-setup .target-connection').click()
  await page.locator('.programming-setup .target-connection[data-connected="true"]').waitFor()
  await page.locator('.task-footer [data-action="read-all"]').click()
  await page.locator('.progress-card[data-status="success"][data-action="full-read"]').waitFor({ timeout: 60_000 })
  await page.locator('[data-dock-tab="data"]').click()
  await page.locator('.region-tabs [data-tab="flash"]').click()
  const viewer = page.locator('.hex-viewer[data-region="flash"]')
  await viewer.getByRole('button', { name: '全部', exact: true }).click()
  return viewer.locator('.hex-viewport').evaluate((element) => element.scrollHeight / 26)
}

/** Page code: `count` history records, newest first, with the fields the page shows. */
function historyRecords(count) {
  const chips = ['pelk6f346b', 'pelk1f1840', 'pelk5f31', 'pelk1f701']
  const results = ['success', 'success', 'success', 'failed', 'cancelled']
  return Array.from({ length: count }, (_, index) => ({
    id: `bench-${index}`, timestamp: Date.now() - index * 97_000, mode: index % 7 === 0 ? 'offline' : 'online',
    chipId: chips[index % chips.length], firmwareName: `controller-r${index}.hex`, result: results[index % results.length],
    durationMs: 800 + (index % 50) * 61, transport: 'serial', log: ['连接', '写入', '校验通过'],
  }))
}

/** Milliseconds from now until a frame has been drawn that shows `selector` (page code). */
function untilShown(selector) {
  const start = performance.now()
  return new Promise((done) => {
    const poll = () => {
      if (document.querySelector(selector) === null) return requestAnimationFrame(poll)
      // The frame that lays the row out is drawn before the next one begins.
      requestAnimationFrame(() => done(performance.now() - start))
    }
    requestAnimationFrame(poll)
  })
}

/** The history page with `RECORDS` runs in the store: time to its first rows, then its scroll. */
async function historyCase(page, origin) {
  await page.goto(`${origin}/#/`)
  await page.locator('.task-page').waitFor()
  const openMs = await page.evaluate(async ({ count, source, until }) => {
    const records = new Function(`return (${source})`)()(count)
    const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia
    pinia._s.get('app').history = records
    const shown = new Function(`return (${until})`)()('tr[data-record]')
    location.hash = '#/history'
    return shown
  }, { count: RECORDS, source: historyRecords.toString(), until: untilShown.toString() })
  const app = summary(await scrollFrames(page, '.main-content'))

  // The reference: the same page as drawn, as static markup with every row in it, put in
  // place of the interface at once (the rows are copies of the drawn ones, cycled).
  const staticMs = await page.evaluate(({ count, until }) => {
    const drawn = [...document.querySelectorAll('tr[data-record]')].map((row) => row.outerHTML)
    const frame = document.querySelector('#app').innerHTML
    document.querySelector('#app').__vue_app__.unmount()
    const rows = Array.from({ length: count }, (_, index) => drawn[index % drawn.length]).join('')
    const shown = new Function(`return (${until})`)()('tr[data-record]')
    document.querySelector('#app').innerHTML = frame.replace(/(<tbody[^>]*>)[\s\S]*?(<\/tbody>)/, (_, open, close) => open + rows + close)
    return shown
  }, { count: RECORDS, until: untilShown.toString() })
  const reference = summary(await scrollFrames(page, '.main-content'))
  console.log(`history page, ${RECORDS} records: first rows after ${openMs.toFixed(0)} ms; scroll ${app.fps.toFixed(1)} fps, p95 frame ${app.p95.toFixed(1)} ms`)
  console.log(`the same page static, ${RECORDS} rows: first rows after ${staticMs.toFixed(0)} ms; scroll ${reference.fps.toFixed(1)} fps, p95 frame ${reference.p95.toFixed(1)} ms`)
  console.log(`ratio of times to first rows ${(openMs / staticMs).toFixed(3)} (goal: at most 300 ms), of frame rates ${(app.fps / reference.fps).toFixed(2)} (goal 60 fps)`)
}

async function run() {
  const { server, origin } = await startServer()
  const profile = await mkdtemp(join(tmpdir(), 'pelk-frontend-bench-'))
  const asRoot = process.getuid?.() === 0
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true, chromiumSandbox: !asRoot,
    args: ['--no-first-run', '--disable-background-networking', ...(asRoot ? ['--no-sandbox'] : [])],
    viewport: { width: 1360, height: 840 }, locale: 'zh-CN',
  })
  try {
    const page = context.pages()[0] ?? await context.newPage()
    page.setDefaultTimeout(20_000)

    if (CASES.includes('idle')) await idleCase(page, origin, profile)
    if (CASES.includes('scroll')) await scrollCase(page, origin)
    if (CASES.includes('history')) await historyCase(page, origin)
  } finally {
    await context.close()
    server.close()
    await rm(profile, { recursive: true, force: true })
  }
}

async function idleCase(page, origin, profile) {
  const percent = (value) => `${(value * 100).toFixed(2)} %`
  const report = (name, load) => console.log(`idle ${name}: main thread ${percent(load.share)}, browser process tree ${percent(load.tree)}`)
  await page.setContent('<p>static</p>')
  await page.waitForTimeout(3000) // past the browser's own start
  report('static page', await idleLoad(page, IDLE_SECONDS, profile))
  await page.goto(`${origin}/#/`)
  await page.locator('.topbar.programmer-connected').waitFor()
  await page.waitForTimeout(12_000) // past the start-up work and the glow's pulses
  report('application', await idleLoad(page, IDLE_SECONDS, profile))
  // The same page with the glow pulsing for ever, as it used to: what the resting glow saves.
  await page.addStyleTag({ content: '.topbar::before { animation-iteration-count: infinite !important; }' })
  report('application, endless glow', await idleLoad(page, IDLE_SECONDS, profile))
}

async function scrollCase(page, origin) {
  const rows = await openFlashView(page, origin)
  const viewport = '.hex-viewer[data-region="flash"] .hex-viewport'
  const app = summary(await scrollFrames(page, viewport))
  // The same scroll with the connection glow still pulsing, as it did before the first input
  // after a connection change ended it: in software compositing every pulse frame redraws
  // the whole window.
  await page.addStyleTag({ content: '.topbar::before, .topbar.glow-settled::before { animation: glow-connected 3.2s ease-in-out infinite !important; }' })
  const pulsing = summary(await scrollFrames(page, viewport))
  await page.setContent(staticRows(rows))
  const reference = summary(await scrollFrames(page, '#v'))
  console.log(`flash view, ${rows} rows: ${app.fps.toFixed(1)} fps, p95 frame ${app.p95.toFixed(1)} ms`)
  console.log(`flash view with the glow pulsing: ${pulsing.fps.toFixed(1)} fps, p95 frame ${pulsing.p95.toFixed(1)} ms`)
  console.log(`static rows, ${rows} rows: ${reference.fps.toFixed(1)} fps, p95 frame ${reference.p95.toFixed(1)} ms`)
  console.log(`ratio of frame rates ${(app.fps / reference.fps).toFixed(2)} (goal 1.00, p95 <= 20 ms)`)
}

run().catch((error) => { console.error(error); process.exit(1) })
