import { describe, expect, it } from 'vitest'
import { readEarlierUse, shouldShowChangeLog } from './updateNotices'

const storage = (values: Record<string, string>) => ({ getItem: (key: string) => values[key] ?? null, setItem: () => undefined })

describe('the change-log decision at start-up', () => {
  it.each([
    ['a first start', {}, 0, true, false],
    ['a first start with only a language chosen', { 'corvane-locale': 'en' }, 0, true, false],
    ['a returning user before any version was recorded', { 'corvane-rolling-code-state': '{}' }, 0, true, true],
    ['a user whose tasks came from the back end', {}, 2, true, true],
    ['the next start of the same version', { 'pelk-programmer:last-seen-change-log-version': '1.1.25', 'corvane-theme': 'dark' }, 3, true, false],
    ['an update from an earlier version', { 'pelk-programmer:last-seen-change-log-version': '1.1.24' }, 0, true, true],
    ['an update to a version without its own release', { 'pelk-programmer:last-seen-change-log-version': '1.1.24' }, 0, false, false],
    ['a returning user of a version without its own release', { 'corvane-theme': 'dark' }, 1, false, false],
  ])('%s', (_name, stored, taskCount, hasRelease, shown) => {
    expect(shouldShowChangeLog(readEarlierUse(storage(stored)), taskCount, '1.1.25', hasRelease)).toBe(shown)
  })

  it('counts any one of the ten earlier-use keys, whatever its value', () => {
    for (const key of ['corvane-theme', 'corvane-font-size', 'corvane-task-mode', 'corvane-connection-settings',
      'corvane-confirm-erase', 'corvane-offline-projects', 'corvane-program-tasks', 'corvane-rolling-code-state',
      'corvane-voltage-calibrations', 'corvane-debug-feature-enabled']) {
      expect(readEarlierUse(storage({ [key]: '' })).returningUser).toBe(true)
    }
  })
})

describe('the tasks of an earlier use', () => {
  it('counts the first load, not the task the page creates afterwards', async () => {
    const { ref } = await import('vue')
    const { watchFirstTaskLoad } = await import('./updateNotices')
    const tasks = ref<string[]>([])
    const first = watchFirstTaskLoad(() => tasks.value)
    expect(first.count()).toBeUndefined()
    tasks.value = []
    tasks.value = ['created by the page']
    first.stop()
    expect(first.count()).toBe(0)
  })
})
