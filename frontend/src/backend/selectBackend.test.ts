import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'

// The first load transforms the simulator's whole module graph, which takes seconds on a loaded
// machine; later loads after resetModules reuse the transformed code.
beforeAll(() => import('./selectBackend'), 60_000)

// The selection is what is tested, not the two back ends: stand-ins keep each fresh import
// of the module small, so it stays quick on a busy machine.
vi.mock('./commandBackend', () => ({ CommandBackend: class { readonly kind = 'command' } }))
vi.mock('./simulator/simulatorBackend', () => ({ SimulatorBackend: class { readonly kind = 'simulator' } }))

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

describe('selectBackend', () => {
  it('serves every call from the simulator outside the desktop shell', async () => {
    const { selectBackend, simulatorBackend, isDesktopShell } = await loadSelector(false)
    expect(isDesktopShell).toBe(false)
    expect(selectBackend(false)).toBe(simulatorBackend)
    expect(selectBackend(true)).toBe(simulatorBackend)
  })

  it('follows the simulator setting at each call inside the desktop shell', async () => {
    const { selectBackend, simulatorBackend, commandBackend, isDesktopShell } = await loadSelector(true)
    expect(isDesktopShell).toBe(true)
    expect(selectBackend(false)).toBe(commandBackend)
    expect(selectBackend(true)).toBe(simulatorBackend)
    expect(selectBackend(false)).toBe(commandBackend)
    expect(commandBackend).not.toBe(simulatorBackend)
  })
})
