import { ref } from 'vue'
import type { AvrdudeCommandEvent, AvrdudeOutputEvent } from '@/backend/records'
import { randomId } from '@/utils/randomId'
import type { AppContext, LogEntry, LogLevelName, LogMembers } from './context'

/** The log keeps the newest entries only. */
export const LOG_LIMIT = 200

export function createLogModule(ctx: AppContext): LogMembers {
  const logs = ref<LogEntry[]>([])

  function addLog(message: string, level: LogLevelName = 'info'): void {
    logs.value.push({ id: randomId(), timestamp: Date.now(), level, message })
    if (logs.value.length > LOG_LIMIT) logs.value.shift()
  }

  // The programming tool's own lines are logged as they came, at debug level only.
  function recordAvrdudeCommand(payload: AvrdudeCommandEvent): void {
    if (ctx.settings.logLevel !== 'debug') return
    addLog(`AVRDUDE · ${payload.operation} → ${payload.commandLine}`, 'debug')
  }

  function recordAvrdudeOutput(payload: AvrdudeOutputEvent): void {
    if (ctx.settings.logLevel !== 'debug') return
    addLog(`AVRDUDE · ${payload.operation} · ${String(payload.stream).toUpperCase()} → ${payload.line}`, 'debug')
  }

  return { logs, addLog, recordAvrdudeCommand, recordAvrdudeOutput }
}
