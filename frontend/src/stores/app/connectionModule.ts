import { computed, ref, watch } from 'vue'
import type { ProgrammerDevice, Transport } from '@/backend/records'
import { translateLiteral } from '@/i18n'
import { describeError, errorText } from '@/utils/describeError'
import type { AppContext, ConnectionMembers } from './context'
import { appPlatform } from './platform'
import { transportEnabled } from './settings'

const TRANSPORT_ORDER: Record<string, number> = { winusb: 0, hid: 1, serial: 2 }
const TRANSPORT_FLAGS = { serial: 'enabledSerial', hid: 'enabledHid', winusb: 'enabledWinusb' } as const

/** The interfaces of enabled transports, WinUSB first, then HID, then serial (stable within each). */
export function visibleDevices(devices: readonly ProgrammerDevice[], enabled: (transport: string) => boolean): ProgrammerDevice[] {
  return devices
    .filter((device) => enabled(device.transport))
    .map((device, index) => ({ device, index }))
    .sort((a, b) => (TRANSPORT_ORDER[a.device.transport] ?? 0) - (TRANSPORT_ORDER[b.device.transport] ?? 0) || a.index - b.index)
    .map(({ device }) => device)
}

/** The device to connect automatically: the first, or the first of the default transport. */
export function autoConnectChoice(devices: readonly ProgrammerDevice[], defaultTransport: string): ProgrammerDevice | undefined {
  if (defaultTransport === 'auto') return devices[0]
  return devices.find((device) => device.transport === defaultTransport) ?? devices[0]
}

/** How long a caller waits at most for a connection that is being made before it goes on. */
export const CONNECTION_WAIT_LIMIT_MS = 30_000

const KEPT_READINGS = ['targetVoltage', 'targetVoltageReadAt', 'vppVoltage', 'vppVoltageReadAt', 'vppVoltageWritable'] as const

export function createConnectionModule(ctx: AppContext): ConnectionMembers {
  const devices = ref<ProgrammerDevice[]>([])
  const connectedDevice = ref<ProgrammerDevice | null>(null)
  const scanning = ref(false)
  const connectingId = ref<string | null>(null)
  const connectionError = ref('')
  const driverInstalling = ref(false)
  const { settings } = ctx

  const enabledTransportCount = computed(() =>
    [settings.enabledSerial, settings.enabledHid, settings.enabledWinusb].filter(Boolean).length)

  const transportOn = (transport: string) =>
    transport === 'serial' ? settings.enabledSerial : transport === 'hid' ? settings.enabledHid : settings.enabledWinusb

  // A programmer that a scan no longer lists has gone away: the back end dropped its session
  // at that scan, so the page forgets the connection too. When one is listed again, the
  // connection settings decide, as at start-up, whether it is connected by itself.
  let connectionLost = false

  async function scanDevices(): Promise<void> {
    scanning.value = true
    connectionError.value = ''
    let found: ProgrammerDevice[]
    try {
      found = await ctx.backend().enumerate()
      devices.value = visibleDevices(found, transportOn)
      ctx.addLog(translateLiteral(devices.value.length === 1 ? '发现 1 个烧录器接口' : '发现 {0} 个烧录器接口', devices.value.length))
    } catch (error) {
      connectionError.value = describeError(error)
      ctx.addLog(translateLiteral('设备枚举失败：{0}', connectionError.value), 'error')
      return
    } finally {
      scanning.value = false
    }
    const connected = connectedDevice.value
    // Against the whole answer: a programmer of a transport switched off is still there.
    if (connected && !found.some((device) => device.id === connected.id)) forgetGoneProgrammer(connected)
    else if (!connected && connectionLost) await reconnectAfterLoss()
  }

  function forgetGoneProgrammer(device: ProgrammerDevice, logLine = '烧录器 {0} 已不在设备列表中，连接已断开'): void {
    // A run on it is being ended by the back end; its own failure closes its progress record.
    const runningProgress = ctx.operationRunning.value ? ctx.operationProgress.value : null
    ctx.invalidateLowVoltageCheck()
    ctx.resetTargetVoltageRead()
    clearConnection()
    if (runningProgress) ctx.operationProgress.value = runningProgress
    connectionLost = true
    ctx.addLog(translateLiteral(logLine, device.name), 'warning')
  }

  /**
   * The back end says that the connected programmer went away while connected and ended its
   * session: the page forgets it as a scan that no longer lists it would, and scans, so that
   * the list is current and a programmer already back is connected by the settings. An event
   * of the back end that does not serve the page now (the simulator's while the real one
   * serves, or the other way round) changes nothing.
   */
  function programmerGone(deviceId: string, fromSimulator: boolean): void {
    const connected = connectedDevice.value
    if (!connected || connected.id !== deviceId) return
    if (fromSimulator !== (settings.simulator || !appPlatform.isDesktopShell)) return
    forgetGoneProgrammer(connected, '烧录器 {0} 已断开或被拔出，连接已结束')
    followProgrammerLoss()
  }

  async function reconnectAfterLoss(): Promise<void> {
    if (!settings.autoConnect || connectingId.value !== null) return
    const device = autoConnectChoice(devices.value, settings.defaultTransport)
    if (device) await connect(device)
  }

  /** After a run that failed because its programmer went away: a scan now shows whether it is still there. */
  function followProgrammerLoss(): void {
    if (!scanning.value) void scanDevices()
  }

  /** Forgets everything that belonged to the previous connection's target. */
  function resetTargetState(): void {
    ctx.operationGeneration.value += 1
    ctx.invalidateLowVoltageCheck()
    ctx.dismissLowVoltagePrompt()
    ctx.resetTargetVoltageRead()
    ctx.targetSnapshot.value = null
    ctx.identityOverrideKey.value = null
    ctx.identityMismatchPrompt.value = false
    ctx.targetVoltageError.value = ''
    ctx.operationProgress.value = null
    ctx.targetHeld.value = false
  }

  // The connection being made, so that a caller that needs the programmer waits for it instead
  // of starting a second one beside it.
  let runningConnection: Promise<void> | null = null

  /** Waits (at most `CONNECTION_WAIT_LIMIT_MS`) for a connection that is being made; at once without one. */
  async function waitForConnection(): Promise<void> {
    const running = runningConnection
    if (!running) return
    let timer: ReturnType<typeof setTimeout> | undefined
    const limit = new Promise<void>((resolve) => { timer = setTimeout(resolve, CONNECTION_WAIT_LIMIT_MS) })
    try {
      await Promise.race([running, limit])
    } finally {
      clearTimeout(timer)
    }
  }

  function connect(device: ProgrammerDevice): Promise<void> {
    if (ctx.lowVoltagePrompt.value) return Promise.resolve()
    const running = connectTo(device)
    runningConnection = running
    running.finally(() => {
      if (runningConnection === running) runningConnection = null
    }).catch(() => undefined)
    return running
  }

  async function connectTo(device: ProgrammerDevice): Promise<void> {
    connectingId.value = device.id
    connectionError.value = ''
    try {
      let record: ProgrammerDevice
      try {
        record = await ctx.backend().connect(device.id)
      } catch (error) {
        connectionError.value = describeError(error)
        ctx.addLog(translateLiteral('设备连接失败：{0}', connectionError.value), 'error')
        return
      }
      connectionLost = false
      resetTargetState()
      ctx.confirmedTargetKey.value = null
      ctx.operationError.value = ''
      connectedDevice.value = record
      ctx.options.value.power.source = 'external'
      try {
        // The target starts unpowered and out of reset. A programmer whose supply cannot be
        // set (a stock programming tool) never powers or holds it.
        if (record.targetVoltageWritable !== false) await ctx.backend().releaseTarget(record.id)
      } catch (error) {
        ctx.addLog(translateLiteral('连接后释放目标供电失败：{0}', describeError(error)), 'warning')
      }
      ctx.connectionSlotLoad.value = { deviceId: record.id, pending: ctx.loadSlots(record.id) }
      ctx.addLog(translateLiteral('已连接 {0} · {1}', device.name, String(device.transport).toUpperCase()), 'success')
      if (settings.autoIdentify) void ctx.connectTarget()
    } finally {
      connectingId.value = null
    }
  }

  async function refreshConnectedDeviceInfo(): Promise<boolean> {
    const current = connectedDevice.value
    if (!current) return false
    try {
      const record = await ctx.backend().connect(current.id)
      if (connectedDevice.value?.id !== current.id) return false
      const merged: ProgrammerDevice = { ...record }
      for (const field of KEPT_READINGS) {
        if (merged[field] === undefined && current[field] !== undefined) Object.assign(merged, { [field]: current[field] })
      }
      connectedDevice.value = merged
      devices.value = devices.value.map((device) => (device.id === merged.id ? { ...device, ...merged } : device))
      ctx.addLog(translateLiteral('烧录器信息已刷新 · {0} · {1}', merged.serialNumber ?? '', merged.firmwareVersion ?? ''), 'success')
      return true
    } catch (error) {
      ctx.addLog(translateLiteral('烧录器信息刷新失败：{0}', describeError(error)), 'warning')
      return false
    }
  }

  function clearConnection(): void {
    connectedDevice.value = null
    ctx.targetHeld.value = false
    ctx.resetOfflineState()
    ctx.targetSnapshot.value = null
    ctx.identityOverrideKey.value = null
    ctx.identityMismatchPrompt.value = false
    ctx.targetVoltageError.value = ''
    ctx.operationProgress.value = null
  }

  async function disconnect(): Promise<void> {
    const device = connectedDevice.value
    if (!device) return
    ctx.invalidateLowVoltageCheck()
    ctx.operationGeneration.value += 1
    ctx.resetTargetVoltageRead()
    if (ctx.operationRunning.value) await ctx.backend().cancelOperation()
    try {
      await ctx.releaseTarget()
    } catch (error) {
      ctx.addLog(translateLiteral('释放目标失败：{0}', describeError(error)), 'error')
    }
    await ctx.backend().disconnect(device.id)
    connectionLost = false
    clearConnection()
    ctx.addLog(translateLiteral('已断开 {0}', device.name), 'warning')
  }

  async function installDriver(): Promise<void> {
    if (driverInstalling.value) return
    driverInstalling.value = true
    ctx.addLog(translateLiteral('正在准备 WinUSB 驱动安装包'))
    try {
      // The driver belongs to the real machine: the simulator setting does not apply.
      await appPlatform.backend(false).installWinusbDriver()
      ctx.addLog(translateLiteral('WinUSB 驱动安装流程已完成'), 'success')
    } catch (error) {
      ctx.addLog(translateLiteral('WinUSB 驱动安装失败：{0}', errorText(error)), 'error')
    } finally {
      driverInstalling.value = false
    }
  }

  async function syncAvrdudeVerbosity(): Promise<void> {
    if (!appPlatform.isDesktopShell) return
    const level = settings.logLevel === 'debug' ? settings.avrdudeVerbosity : 0
    try {
      await appPlatform.setToolVerbosity(level)
    } catch (error) {
      ctx.addLog(translateLiteral('AVRDUDE 详细级别同步失败：{0}', errorText(error)), 'warning')
    }
  }

  function setTransportEnabled(transport: Transport, enabled: boolean): void {
    const flag = TRANSPORT_FLAGS[transport]
    if (!flag) return
    if (!enabled && settings[flag] && enabledTransportCount.value === 1) return
    settings[flag] = enabled
    if (!enabled && settings.defaultTransport === transport) settings.defaultTransport = 'auto'
  }

  watch(() => [settings.enabledSerial, settings.enabledHid, settings.enabledWinusb] as const, (now, before) => {
    if (!now.some(Boolean)) {
      const restore = (['enabledSerial', 'enabledHid', 'enabledWinusb'] as const).find((_, index) => before[index])
      settings[restore ?? 'enabledWinusb'] = true
      return
    }
    if (!transportEnabled(settings, settings.defaultTransport)) settings.defaultTransport = 'auto'
    void scanDevices()
  })

  /**
   * Switching the simulator on while a real programmer is connected first releases its
   * target and closes its connection on the real back end, so nothing is left powered or
   * locked behind the simulated session.
   */
  async function leaveRealProgrammer(device: ProgrammerDevice): Promise<void> {
    const real = appPlatform.commandBackend
    if (ctx.operationRunning.value) await real.cancelOperation().catch(() => false)
    try {
      await real.releaseTarget(device.id)
    } catch (error) {
      ctx.addLog(translateLiteral('释放目标失败：{0}', describeError(error)), 'error')
    }
    try {
      await real.disconnect(device.id)
      ctx.addLog(translateLiteral('已断开 {0}', device.name), 'warning')
    } catch (error) {
      ctx.addLog(describeError(error), 'error')
    }
  }

  watch(() => settings.simulator, async (simulatorOn) => {
    const device = connectedDevice.value
    ctx.operationGeneration.value += 1
    if (simulatorOn && device && appPlatform.isDesktopShell) await leaveRealProgrammer(device)
    ctx.operationGeneration.value += 1
    connectionLost = false
    clearConnection()
    ctx.offlineDeviceInfo.value = null
    ctx.operationError.value = ''
    await scanDevices()
    if (simulatorOn) await ctx.loadSlots('simulator')
  })

  return {
    devices, connectedDevice, scanning, connectingId, connectionError, enabledTransportCount, driverInstalling,
    setTransportEnabled, scanDevices, followProgrammerLoss, programmerGone, waitForConnection, connect, refreshConnectedDeviceInfo,
    disconnect, installDriver, syncAvrdudeVerbosity,
  }
}
