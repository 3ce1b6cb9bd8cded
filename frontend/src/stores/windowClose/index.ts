import { defineStore } from 'pinia'
import { ref } from 'vue'
import { listenShellEvent, shellWindow } from '@/bridge/shell'
import { useAppStore } from '@/stores/app'
import { errorText } from '@/utils/describeError'

/** The shell's question when the main window is to close while a device operation runs. */
export interface CloseRequest {
  /** Whether the running operation can be cancelled at this moment. */
  cancellable: boolean
}

/** The shell asks before closing the main window while a device operation runs. */
export const CLOSE_REQUESTED_EVENT = 'close-requested'
/** The back end's device operation that the open question is about has ended. */
export const OPERATION_ENDED_EVENT = 'device-operation-ended'
/** The shell is about to close and waits until the page has written what its last run's end records. */
export const CLOSE_SETTLE_EVENT = 'close-settle-requested'

/** The payload of "close-requested" as this page reads it: anything but `cancellable: true` is not cancellable. */
export function closeRequestOf(payload: unknown): CloseRequest {
  const cancellable = typeof payload === 'object' && payload !== null && (payload as { cancellable?: unknown }).cancellable === true
  return { cancellable }
}

/**
 * The store "windowClose": the main window is not closed while a device operation runs;
 * the shell asks the page instead, and the page answers by closing when the operation has
 * ended (cancelled first, when the user asks) or by working on. The question follows the
 * operation: once it has ended, the choice is to close now or to stay. Before the window
 * goes, the shell waits for the page to say that the finished run's counter and task are saved.
 */
export const useWindowCloseStore = defineStore('windowClose', () => {
  /** The open question, or none. */
  const request = ref<CloseRequest | null>(null)
  /** The operation the question is about still runs on the back end. */
  const running = ref(false)
  /** The shell has been told to close when the operation has ended. */
  const closing = ref(false)
  const error = ref('')

  function receive(payload: unknown): void {
    request.value = closeRequestOf(payload)
    running.value = true
  }

  function operationEnded(): void {
    running.value = false
  }

  /** Tells the shell, once the runs that have ended have written their counter, task and history, that it may close. */
  async function answerSettle(): Promise<void> {
    await useAppStore().runEndSettled()
    await shellWindow.closeSettled()
  }

  /** Listens for the shell's questions; answers the function that ends the subscriptions. */
  async function subscribe(): Promise<() => void> {
    const stops = await Promise.all([
      listenShellEvent<unknown>(CLOSE_REQUESTED_EVENT, receive),
      listenShellEvent<unknown>(OPERATION_ENDED_EVENT, operationEnded),
      // A failed answer leaves the shell's bounded wait to close the window.
      listenShellEvent<unknown>(CLOSE_SETTLE_EVENT, () => { answerSettle().catch(() => undefined) }),
    ])
    return () => stops.forEach((stop) => stop())
  }

  /**
   * Closes when no device operation runs, cancelling the running one first when asked; with
   * nothing running, closes now.
   */
  async function closeWhenIdle(cancel: boolean): Promise<void> {
    if (!request.value || closing.value) return
    closing.value = true
    error.value = ''
    try {
      await shellWindow.closeWhenIdle(cancel && running.value && request.value.cancellable)
    } catch (failure) {
      closing.value = false
      error.value = errorText(failure)
    }
  }

  /** Keeps the window (and the operation); the question is gone until the next close. */
  function keepWorking(): void {
    if (closing.value) return
    request.value = null
    error.value = ''
  }

  return { request, running, closing, error, receive, operationEnded, subscribe, closeWhenIdle, keepWorking }
})
