// The task page as an operator uses it, after the production run of taskPage.mjs: the keyboard
// on dialogs, drawer, popover and menu; a read shown as outdated after an erase; the log in
// English; and the layout at the smallest and the default window size in both languages,
// where no two texts may overlap and English shows no Chinese.

const HAN = /\p{Script=Han}/u

/**
 * Texts of a part of the page that overlap each other: every visible text node's boxes,
 * compared with those of every other element's text (one element's own lines never count).
 */
function overlappingTexts([selector, skipped]) {
  const roots = [...document.querySelectorAll(selector)]
  const boxes = []
  for (const root of roots) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT)
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent.trim()) continue
      const element = node.parentElement
      // Layers of their own over the page are looked at on their own.
      if (skipped && element.closest(skipped)) continue
      const style = getComputedStyle(element)
      if (style.visibility === 'hidden' || style.opacity === '0') continue
      // Text scrolled out of a box that clips its content is not drawn there.
      const clips = []
      for (let box = element; box && box !== document.body; box = box.parentElement) {
        const overflow = getComputedStyle(box)
        if (overflow.overflowX !== 'visible' || overflow.overflowY !== 'visible') {
          clips.push({ area: box.getBoundingClientRect(), x: overflow.overflowX !== 'visible', y: overflow.overflowY !== 'visible' })
        }
      }
      const range = document.createRange()
      range.selectNodeContents(node)
      for (const drawn of range.getClientRects()) {
        const rect = { left: drawn.left, right: drawn.right, top: drawn.top, bottom: drawn.bottom }
        for (const { area, x, y } of clips) {
          if (y) {
            rect.top = Math.max(rect.top, area.top)
            rect.bottom = Math.min(rect.bottom, area.bottom)
          }
          if (x) {
            rect.left = Math.max(rect.left, area.left)
            rect.right = Math.min(rect.right, area.right)
          }
        }
        if (rect.right - rect.left < 1 || rect.bottom - rect.top < 1) continue
        boxes.push({ element, rect, text: node.textContent.trim().slice(0, 40) })
      }
    }
  }
  const found = []
  for (let i = 0; i < boxes.length; i += 1) {
    for (let j = i + 1; j < boxes.length; j += 1) {
      const a = boxes[i]
      const b = boxes[j]
      if (a.element === b.element) continue
      const width = Math.min(a.rect.right, b.rect.right) - Math.max(a.rect.left, b.rect.left)
      const height = Math.min(a.rect.bottom, b.rect.bottom) - Math.max(a.rect.top, b.rect.top)
      if (width > 2 && height > 2) found.push(`${JSON.stringify(a.text)} × ${JSON.stringify(b.text)}`)
    }
  }
  return [...new Set(found)]
}

/** Chinese texts shown in a part of the page, user data (task names) left out. */
function chineseTexts([selector, source, flags]) {
  const pattern = new RegExp(source, flags)
  const texts = []
  for (const root of document.querySelectorAll(selector)) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT)
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const element = node.parentElement
      if (element.closest('.task-entry-name, [data-user-text]')) continue
      if (pattern.test(node.textContent)) texts.push(node.textContent.trim().slice(0, 60))
    }
    for (const input of root.querySelectorAll('input, textarea')) {
      if (!input.matches('.task-title') && pattern.test(input.placeholder ?? '')) texts.push(input.placeholder)
    }
  }
  return [...new Set(texts)]
}

export async function operatorChecks({ page, check, shot, expectEqual }) {
  const focusInside = (selector) => page.evaluate((s) => !!document.querySelector(s)?.contains(document.activeElement), selector)
  const press = (key) => page.keyboard.press(key)

  await check('operator: Escape closes the erase dialog, the focus moves in, stays inside and returns', async () => {
    // A fresh start on the tasks of the production run (its second page changed the stored tasks).
    await page.reload()
    await page.locator('.task-page .task-editor').waitFor()
    await page.locator('.topbar.programmer-connected').waitFor()
    await page.locator('.programming-setup .target-connection').click()
    await page.locator('.programming-setup .target-connection[data-connected="true"]').waitFor()
    const erase = page.locator('.task-footer [data-action="erase"]')
    await erase.focus()
    await press('Enter')
    const dialog = page.locator('.modal-layer', { hasText: '确认擦除' })
    await dialog.waitFor()
    expectEqual(await focusInside('.modal-layer'), true, 'focus inside the dialog')
    for (let i = 0; i < 8; i += 1) {
      await press('Tab')
      expectEqual(await focusInside('.modal-layer .modal-card'), true, `focus after Tab ${i + 1}`)
    }
    await press('Shift+Tab')
    expectEqual(await focusInside('.modal-layer .modal-card'), true, 'focus after Shift+Tab')
    await press('Escape')
    await dialog.waitFor({ state: 'detached' })
    expectEqual(await erase.evaluate((button) => button === document.activeElement), true, 'focus back on the erase button')
  })

  await check('operator: an erase marks the read as outdated; saving and editing stay off until the next read', async () => {
    await page.locator('.task-footer [data-action="read-all"]').click()
    await page.locator('.progress-card[data-status="success"][data-action="full-read"]').waitFor({ timeout: 20_000 })
    await page.locator('.task-footer [data-action="erase"]').click()
    const dialog = page.locator('.modal-layer', { hasText: '确认擦除' })
    await dialog.waitFor()
    await dialog.locator('.button.danger').click()
    await page.locator('.progress-card[data-status="success"][data-action="erase"]').waitFor({ timeout: 20_000 })
    await page.locator('[data-dock-tab="data"]').click()
    await page.locator('.region-tabs [data-tab="flash"]').click()
    const alert = page.locator('[data-testid="outdated-alert"]')
    await alert.waitFor()
    if (!(await alert.innerText()).includes('FLASH 在读取后已被擦除或写入')) throw new Error(`alert says ${await alert.innerText()}`)
    const viewer = page.locator('.hex-viewer[data-region="flash"]')
    await viewer.locator('[data-testid="outdated-label"]', { hasText: '已过期' }).waitFor()
    expectEqual(await viewer.getByRole('button', { name: '编辑' }).isDisabled(), true, 'editing of an outdated region')
    expectEqual(await viewer.locator('select.export-select').isDisabled(), true, 'export of an outdated region')
    expectEqual(await page.locator('.log-dock .dock-head button', { hasText: '保存全部数据' }).isDisabled(), true, 'save all')
    await shot('operator-01-outdated')
    await page.locator('.log-dock .dock-head [data-action="read-all"]').click()
    await page.locator('.progress-card[data-status="success"][data-action="full-read"]').waitFor({ timeout: 20_000 })
    await alert.waitFor({ state: 'detached' })
    expectEqual(await viewer.getByRole('button', { name: '编辑' }).isDisabled(), false, 'editing after the new read')
    expectEqual(await page.locator('.log-dock .dock-head button', { hasText: '保存全部数据' }).isDisabled(), false, 'save all after the read')
  })

  await check('operator: the log shows the page\'s own lines in English after the switch, and follows its end', async () => {
    await page.locator('[data-action="new-task"]').click()
    await page.locator('.latest-log', { hasText: '已新建任务' }).waitFor()
    await page.locator('.language-button').click()
    await page.locator('.page h1', { hasText: 'Programming Tasks' }).waitFor()
    await page.locator('[data-dock-tab="log"]').click()
    await page.locator('.log-list').waitFor()
    await page.locator('.log-list .log-line').first().waitFor()
    const lines = await page.locator('.log-list .log-line').allInnerTexts()
    const chinese = lines.filter((line) => HAN.test(line.replace(/新建任务\d+/g, '')))
    expectEqual(chinese, [], 'Chinese log lines in English')
    if (!lines.some((line) => line.includes('Erase started: PELK6F346'))) throw new Error(`no erase start line in ${lines.join(' / ')}`)
    if (!lines.some((line) => line.includes('Task created'))) throw new Error('no task-created line')
    const atEnd = await page.locator('.log-dock .dock-content').evaluate((element) =>
      Math.abs(element.scrollHeight - element.clientHeight - element.scrollTop) < 4)
    expectEqual(atEnd, true, 'log scrolled to its end')
    await shot('operator-02-log-en')
    await page.locator('.language-button').click()
    await page.locator('.page h1', { hasText: '烧录任务' }).waitFor()
  })

  await check('operator: Escape closes the drawer, the popover and the task menu', async () => {
    await page.locator('[data-testid="open-advanced"]').click()
    await page.locator('.drawer-layer').waitFor({ timeout: 3000 }).catch(async (error) => {
      await shot('operator-debug-drawer')
      const state = await page.evaluate(() => {
        const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia.state.value.app
        return { open: store.advancedOpen, blocked: store.taskReadOnly, refresh: store.taskNeedsRefresh, prompt: store.taskAccessPrompt,
          count: document.querySelectorAll('[data-testid="open-advanced"]').length, focused: document.activeElement?.outerHTML?.slice(0, 80) }
      })
      throw new Error(`${error.message}: ${JSON.stringify(state)}`)
    })
    expectEqual(await focusInside('.drawer-layer'), true, 'focus inside the drawer')
    await press('Escape')
    await page.locator('.drawer-layer').waitFor({ state: 'detached' })

    await page.locator('.device-trigger').click()
    await page.locator('.device-popover').waitFor()
    await press('Escape')
    await page.locator('.device-popover').waitFor({ state: 'detached' })
    expectEqual(await page.locator('.device-trigger').evaluate((button) => button === document.activeElement), true, 'focus back on the trigger')

    await page.locator('.task-entry').first().click({ button: 'right' })
    await page.locator('.task-context-menu').waitFor()
    const box = await page.locator('.task-context-menu').boundingBox()
    expectEqual([box.width, box.height], [160, 112], 'menu size')
    await press('Escape')
    await page.locator('.task-context-menu').waitFor({ state: 'detached' })
  })

  await check('operator: a long name ends in an ellipsis and the progress card leaves the program button free', async () => {
    await page.locator('.task-title-block').click()
    const title = page.locator('[data-testid="task-title"]')
    await title.fill('')
    await page.keyboard.type('A'.repeat(60))
    await page.keyboard.press('Enter')
    await page.locator('.save-state', { hasText: '已保存' }).waitFor()
    const name = await page.locator('.task-entry.current .task-entry-name').evaluate((element) => ({
      cut: element.scrollWidth > element.clientWidth, ellipsis: getComputedStyle(element).textOverflow,
      inside: element.getBoundingClientRect().right <= element.closest('.task-list').getBoundingClientRect().right,
    }))
    expectEqual(name, { cut: true, ellipsis: 'ellipsis', inside: true }, 'long task name')
    await page.locator('.task-footer [data-action="read-all"]').click()
    await page.locator('.progress-card[data-status="success"][data-action="full-read"]').waitFor({ timeout: 20_000 })
    await page.locator('.main-content').evaluate((element) => { element.scrollTop = element.scrollHeight })
    const [button, card] = await Promise.all([page.locator('[data-action="program"]').boundingBox(), page.locator('.progress-card').boundingBox()])
    const covered = button.x < card.x + card.width && card.x < button.x + button.width && button.y < card.y + card.height && card.y < button.y + button.height
    expectEqual(covered, false, 'program button under the progress card')
    await shot('operator-03-long-name-and-card')
  })

  for (const [width, height] of [[1024, 680], [1360, 840]]) {
    for (const language of ['zh', 'en']) {
      await check(`operator: no overlapping text at ${width} × ${height} in ${language === 'zh' ? 'Chinese' : 'English'}`, async () => {
        await page.setViewportSize({ width, height })
        const current = await page.locator('.language-button').innerText()
        if ((language === 'en') !== (current.trim() === '中')) await page.locator('.language-button').click()
        await page.locator('.page h1', { hasText: language === 'en' ? 'Programming Tasks' : '烧录任务' }).waitFor()
        const problems = []
        const look = async (name, selector) => {
          const overlaps = await page.evaluate(overlappingTexts, [selector, '.progress-notification'])
          if (overlaps.length > 0) problems.push(`${name}: ${overlaps.join('; ')}`)
          if (language === 'en') {
            const chinese = await page.evaluate(chineseTexts, [selector, HAN.source, HAN.flags])
            if (chinese.length > 0) problems.push(`${name} in Chinese: ${chinese.join(' | ')}`)
          }
        }
        const tag = `${width}x${height}-${language}`
        await page.locator('.main-content').evaluate((element) => { element.scrollTop = 0 })
        await look('task page', '.task-page')
        await shot(`operator-layout-${tag}-page`)
        await page.locator('.main-content').evaluate((element) => { element.scrollTop = element.scrollHeight })
        await look('task page scrolled', '.task-page')
        const footer = await page.locator('.task-footer').evaluate((element) => {
          const buttons = [...element.querySelectorAll('.button')].map((button) => button.getBoundingClientRect().top)
          return Math.max(...buttons) - Math.min(...buttons)
        })
        if (footer > 2) problems.push(`the footer wraps (${footer} px)`)
        await page.locator('[data-dock-tab="log"]').click()
        await page.locator('.log-list').waitFor()
        await look('log dock', '.log-dock')
        await shot(`operator-layout-${tag}-log`)
        await page.locator('[data-dock-tab="data"]').click()
        await page.locator('.region-tabs [data-tab="flash"]').click()
        await look('device data', '.log-dock')
        const reachable = await page.locator('.log-dock .dock-content').evaluate((element) => element.scrollHeight <= element.clientHeight + 1)
        if (!reachable) problems.push('the device data needs a second scroll bar')
        await shot(`operator-layout-${tag}-data`)
        await page.locator('.log-dock .dock-head').getByRole('button', { name: language === 'en' ? 'Close' : '关闭' }).click()
        await page.locator('[data-testid="open-advanced"]').click()
        await page.locator('.drawer-layer').waitFor()
        await look('drawer', '.drawer')
        await shot(`operator-layout-${tag}-drawer`)
        await press('Escape')
        await page.locator('.device-trigger').click()
        await page.locator('.device-popover').waitFor()
        await look('popover', '.device-popover')
        await shot(`operator-layout-${tag}-popover`)
        await press('Escape')
        if (problems.length > 0) throw new Error(problems.join('\n'))
      })
    }
  }
  await page.setViewportSize({ width: 1360, height: 840 })
  if ((await page.locator('.language-button').innerText()).trim() === '中') await page.locator('.language-button').click()
}
