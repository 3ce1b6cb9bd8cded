/**
 * The steps a progress card shows for an action and which of them is current.
 */

export type StepName = 'read' | 'erase' | 'write' | 'verify'

export function progressSteps(action: string, eraseBeforeWrite: boolean, verifyAfterWrite: boolean): StepName[] {
  if (action === 'offline-write') return ['write']
  if (action === 'quick-read' || action === 'full-read' || action === 'blank-check') return ['read']
  if (action === 'erase') return ['erase']
  if (action === 'verify') return ['verify']
  return [...(eraseBeforeWrite ? ['erase' as const] : []), 'write', ...(verifyAfterWrite ? ['verify' as const] : [])]
}

/** The index of the current step: the stage's position, past the end for "done", else none (-1). */
export function currentStep(steps: readonly StepName[], stage: string): number {
  if (stage === 'done') return steps.length
  return steps.indexOf(stage as StepName)
}

const SUCCESS: Record<string, string> = {
  erase: 'progress.eraseSuccess', verify: 'progress.verifySuccess', 'quick-read': 'progress.identifySuccess',
  'full-read': 'progress.readSuccess', 'blank-check': 'progress.blankCheckSuccess',
}
const RUNNING: Record<string, string> = {
  erase: 'progress.erasing', verify: 'progress.verifying', 'quick-read': 'progress.identifying',
  'full-read': 'progress.reading', 'blank-check': 'progress.blankChecking',
}

/** The message key of the card's title for a status and an action. */
export function progressTitleKey(status: string, action: string): string {
  if (status === 'failed') return action === 'offline-write' ? 'offline.recordingFailed' : 'progress.failed'
  if (status === 'cancelled') return 'progress.cancelled'
  if (action === 'offline-write') {
    return status === 'running' ? 'offline.writing' : status === 'success' ? 'offline.saved' : 'offline.notificationWarning'
  }
  if (status === 'warning') return action === 'quick-read' || action === 'full-read' ? 'progress.identityWarning' : 'progress.blankCheckWarning'
  if (status === 'success') return SUCCESS[action] ?? 'progress.success'
  return RUNNING[action] ?? 'progress.programming'
}
