import { afterEach, describe, expect, it, vi } from 'vitest'

afterEach(() => {
  vi.unstubAllGlobals()
  vi.resetModules()
})

/** The selector as a page loads it, with or without the shell's page interface. */
async function loadSelector(withShell: boolean) {
  vi.resetModules()
  if (withShell) vi.stubGlobal('window', { __PELK_SHELL__: {}, addEventListener: () => undefined })
  return import('./selectBackend')
}

// The first import transforms the whole simulator and its catalog, which on a loaded machine
// takes longer than the default five seconds.
const COLD_IMPORT_MS = 30_000

describe('selectBackend', () => {
  it('serves every call from the simulator outside the desktop shell', async () => {
    const { selectBackend, simulatorBackend, isDesktopShell } = await loadSelector(false)
    expect(isDesktopShell).toBe(false)
    expect(selectBackend(false)).toBe(simulatorBackend)
    expect(selectBackend(true)).toBe(simulatorBackend)
  }, COLD_IMPORT_MS)

  it('follows the simulator setting at each call inside the desktop shell', async () => {
    const { selectBackend, simulatorBackend, commandBackend, isDesktopShell } = await loadSelector(true)
    expect(isDesktopShell).toBe(true)
    expect(selectBackend(false)).toBe(commandBackend)
    expect(selectBackend(true)).toBe(simulatorBackend)
    expect(selectBackend(false)).toBe(commandBackend)
  }, COLD_IMPORT_MS)
})
