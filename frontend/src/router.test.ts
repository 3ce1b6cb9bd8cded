import { afterEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import { memoryStorage } from '@/backend/simulator/__tests__/testEnvironment'
import { createAppRouter } from './router'

afterEach(() => vi.unstubAllGlobals())

async function land(path: string, debugFlag?: string): Promise<string | undefined> {
  const storage = memoryStorage()
  if (debugFlag !== undefined) storage.setItem('corvane-debug-feature-enabled', debugFlag)
  vi.stubGlobal('localStorage', storage)
  const router = createAppRouter(createMemoryHistory())
  await router.push(path)
  return router.currentRoute.value.name?.toString()
}

describe('routes', () => {
  it.each([
    ['/', 'tasks'], ['/offline', 'tasks'], ['/rolling-code', 'rolling-code'], ['/offline-config', 'offline-config'],
    ['/power', 'power'], ['/history', 'history'], ['/settings', 'settings'], ['/changes', 'changes'], ['/help?standalone=1', 'help'],
  ])('%s shows the page %s', async (path, name) => {
    expect(await land(path)).toBe(name)
  })

  it.each([[undefined, 'settings'], ['false', 'settings'], ['TRUE', 'settings'], ['true', 'avrdude-debug']])(
    'the debug page with the debug feature %j lands on %s', async (flag, name) => {
      expect(await land('/debug/avrdude', flag)).toBe(name)
    })
})
