import type { SimulatorEnvironment } from './environment'

export const WORKSPACE_LOCK_NAME = 'pelk-programmer.task-workspace'

/**
 * The task workspace shared by open pages: the first page to ask holds a named Web Lock
 * until it is hidden for good; later pages are read-only while it is held.
 */
export class WorkspaceLock {
  private held = false
  private probe: Promise<boolean> | undefined

  constructor(private readonly environment: SimulatorEnvironment) {}

  /** True when another page holds the workspace (this one is read-only). */
  readOnly(): Promise<boolean> {
    const locks = this.environment.locks
    if (this.held || !locks) return Promise.resolve(false)
    this.probe ??= new Promise<boolean>((resolve, reject) => {
      locks
        .request(WORKSPACE_LOCK_NAME, { ifAvailable: true }, (lock) => {
          if (!lock) {
            resolve(true)
            return undefined
          }
          this.held = true
          resolve(false)
          return new Promise<void>((release) => {
            this.environment.onPageHide(() => {
              this.held = false
              release()
            })
          })
        })
        .catch(reject)
    }).finally(() => {
      this.probe = undefined
    })
    return this.probe
  }
}
