import type { LockFacility, SimulatorEnvironment } from '../environment'

/** A named-lock facility shared by the simulated pages of one test. */
export function fakeLocks(): LockFacility {
  const held = new Set<string>()
  return {
    async request(name, _options, callback) {
      if (held.has(name)) return callback(null)
      held.add(name)
      try {
        return await callback({ name })
      } finally {
        held.delete(name)
      }
    },
  }
}

/** Local storage in memory. */
export function memoryStorage() {
  const values = new Map<string, string>()
  return {
    values,
    getItem: (key: string) => values.get(key) ?? null,
    setItem: (key: string, value: string) => void values.set(key, String(value)),
  }
}

/**
 * A simulator environment on virtual time: every delay resolves at once and moves the clock
 * on by its length, so staged operations run instantly and report their intended times.
 */
export function testEnvironment(options: { locks?: LockFacility; storage?: ReturnType<typeof memoryStorage>; platform?: string } = {}) {
  let clock = 1_700_000_000_000
  const pageHide: Array<() => void> = []
  const downloads: Array<{ fileName: string; content: Blob }> = []
  const repeating = new Set<() => void>()
  const storage = options.storage ?? memoryStorage()
  const environment: SimulatorEnvironment = {
    delay: async (ms) => {
      clock += ms
      await Promise.resolve()
    },
    every: (_ms, tick) => {
      repeating.add(tick)
      return () => void repeating.delete(tick)
    },
    now: () => clock,
    storage,
    locks: options.locks,
    onPageHide: (listener) => void pageHide.push(listener),
    download: (fileName, content) => void downloads.push({ fileName, content }),
    platform: options.platform ?? 'Linux x86_64',
  }
  return {
    environment, storage, downloads,
    hidePage: () => pageHide.forEach((listener) => listener()),
    /** Runs every repeating callback once, as if its period had passed; how many ran. */
    tick: () => [...repeating].map((tick) => tick()).length,
  }
}
