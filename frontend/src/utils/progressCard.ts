import type { ProgressCardState } from './taskTypes'

export function idleProgress(): ProgressCardState {
  return { status: 'idle', stage: 'prepare', progress: 0, elapsedMs: 0, address: '—', message: '' }
}

export function failedProgress(message: string): ProgressCardState {
  return { status: 'failed', stage: 'done', progress: 0, elapsedMs: 0, address: '—', message }
}
