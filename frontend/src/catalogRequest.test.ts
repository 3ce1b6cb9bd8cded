// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest'

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>

async function loadWithShell(invoke: Invoke | undefined) {
  vi.resetModules()
  const page = window as unknown as { __PELK_SHELL__?: unknown }
  page.__PELK_SHELL__ = invoke ? { invoke, channel: vi.fn(), listen: vi.fn() } : undefined
  return import('./catalogRequest')
}

describe('the early catalog request', () => {
  afterEach(() => {
    delete (window as unknown as { __PELK_SHELL__?: unknown }).__PELK_SHELL__
  })

  it('asks the shell for the catalog once, as soon as the module is evaluated', async () => {
    const document = { schemaVersion: 1, devices: [{ id: 'x' }] }
    const invoke = vi.fn<Invoke>(async () => document)
    const { shellCatalog } = await loadWithShell(invoke)
    expect(invoke).toHaveBeenCalledTimes(1)
    expect(invoke.mock.calls[0]?.[0]).toBe('get_device_catalog')
    expect(await shellCatalog).toBe(document)
  })

  it('answers undefined when the call fails or when there is no shell', async () => {
    const failed = await loadWithShell(async () => { throw new Error('校验失败') })
    expect(await failed.shellCatalog).toBeUndefined()
    const outside = await loadWithShell(undefined)
    expect(await outside.shellCatalog).toBeUndefined()
  })
})
