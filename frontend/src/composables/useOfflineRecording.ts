import { computed, ref, watch, type Ref } from 'vue'
import type { OfflineRollingCodeMetadata, OfflineRollingUpdate } from '@/backend/records'
import { useAppStore } from '@/stores/app'
import type { OfflineSlot } from '@/stores/app/context'
import { findChip } from '@/utils/chips'
import { describeError, errorText } from '@/utils/describeError'
import { jsonCopy } from '@/utils/jsonCopy'
import { packageMatchesChip } from '@/utils/offlinePackages'
import {
  ADDRESS_CONFIRM_CODE, addressConfirmationMessage, confirmAllowed, rollingUpdateOf, taskFingerprint, type UpdateReview,
} from '@/utils/offlineReview'
import { offlineRollingMetadata } from '@/utils/rolling'
import type { ProgramTask } from '@/utils/taskTypes'

/** A move of the recorded rolling-code field that the user is asked to confirm. */
export interface AddressConfirmation {
  fingerprint: string
  deviceId: string
  address: number
  memory: string
}

/** The parts of the task page that a recording works on. */
export interface RecordingPage {
  recording: Ref<boolean>
  header: { name: string; itemId: string; chipId: string; deviceName: string; active: boolean }
  currentTask: Ref<ProgramTask | undefined>
  taskSnapshot(): ProgramTask
  saveCurrentTask(): Promise<void>
  t(key: string): string
}

type RollingUpdateChoice = { update?: OfflineRollingUpdate; configuration?: OfflineRollingCodeMetadata }

/** A failure of the run that the page words itself. */
class RecordingRefused extends Error {
  constructor(readonly key: string) {
    super(key)
  }
}

/**
 * Recording the task being edited into the connected programmer: the review of what the
 * programmer holds first, then the write, and the confirmation of a moved rolling-code
 * address when the programmer asks for it. A review or confirmation belongs to the
 * programmer and the task fingerprint it was made for and expires with either.
 */
export function useOfflineRecording(page: RecordingPage) {
  const store = useAppStore()
  const { t } = page
  const review = ref<UpdateReview | null>(null)
  const addressConfirmation = ref<AddressConfirmation | null>(null)
  const selectedSlotId = ref<number | null>(null)

  const taskChip = computed(() => findChip(page.header.chipId))
  const canRecord = computed(() => store.connectedDevice !== null
    && page.header.name.trim() !== ''
    && store.firmware.sources.length > 0
    && !page.recording.value
    && !store.operationRunning
    && taskChip.value !== undefined
    && store.chips.some((chip) => chip.id === taskChip.value?.id)
    && taskChip.value.capabilities.program === true)

  const currentDeviceId = () => store.connectedDevice?.id
  const stillFor = (fingerprint: string, deviceId: string) =>
    currentDeviceId() === deviceId && taskFingerprint(page.taskSnapshot()) === fingerprint

  function startRecording(): void {
    if (store.requestTaskEdit()) void runRecording(false, undefined)
  }

  async function runRecording(confirmAddress: boolean, update: RollingUpdateChoice | undefined): Promise<void> {
    if (!canRecord.value) return
    page.recording.value = true
    const started = Date.now()
    const deviceId = currentDeviceId()!
    const writing = t('offline.writing')
    store.showOfflineNotification(writing, 'running')
    store.operationProgress = { operation: 'offline-write', stage: 'write', progress: 0, elapsedMs: 0, message: writing, cancellable: true }
    let snapshot: ProgramTask | undefined
    try {
      await page.saveCurrentTask()
      snapshot = page.taskSnapshot()
      const fingerprint = taskFingerprint(snapshot)
      if (!confirmAddress && !update) {
        await openReview(snapshot, fingerprint, deviceId)
        return
      }
      const recorded = await store.recordCurrentTaskToProgrammer(snapshot, (percent) => {
        if (!page.recording.value) return
        store.progress = { ...store.progress, progress: percent, elapsedMs: Date.now() - started }
      }, confirmAddress, update)
      await applyRecorded(recorded, update)
    } catch (error) {
      failed(error, snapshot, confirmAddress, deviceId)
    } finally {
      page.recording.value = false
      const elapsedMs = Date.now() - started
      store.progress = { ...store.progress, elapsedMs }
      store.progressVisible = true
      store.operationProgress = {
        operation: 'offline-write', stage: store.progress.status === 'failed' ? 'failed' : 'done', progress: 100, elapsedMs,
        message: store.progress.message, cancellable: false,
      }
    }
  }

  async function openReview(snapshot: ProgramTask, fingerprint: string, deviceId: string): Promise<void> {
    const previous = await store.reviewOfflineTaskUpdate(snapshot)
    if (!stillFor(fingerprint, deviceId)) throw new RecordingRefused('offline.updateExpired')
    if (previous && typeof previous.rollingStatus?.metadataCrc !== 'number') throw new RecordingRefused('offline.updateFirmwareRequired')
    const chipName = findChip(snapshot.chipId)?.name
    const requested = offlineRollingMetadata(snapshot.rollingCodeProfile)
    // The back end reserves the offline range in the profile it stores, so the review reckons with that one.
    const online = requested?.onlineProfileId ? store.rollingCodeState.profiles[requested.onlineProfileId] : undefined
    review.value = {
      fingerprint,
      deviceId,
      previous,
      sameTask: previous !== null && previous.itemId === snapshot.itemId && packageMatchesChip(previous, snapshot.chipId, chipName),
      requested,
      resetCount: false,
      itemId: snapshot.itemId,
      online: online ? jsonCopy(online) : undefined,
      offlineStart: 'after-issued',
      overlapAcknowledged: false,
    }
    store.progress = { ...store.progress, status: 'warning', message: t('offline.updateReviewPending') }
  }

  async function applyRecorded(recorded: OfflineSlot, update: RollingUpdateChoice | undefined): Promise<void> {
    selectedSlotId.value = recorded.id
    Object.assign(page.header, {
      itemId: recorded.itemId || page.header.itemId,
      deviceName: recorded.deviceName || page.header.deviceName,
      active: recorded.active,
      ...(recorded.chipId ? { chipId: recorded.chipId } : {}),
    })
    const confirmed = store.slots[0]?.itemId === recorded.itemId
    if (page.currentTask.value) {
      const base = page.taskSnapshot()
      const itemId = recorded.itemId || base.itemId
      const saved: ProgramTask = {
        ...base,
        itemId,
        lastRecordedDeviceId: currentDeviceId(),
        lastRecordedAt: Date.now(),
        lastRecordedSummary: {
          index: recorded.id,
          arch: recorded.arch ?? 0,
          deviceIndex: recorded.deviceIndex ?? 0,
          deviceName: recorded.deviceName || findChip(base.chipId)?.name,
          packets: recorded.packets ?? 0,
          size: recorded.size ?? 0,
          flashAddress: recorded.flashAddress ?? 0,
          crc32: recorded.crc32 || recorded.checksum || '',
          itemId: recorded.itemId || itemId,
          itemDesc: recorded.itemDesc || base.name,
          active: recorded.active ?? false,
          chipId: recorded.chipId ?? base.chipId,
        },
        lastRecordedState: confirmed ? 'confirmed' : 'pending',
      }
      await store.saveTasks(store.tasks.map((task) => (task.id === saved.id ? saved : task)))
    }
    const key = confirmed ? 'offline.saved' : 'offline.recordingPending'
    const level = confirmed ? 'success' : 'warning'
    store.progress = { ...store.progress, status: level, stage: 'done', progress: 100, message: t(key) }
    store.addLog({ key }, level)
    if (update?.update) store.addLog({ key: `offline.updateLogged-${update.update.policy}` }, 'success')
  }

  function failed(error: unknown, snapshot: ProgramTask | undefined, confirmedAddress: boolean, deviceId: string): void {
    let key: string | undefined
    let message: string
    const text = errorText(error)
    const asksAddress = !(error instanceof RecordingRefused) && text.includes(ADDRESS_CONFIRM_CODE)
    if (error instanceof RecordingRefused) {
      key = error.key
      message = t(key)
    } else {
      message = asksAddress ? addressConfirmationMessage(text) : describeError(error)
    }
    const profile = snapshot?.rollingCodeProfile
    if (asksAddress && !confirmedAddress && snapshot && profile) {
      const fingerprint = taskFingerprint(snapshot)
      if (stillFor(fingerprint, deviceId)) {
        addressConfirmation.value = { fingerprint, deviceId, address: profile.startAddress, memory: profile.memory }
      } else {
        key = 'offline.addressConfirmationExpired'
        message = t(key)
      }
    }
    const status = asksAddress ? 'warning' : text.includes('CANCELLED') ? 'cancelled' : 'failed'
    store.progress = { ...store.progress, status, stage: 'done', message }
    store.addLog(key ? { key } : message, asksAddress ? 'warning' : 'error')
  }

  function confirmReview(): void {
    const open = review.value
    if (!open || !confirmAllowed(open)) return
    review.value = null
    if (!stillFor(open.fingerprint, open.deviceId)) {
      store.showOfflineNotification(t('offline.updateExpired'), 'warning')
      return
    }
    void runRecording(false, rollingUpdateOf(open))
  }

  function confirmAddressChange(): void {
    const open = addressConfirmation.value
    if (!open) return
    addressConfirmation.value = null
    if (!stillFor(open.fingerprint, open.deviceId)) {
      store.showOfflineNotification(t('offline.addressConfirmationExpired'), 'warning')
      store.addLog({ key: 'offline.addressConfirmationExpired' }, 'warning')
      return
    }
    void runRecording(true, undefined)
  }

  watch(() => store.taskEditingBlocked, (blocked) => {
    if (!blocked) return
    review.value = null
    addressConfirmation.value = null
  })

  return { canRecord, review, addressConfirmation, selectedSlotId, startRecording, confirmReview, confirmAddressChange }
}
