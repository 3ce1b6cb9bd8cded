import { defineStore } from 'pinia'
import { ref } from 'vue'
import { listenShellEvent, shellWindow } from '@/bridge/shell'
import { errorText } from '@/utils/describeError'

/** The shell's question when the main window is to close while a device operation runs. */
export interface CloseRequest {
  /** Whether the running operation can be cancelled at this moment. */
  cancellable: boolean
}

export const CLOSE_REQUESTED_EVENT = 'close-requested'

/** The payload of "close-requested" as this page reads it: anything but `cancellable: true` is not cancellable. */
export function closeRequestOf(payload: unknown): CloseRequest {
  const cancellable = typeof payload === 'object' && payload !== null && (payload as { cancellable?: unknown }).cancellable === true
  return { cancellable }
}

/**
 * The store "windowClose": the main window is not closed while a device operation runs;
 * the shell asks the page instead, and the page answers by closing when the operation has
 * ended (cancelled first, when the user asks) or by working on.
 */
export const useWindowCloseStore = defineStore('windowClose', () => {
  /** The open question, or none. */
  const request = ref<CloseRequest | null>(null)
  /** The shell has been told to close when the operation has ended. */
  const closing = ref(false)
  const error = ref('')

  function receive(payload: unknown): void {
    request.value = closeRequestOf(payload)
  }

  /** Listens for the shell's question; answers the function that ends the subscription. */
  function subscribe(): Promise<() => void> {
    return listenShellEvent<unknown>(CLOSE_REQUESTED_EVENT, receive)
  }

  /** Closes when no device operation runs, cancelling the running one first when asked. */
  async function closeWhenIdle(cancel: boolean): Promise<void> {
    if (!request.value || closing.value) return
    closing.value = true
    error.value = ''
    try {
      await shellWindow.closeWhenIdle(cancel && request.value.cancellable)
    } catch (failure) {
      closing.value = false
      error.value = errorText(failure)
    }
  }

  /** Keeps the window and the operation; the question is gone until the next close. */
  function keepWorking(): void {
    if (closing.value) return
    request.value = null
    error.value = ''
  }

  return { request, closing, error, receive, subscribe, closeWhenIdle, keepWorking }
})
