import { ref } from 'vue'
import type { OperationProgressEvent } from '@/backend/records'
import type { OperationMembers } from './context'

/**
 * Target operations. The members here are those the frame and the connection already rely
 * on; the operations themselves (identify, read, erase, verify, program, write-back,
 * exports, the progress card) are added to this module with the task page.
 */
export function createOperationModule(): OperationMembers {
  return {
    operationGeneration: ref(0),
    operationRunning: ref(false),
    operationProgress: ref<OperationProgressEvent | null>(null),
    operationError: ref(''),
  }
}
