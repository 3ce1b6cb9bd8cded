import { nextTick, watch } from 'vue'
import type { Router } from 'vue-router'
import { readStored, type KeyValueStore } from '@/utils/settingsReaders'

/** The application version whose change log the user last had the chance to see. */
export const LAST_SEEN_CHANGE_LOG_KEY = 'pelk-programmer:last-seen-change-log-version'

/** Keys that only an earlier use of the application leaves behind (the language is not one). */
export const EARLIER_USE_KEYS = [
  'corvane-theme', 'corvane-font-size', 'corvane-task-mode', 'corvane-connection-settings', 'corvane-confirm-erase',
  'corvane-offline-projects', 'corvane-program-tasks', 'corvane-rolling-code-state', 'corvane-voltage-calibrations',
  'corvane-debug-feature-enabled',
] as const

export interface EarlierUse {
  lastSeen: string | null
  returningUser: boolean
}

/** Read before the store initialises, which writes some of these keys itself. */
export function readEarlierUse(storage?: KeyValueStore): EarlierUse {
  return {
    lastSeen: readStored(LAST_SEEN_CHANGE_LOG_KEY, storage),
    returningUser: EARLIER_USE_KEYS.some((key) => readStored(key, storage) !== null),
  }
}

/**
 * Whether to show the change log of the running version: after an update from another
 * version, or, when no version was ever recorded, to a user who used an earlier version
 * (stored settings or tasks). A first start shows nothing.
 */
export function shouldShowChangeLog(earlier: EarlierUse, taskCount: number, runningVersion: string, hasRelease: boolean): boolean {
  if (!hasRelease) return false
  if (earlier.lastSeen !== null) return earlier.lastSeen !== runningVersion
  return earlier.returningUser || taskCount > 0
}

/**
 * The number of tasks the first task load brought from the back end. The task page creates a
 * first task of its own when there is none, which must not make a new user a returning one.
 */
export function watchFirstTaskLoad(tasks: () => readonly unknown[]): { count(): number | undefined; stop(): void } {
  let count: number | undefined
  const stop = watch(tasks, (list) => {
    count ??= list.length
  }, { flush: 'sync' })
  return { count: () => count, stop }
}

export const UPDATE_CENTER_HASH = '#update-center'
const SCROLL_ATTEMPTS = 50
const RETRY_MS = 30
const SCROLL_MARGIN = 14

export const atUpdateCenter = (router: Router): boolean =>
  router.currentRoute.value.name === 'settings' && router.currentRoute.value.hash === UPDATE_CENTER_HASH

/**
 * Scrolls the page so that the update centre of the settings page is in view, once the page
 * has drawn it. Gives up silently when the route changes or after about one and a half seconds.
 */
export async function scrollToUpdateCenter(router: Router, root: Document = document): Promise<void> {
  for (let attempt = 0; attempt < SCROLL_ATTEMPTS; attempt += 1) {
    await nextTick()
    if (!atUpdateCenter(router)) return
    const section = root.getElementById('update-center')
    const scroller = root.querySelector<HTMLElement>('.main-content')
    if (section && scroller) {
      const offset = section.getBoundingClientRect().top - scroller.getBoundingClientRect().top
      scroller.scrollTo({ top: Math.max(0, scroller.scrollTop + offset - SCROLL_MARGIN), behavior: 'smooth' })
      return
    }
    await new Promise((resume) => setTimeout(resume, RETRY_MS))
  }
}
