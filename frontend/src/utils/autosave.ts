/**
 * A save that runs a fixed time after the last change; every change restarts the wait, and
 * an explicit save or cancel drops the pending one.
 */
export interface Autosave {
  schedule(): void
  cancel(): void
  readonly pending: boolean
}

export function createAutosave(delayMs: number, save: () => void, timers: {
  set: (callback: () => void, ms: number) => unknown
  clear: (handle: unknown) => void
} = { set: (callback, ms) => setTimeout(callback, ms), clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>) }): Autosave {
  let handle: unknown
  return {
    schedule() {
      if (handle !== undefined) timers.clear(handle)
      handle = timers.set(() => {
        handle = undefined
        save()
      }, delayMs)
    },
    cancel() {
      if (handle !== undefined) timers.clear(handle)
      handle = undefined
    },
    get pending() {
      return handle !== undefined
    },
  }
}
