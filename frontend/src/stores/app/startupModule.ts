import { PROGRAMMER_GONE_EVENT, type ProgrammerGoneEvent } from '@/backend/backendInterface'
import type { AvrdudeCommandEvent, AvrdudeOutputEvent } from '@/backend/records'
import { translateLiteral } from '@/i18n'
import { errorText } from '@/utils/describeError'
import { autoConnectChoice } from './connectionModule'
import type { AppContext, StartupMembers } from './context'
import { appPlatform } from './platform'

/** The front end's start-up, in one place and in its one order. */
export function createStartupModule(ctx: AppContext): StartupMembers {
  async function subscribeToolEvents(): Promise<void> {
    try {
      await appPlatform.listen<AvrdudeCommandEvent>('avrdude-command', ctx.recordAvrdudeCommand)
    } catch (error) {
      ctx.addLog(translateLiteral('AVRDUDE 命令日志监听失败：{0}', errorText(error)), 'warning')
    }
    try {
      await appPlatform.listen<AvrdudeOutputEvent>('avrdude-output', ctx.recordAvrdudeOutput)
    } catch (error) {
      ctx.addLog(translateLiteral('AVRDUDE 输出日志监听失败：{0}', errorText(error)), 'warning')
    }
  }

  /** The back ends' word that a connected programmer went away while connected. */
  async function subscribeProgrammerGone(): Promise<void> {
    appPlatform.listenSimulatorProgrammerGone((deviceId) => ctx.programmerGone(deviceId, true))
    if (!appPlatform.isDesktopShell) return
    try {
      await appPlatform.listen<ProgrammerGoneEvent>(PROGRAMMER_GONE_EVENT, (payload) => ctx.programmerGone(payload.deviceId, false))
    } catch (error) {
      ctx.addLog(translateLiteral('烧录器断开通知监听失败：{0}', errorText(error)), 'warning')
    }
  }

  async function connectAutomatically(): Promise<void> {
    const { settings } = ctx
    if (settings.autoScan || settings.autoConnect) await ctx.scanDevices()
    if (!settings.autoConnect) return
    const device = autoConnectChoice(ctx.devices.value, settings.defaultTransport)
    if (device) await ctx.connect(device)
  }

  /**
   * Workspace status, tool events, the programmer-gone notices, tool verbosity, appearance, programmers, rolling codes,
   * offline packages, tasks. The workspace status and the task load end the start-up when
   * they fail; every other step reports its own problems in the log and start-up goes on.
   */
  async function initialize(): Promise<void> {
    await ctx.ensureTaskEditStatus()
    if (appPlatform.isDesktopShell) await subscribeToolEvents()
    await subscribeProgrammerGone()
    await ctx.syncAvrdudeVerbosity()
    ctx.applyTheme()
    ctx.applyFontSize()
    await connectAutomatically()
    await ctx.loadRollingCodeState()
    if (!ctx.connectedDevice.value) await ctx.loadSlots()
    await ctx.loadTasks()
    ctx.addLog(translateLiteral('Pelk Programmer 已就绪'))
  }

  return { initialize }
}
