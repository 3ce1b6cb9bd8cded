import { browserStorage, type KeyValueStore } from '@/utils/settingsReaders'

/** The named Web Lock facility, as far as the simulator uses it. */
export interface LockFacility {
  request(
    name: string,
    options: { ifAvailable: boolean },
    callback: (lock: unknown) => Promise<void> | undefined,
  ): Promise<unknown>
}

/**
 * What the simulator takes from the page: timers, the clock, local storage, Web Locks, the
 * page-hide event and file downloads. Tests give their own, so no test waits on a timer.
 */
export interface SimulatorEnvironment {
  delay(ms: number): Promise<void>
  /** Calls `tick` every `ms` until the answer is called. */
  every(ms: number, tick: () => void): () => void
  now(): number
  storage: KeyValueStore | undefined
  locks: LockFacility | undefined
  onPageHide(listener: () => void): void
  download(fileName: string, content: Blob): void
  /** The operating system the page runs on, as the browser names it ("Linux x86_64", "Win32"). */
  platform: string
}

/** The update platform of the system the simulator runs on, named as the back end names its own. */
export function updatePlatform(platform: string): string {
  return /^win/i.test(platform) ? 'win32-x64' : 'linux-x64'
}

/** Offers generated content as a file download named `fileName`. */
export function offerDownload(fileName: string, content: Blob): void {
  const address = URL.createObjectURL(content)
  const link = document.createElement('a')
  link.href = address
  link.download = fileName
  link.rel = 'noopener'
  document.body.append(link)
  link.click()
  link.remove()
  URL.revokeObjectURL(address)
}

function pageLocks(): LockFacility | undefined {
  if (typeof navigator === 'undefined') return undefined
  const locks = (navigator as Navigator & { locks?: LockFacility }).locks
  return locks ?? undefined
}

export function pageEnvironment(): SimulatorEnvironment {
  return {
    delay: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    every(ms, tick) {
      const timer = setInterval(tick, ms)
      return () => clearInterval(timer)
    },
    now: () => Date.now(),
    storage: browserStorage(),
    locks: pageLocks(),
    onPageHide(listener) {
      if (typeof window === 'undefined') return
      window.addEventListener('pagehide', (event) => {
        if (!event.persisted) listener()
      })
    },
    download: offerDownload,
    platform: typeof navigator === 'undefined' ? '' : navigator.platform,
  }
}
