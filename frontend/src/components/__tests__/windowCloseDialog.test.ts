// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { memoryStorage } from '@/backend/simulator/__tests__/testEnvironment'
import { i18n, setInterfaceLanguage } from '@/i18n'

const platform = vi.hoisted(() => ({}) as Record<string, unknown>)
vi.mock('@/stores/app/platform', () => ({ appPlatform: platform }))
const shell = vi.hoisted(() => ({
  closeWhenIdle: vi.fn<(cancel: boolean) => Promise<void>>(),
  closeSettled: vi.fn<() => Promise<void>>(),
  listeners: new Map<string, (payload: unknown) => void>(),
}))
vi.mock('@/bridge/shell', async (original) => {
  const real = await original<typeof import('@/bridge/shell')>()
  return {
    ...real,
    shellWindow: { ...real.shellWindow, closeWhenIdle: shell.closeWhenIdle, closeSettled: shell.closeSettled },
    listenShellEvent: async (event: string, handler: (payload: unknown) => void) => {
      shell.listeners.set(event, handler)
      return () => shell.listeners.delete(event)
    },
  }
})

const { useAppStore } = await import('@/stores/app')
const { closeRequestOf, useWindowCloseStore } = await import('@/stores/windowClose')
const WindowCloseDialog = (await import('../frame/WindowCloseDialog.vue')).default

const writing = { status: 'running', stage: 'write', progress: 42.4, elapsedMs: 900, address: 'FLASH', message: '正在写入固件区域' }

beforeEach(() => {
  Object.assign(platform, { isDesktopShell: true, storage: () => memoryStorage(), backend: () => ({}), root: () => undefined,
    darkSchemeQuery: () => undefined, listen: async () => () => undefined, setToolVerbosity: async () => undefined })
  setActivePinia(createPinia())
  shell.closeWhenIdle.mockReset().mockResolvedValue(undefined)
  shell.closeSettled.mockReset().mockResolvedValue(undefined)
  shell.listeners.clear()
  setInterfaceLanguage('zh')
})

/** The dialog over a programming run at 42 %, after the shell asked with this payload. */
async function asked(payload: unknown, card: typeof writing = writing) {
  const app = useAppStore()
  app.activeAction = 'program'
  app.progress = { ...card }
  const close = useWindowCloseStore()
  await close.subscribe()
  const wrapper = mount(WindowCloseDialog, { global: { plugins: [i18n] }, attachTo: document.body })
  shell.listeners.get('close-requested')?.(payload)
  await nextTick()
  await nextTick()
  return { close, wrapper, buttons: () => wrapper.findAll('footer button').map((button) => button.attributes('data-action')) }
}

describe('the payload of a close request', () => {
  it.each([
    [{ cancellable: true }, true],
    [{ cancellable: false }, false],
    [{ cancellable: 'yes' }, false],
    [{}, false],
    [null, false],
    ['cancellable', false],
  ])('%j is cancellable: %s', (payload, cancellable) => {
    expect(closeRequestOf(payload)).toEqual({ cancellable })
  })
})

describe('the question when the window is closed during a device operation', () => {
  it('names the operation and its progress, and offers the cancel only when the run can be cancelled', async () => {
    const { wrapper, buttons } = await asked({ cancellable: true })
    expect(wrapper.get('[data-close-operation]').text()).toContain('正在烧录')
    expect(wrapper.get('[data-close-operation]').text()).toContain('42%')
    expect(wrapper.get('[data-close-operation]').text()).toContain('正在写入固件区域')
    expect(buttons()).toEqual(['keep-working', 'cancel-and-close', 'close-when-done'])
    expect(document.activeElement?.getAttribute('data-action')).toBe('keep-working')
    setInterfaceLanguage('en')
    await nextTick()
    expect(wrapper.findAll('footer button').map((button) => button.text())).toEqual(['Keep working', 'Cancel and close', 'Close when it ends'])
    expect(wrapper.get('[data-close-operation]').text()).toContain('Writing firmware regions')
    wrapper.unmount()

    const second = await asked({ cancellable: false })
    expect(second.buttons()).toEqual(['keep-working', 'close-when-done'])
    second.wrapper.unmount()
  })

  it.each([
    ['cancel-and-close', { cancellable: true }, true],
    ['close-when-done', { cancellable: true }, false],
  ])('%s asks the shell to close when idle, cancelling: %s', async (action, payload, cancel) => {
    const { close, wrapper, buttons } = await asked(payload)
    await wrapper.get(`[data-action="${action}"]`).trigger('click')
    await nextTick()
    expect(shell.closeWhenIdle.mock.calls).toEqual([[cancel]])
    // The dialog stays with the progress, says what happens next and can no longer be put away.
    expect(close.closing).toBe(true)
    expect(wrapper.text()).toContain('操作结束后将关闭窗口')
    expect(wrapper.get('[data-close-operation]').text()).toContain('42%')
    expect(buttons()).toEqual([])
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(close.request).not.toBeNull()
    wrapper.unmount()
  })

  it('keeps working on Escape or the button: the dialog goes, the shell is asked nothing', async () => {
    const first = await asked({ cancellable: true })
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await nextTick()
    expect(first.close.request).toBeNull()
    expect(first.wrapper.find('[data-close-operation]').exists()).toBe(false)
    first.wrapper.unmount()
    const second = await asked({ cancellable: true })
    await second.wrapper.get('[data-action="keep-working"]').trigger('click')
    expect(second.close.request).toBeNull()
    expect(shell.closeWhenIdle).not.toHaveBeenCalled()
    second.wrapper.unmount()
  })

  it('shows a refused request and offers the choices again', async () => {
    shell.closeWhenIdle.mockRejectedValue('window:close not allowed on window \"main\"')
    const { close, wrapper, buttons } = await asked({ cancellable: false })
    await wrapper.get('[data-action="close-when-done"]').trigger('click')
    await vi.waitFor(() => expect(close.closing).toBe(false))
    await nextTick()
    expect(wrapper.get('[role="alert"]').text()).toBe('window:close not allowed on window \"main\"')
    expect(buttons()).toEqual(['keep-working', 'close-when-done'])
    wrapper.unmount()
  })
})

describe('the question when the operation ends while it is open', () => {
  /** The run of `asked` ends as the page's card and the shell report it. */
  async function runEnds() {
    const app = useAppStore()
    app.progress = { ...writing, status: 'success', stage: 'done', progress: 100, message: '烧录与校验完成' }
    shell.listeners.get('device-operation-ended')?.({})
    await nextTick()
  }

  it.each([
    [{ cancellable: true }],
    [{ cancellable: false }],
  ])('after a question with %j offers to close now or to stay, and shows how the run ended', async (payload) => {
    const { wrapper, buttons } = await asked(payload)
    await runEnds()
    expect(buttons()).toEqual(['stay', 'close-now'])
    expect(wrapper.get('h2').text()).toBe('设备操作已结束')
    expect(wrapper.text()).not.toContain('正在运行')
    expect(wrapper.get('[data-close-operation]').text()).toContain('烧录与校验完成')
    expect(wrapper.get('[data-close-operation]').text()).toContain('100%')
    setInterfaceLanguage('en')
    await nextTick()
    expect(wrapper.findAll('footer button').map((button) => button.text())).toEqual(['Stay', 'Close now'])
    expect(wrapper.get('h2').text()).toBe('The device operation has ended')
    wrapper.unmount()
  })

  it.each([
    ['close-now', 'closes without cancelling', [[false]], false],
    ['stay', 'keeps the window and asks the shell nothing', [], true],
  ])('%s %s', async (action, _what, closeCalls, gone) => {
    const { close, wrapper } = await asked({ cancellable: true })
    await runEnds()
    await wrapper.get(`[data-action="${action}"]`).trigger('click')
    await nextTick()
    expect(shell.closeWhenIdle.mock.calls).toEqual(closeCalls)
    expect(close.request === null).toBe(gone)
    wrapper.unmount()
  })

  it('after "close when it ends" says that the window closes, with nothing left to choose', async () => {
    const { wrapper, buttons } = await asked({ cancellable: true })
    await wrapper.get('[data-action="close-when-done"]').trigger('click')
    await runEnds()
    expect(wrapper.text()).toContain('正在关闭窗口')
    expect(buttons()).toEqual([])
    wrapper.unmount()
  })

  it('a question about an operation the page does not follow names it without a progress, during and after it', async () => {
    const { wrapper, buttons } = await asked({ cancellable: false }, { ...writing, status: 'idle' })
    expect(wrapper.get('[data-close-operation]').text()).toBe('设备操作')
    shell.listeners.get('device-operation-ended')?.({})
    await nextTick()
    expect(wrapper.get('[data-close-operation]').text()).toBe('设备操作')
    expect(buttons()).toEqual(['stay', 'close-now'])
    wrapper.unmount()
  })
})

describe('the page\'s word to the shell that a closing window may go', () => {
  it('comes only once the finished run has written what its end records', async () => {
    const app = useAppStore()
    let settle!: () => void
    vi.spyOn(app, 'runEndSettled').mockImplementation(() => new Promise<void>((resolve) => { settle = resolve }))
    await useWindowCloseStore().subscribe()
    shell.listeners.get('close-settle-requested')?.({})
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(shell.closeSettled).not.toHaveBeenCalled()
    settle()
    await vi.waitFor(() => expect(shell.closeSettled).toHaveBeenCalledTimes(1))
  })
})
