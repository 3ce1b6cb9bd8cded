import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import type { PageFile } from '@/backend/backendInterface'
import type {
  ProgrammerFirmwarePackage,
  ProgrammerFirmwareUpdateSupport,
  UpdateCheckResult,
  UpdatePackage,
  UpdateProgress,
} from '@/backend/records'
import { translateLiteral } from '@/i18n'
import { useAppStore } from '@/stores/app'
import { errorText } from '@/utils/describeError'

export type UpdateKind = 'application' | 'programmer-firmware'
export const UPDATE_KINDS: readonly UpdateKind[] = ['application', 'programmer-firmware']

const TERMINAL_PHASES = new Set(['completed', 'failed', 'cancelled'])

/** The back end sends other phases while it works; these three end an operation. */
export const isTerminalPhase = (phase: string): boolean => TERMINAL_PHASES.has(phase)

/** A desktop back end built without the update commands answers a call to them this way. */
export const isMissingCommand = (text: string): boolean => /^Command \S+ not found$/.test(text)

/** The answer of a build made without an update service: no failure, there is just nothing to ask. */
export const isNoUpdateService = (text: string): boolean => /no update service is configured/.test(text)

const WINUSB_PROGRAMMER_REQUIRED = '请先连接已探测的 WinUSB 烧录器'
const LOCAL_UPGRADE_NEEDS_WINUSB = '本地升级当前要求烧录器使用 WinUSB 接口'

/**
 * The store "updates": checks for newer application and programmer-firmware versions,
 * downloads and verifies packages, installs them, writes a local firmware file into the
 * programmer and keeps the progress record that the update centre and the sidebar show.
 * Every action but `inspectFirmware` reports its failure through `error`; none throws.
 */
export const useUpdateStore = defineStore('updates', () => {
  const app = useAppStore()
  const backend = () => app.backend()

  const checking = ref(false)
  const checkResult = ref<UpdateCheckResult | null>(null)
  const progress = ref<UpdateProgress | null>(null)
  const activeKind = ref<UpdateKind | null>(null)
  const downloaded = ref<Partial<Record<UpdateKind, UpdatePackage>>>({})
  const firmwareCompatibility = ref<ProgrammerFirmwareUpdateSupport | null>(null)
  const firmwareUpdateComplete = ref(false)
  const localFirmware = ref<ProgrammerFirmwarePackage | null>(null)
  const firmwareUpdating = ref(false)
  const error = ref('')
  /** This build has no update service: the check asks nobody and reports no failure. */
  const serviceMissing = ref(false)

  const busy = computed(() =>
    checking.value || firmwareUpdating.value || (progress.value !== null && !isTerminalPhase(progress.value.phase)))

  const offered = (kind: UpdateKind) => checkResult.value?.latest?.[kind]
  const onProgress = (record: UpdateProgress) => {
    progress.value = record
  }

  /** A "failed" record; the numbers not given are 0. */
  function failedRecord(kind: UpdateKind, message: string, numbers: Partial<UpdateProgress> = {}): UpdateProgress {
    return {
      kind, phase: 'failed', progress: 0, bytesDownloaded: 0, totalBytes: 0, elapsedMs: 0,
      ...numbers, message, cancellable: false,
    }
  }

  /** The numbers of the last progress record, 0 where there is none. */
  const lastNumbers = () => ({
    progress: progress.value?.progress ?? 0,
    bytesDownloaded: progress.value?.bytesDownloaded ?? 0,
    totalBytes: progress.value?.totalBytes ?? 0,
    elapsedMs: progress.value?.elapsedMs ?? 0,
  })

  function dropPackage(kind: UpdateKind): void {
    const { [kind]: _dropped, ...rest } = downloaded.value
    downloaded.value = rest
  }

  async function check(): Promise<void> {
    checking.value = true
    error.value = ''
    try {
      const answer = await backend().checkForUpdates()
      const warnings = answer.warnings ?? []
      serviceMissing.value = warnings.some(isNoUpdateService)
      const result = { ...answer, warnings: warnings.filter((warning) => !isNoUpdateService(warning)) }
      checkResult.value = result
      const latest = result.latest ?? {}
      firmwareUpdateComplete.value = Boolean(result.manifest?.artifacts?.programmerFirmware) && !latest['programmer-firmware']
      for (const kind of UPDATE_KINDS) {
        const kept = downloaded.value[kind]
        if (kept && latest[kind]?.version !== kept.version) dropPackage(kind)
      }
    } catch (failure) {
      const text = errorText(failure)
      // Without an update service in this build there is nothing to offer and nothing to report.
      if (isMissingCommand(text) || isNoUpdateService(text)) serviceMissing.value = true
      else error.value = text
    } finally {
      checking.value = false
    }
  }

  async function inspectFirmware(updateId: string): Promise<void> {
    firmwareCompatibility.value = await backend().inspectProgrammerFirmware(updateId)
  }

  async function download(kind: UpdateKind): Promise<void> {
    const artifact = offered(kind)
    if (!artifact) return
    activeKind.value = kind
    error.value = ''
    try {
      const pack = await backend().downloadUpdate(kind, artifact.version, onProgress)
      downloaded.value = { ...downloaded.value, [kind]: pack }
      if (kind === 'programmer-firmware') await inspectFirmware(pack.updateId)
      progress.value = {
        kind,
        phase: 'completed',
        progress: 100,
        bytesDownloaded: artifact.size,
        totalBytes: artifact.size,
        message: translateLiteral('更新包已校验'),
        cancellable: false,
        elapsedMs: progress.value?.elapsedMs ?? 0,
      }
    } catch (failure) {
      const text = errorText(failure)
      error.value = text
      progress.value = failedRecord(kind, text)
    }
  }

  /** The package to install: the downloaded one, or for the application one downloaded now. */
  async function packageToInstall(kind: UpdateKind): Promise<UpdatePackage | undefined> {
    const ready = downloaded.value[kind]
    if (ready || kind !== 'application') return ready
    const artifact = offered(kind)
    if (!artifact) return undefined
    activeKind.value = kind
    error.value = ''
    try {
      const pack = await backend().downloadUpdate(kind, artifact.version, onProgress)
      downloaded.value = { ...downloaded.value, [kind]: pack }
      return pack
    } catch (failure) {
      const text = errorText(failure)
      error.value = text
      progress.value = failedRecord(kind, text, { totalBytes: artifact.size, elapsedMs: progress.value?.elapsedMs ?? 0 })
      return undefined
    }
  }

  function winusbProgrammer() {
    const device = app.connectedDevice
    return device && device.transport === 'winusb' ? device : null
  }

  async function install(kind: UpdateKind): Promise<void> {
    const pack = await packageToInstall(kind)
    if (!pack) return
    activeKind.value = kind
    error.value = ''
    try {
      if (kind === 'application') {
        await backend().updateApplication(pack.updateId, onProgress)
        return
      }
      const device = winusbProgrammer()
      if (!device) throw new Error(translateLiteral(WINUSB_PROGRAMMER_REQUIRED))
      const support = await backend().inspectProgrammerFirmware(pack.updateId)
      firmwareCompatibility.value = support
      if (!support.supported) throw new Error(support.reason)
      await backend().updateProgrammerFirmware(device.id, pack.updateId, pack.sha256, onProgress)
      await app.refreshConnectedDeviceInfo()
      finishFirmwareUpdate(pack.version)
    } catch (failure) {
      const text = errorText(failure)
      error.value = text
      progress.value = failedRecord(kind, text, lastNumbers())
    }
  }

  function finishFirmwareUpdate(version?: string): void {
    dropPackage('programmer-firmware')
    localFirmware.value = null
    firmwareCompatibility.value = null
    progress.value = null
    const offeredVersion = checkResult.value?.manifest?.artifacts?.programmerFirmware?.version
    const currentVersion = version ?? app.connectedDevice?.firmwareVersion
    firmwareUpdateComplete.value = Boolean(offeredVersion) && offeredVersion === currentVersion
    const result = checkResult.value
    if (firmwareUpdateComplete.value && result) {
      const { 'programmer-firmware': _installed, ...latest } = result.latest ?? {}
      checkResult.value = { ...result, latest }
    }
  }

  async function importLocalFirmware(): Promise<ProgrammerFirmwarePackage | null> {
    error.value = ''
    try {
      const chosen = await backend().selectProgrammerFirmware()
      if (chosen) localFirmware.value = chosen
    } catch (failure) {
      error.value = errorText(failure)
    }
    return localFirmware.value
  }

  async function importLocalFirmwareFile(file: PageFile): Promise<ProgrammerFirmwarePackage | null> {
    error.value = ''
    try {
      localFirmware.value = await backend().inspectProgrammerFirmwareFile(file)
    } catch (failure) {
      error.value = errorText(failure)
    }
    return localFirmware.value
  }

  async function upgradeLocalFirmware(deviceId: string): Promise<boolean> {
    const local = localFirmware.value
    if (!local || deviceId === '') return false
    if (local.transport !== 'winusb' || !winusbProgrammer()) {
      error.value = translateLiteral(LOCAL_UPGRADE_NEEDS_WINUSB)
      return false
    }
    firmwareUpdating.value = true
    activeKind.value = 'programmer-firmware'
    error.value = ''
    try {
      await backend().updateProgrammerFirmware(deviceId, local.updateId, local.sha256, onProgress)
      await app.refreshConnectedDeviceInfo()
      finishFirmwareUpdate()
      return true
    } catch (failure) {
      error.value = errorText(failure)
      progress.value = null
      return false
    } finally {
      firmwareUpdating.value = false
    }
  }

  /**
   * Asks the back end to stop the running download. The record is marked cancelled only when
   * the step that ran at the click could be cancelled; a write that has passed that point, or
   * a finished operation, keeps its own record.
   */
  async function cancel(): Promise<void> {
    const running = progress.value
    try {
      await backend().cancelUpdate()
    } catch (failure) {
      error.value = errorText(failure)
      return
    }
    if (!running || !running.cancellable || isTerminalPhase(running.phase) || !progress.value) return
    progress.value = { ...progress.value, phase: 'cancelled', cancellable: false, message: translateLiteral('更新已取消') }
  }

  return {
    checking, checkResult, progress, activeKind, downloaded, firmwareCompatibility, firmwareUpdateComplete,
    localFirmware, firmwareUpdating, error, serviceMissing, busy,
    check, download, install, inspectFirmware, importLocalFirmware, importLocalFirmwareFile, upgradeLocalFirmware, cancel,
  }
})

export type UpdateStore = ReturnType<typeof useUpdateStore>
