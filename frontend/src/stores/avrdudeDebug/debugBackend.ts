import { createChannel, invokeCommand, isDesktopShell } from '@/bridge/shell'
import { buildLocalPreview } from './localPreview'
import { requestForBackend } from './request'
import type { AvrdudeDebugOutputEvent, AvrdudeDebugPreview, AvrdudeDebugRequest, AvrdudeDebugResult } from './types'

export type OutputListener = (event: AvrdudeDebugOutputEvent) => void

/** Where the console's preview, run and stop go. */
export interface DebugBackend {
  preview(request: AvrdudeDebugRequest): Promise<AvrdudeDebugPreview>
  run(request: AvrdudeDebugRequest, onLine: OutputListener): Promise<AvrdudeDebugResult>
  stop(): Promise<void>
}

/** The desktop: the back end builds the authoritative command line and runs the tool. */
export const desktopDebugBackend: DebugBackend = {
  async preview(request) {
    return (await invokeCommand('preview_avrdude_debug', { request: requestForBackend(request) })) as AvrdudeDebugPreview
  },
  async run(request, onLine) {
    const onEvent = createChannel<AvrdudeDebugOutputEvent>(onLine)
    return (await invokeCommand('run_avrdude_debug', { request: requestForBackend(request), onEvent })) as AvrdudeDebugResult
  },
  async stop() {
    await invokeCommand('cancel_operation')
  },
}

export interface SimulatedRunClock {
  delay(ms: number): Promise<void>
  now(): number
}

const pageClock: SimulatedRunClock = {
  delay: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  now: () => Date.now(),
}

export const SIMULATED_LINE_PAUSE_MS = 350

/** Outside the desktop (or with the simulator on): the local preview and a played run. */
export function createSimulatedDebugBackend(clock: SimulatedRunClock = pageClock): DebugBackend {
  let cancelled = false
  return {
    async preview(request) {
      return buildLocalPreview(request)
    },
    async run(request, onLine) {
      cancelled = false
      const preview = buildLocalPreview(request)
      const start = clock.now()
      const emit = (stream: AvrdudeDebugOutputEvent['stream'], line: string) =>
        onLine({ stream, line, elapsedMs: clock.now() - start })
      const ended = (exitCode: number | null): AvrdudeDebugResult =>
        ({ commandLine: preview.commandLine, exitCode, elapsedMs: clock.now() - start, cancelled: exitCode === null })
      emit('process', '正在启动 AVRDUDE（模拟）')
      const lines: Array<[AvrdudeDebugOutputEvent['stream'], string]> = [
        ['stderr', '设备已初始化，可以开始操作'],
        ['stdout', `Part: ${request.part}`],
        ['stderr', 'Avrdude done.  Thank you.'],
      ]
      for (const [stream, line] of lines) {
        await clock.delay(SIMULATED_LINE_PAUSE_MS)
        if (cancelled) {
          emit('process', 'AVRDUDE 已停止')
          return ended(null)
        }
        emit(stream, line)
      }
      const exitCode = request.extraArgs.includes('--mock-fail') ? 1 : 0
      emit('process', `AVRDUDE 已退出，退出码 ${exitCode}`)
      return ended(exitCode)
    },
    async stop() {
      cancelled = true
    },
  }
}

export const simulatedDebugBackend = createSimulatedDebugBackend()

/** The simulator when it is asked for or outside the desktop shell; asked afresh at every call. */
export function selectDebugBackend(useSimulator: boolean): DebugBackend {
  return useSimulator || !isDesktopShell ? simulatedDebugBackend : desktopDebugBackend
}
