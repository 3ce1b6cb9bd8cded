import { ref } from 'vue'
import { emptyFirmwarePackage } from '@/utils/taskModel'
import type { FirmwarePackage } from '@/utils/taskTypes'
import type { FirmwareMembers } from './context'

/**
 * The firmware package the next operation writes. Inspection, validation and the
 * configuration values are added to this module with the task page.
 */
export function createFirmwareModule(): FirmwareMembers {
  return { firmware: ref<FirmwarePackage>(emptyFirmwarePackage()) }
}
