import { ref } from 'vue'
import type { AvrdudeCommandEvent, AvrdudeOutputEvent } from '@/backend/records'
import { i18n, translateBackendMessage } from '@/i18n'
import { randomId } from '@/utils/randomId'
import type { AppContext, CatalogueLogMessage, LogEntry, LogLevelName, LogMembers } from './context'

/** The log keeps the newest entries only. */
export const LOG_LIMIT = 200

function catalogueText({ key, params }: CatalogueLogMessage): string {
  return i18n.global.t(key, params ?? {})
}

/** A log line's text in the interface language of this moment. */
export function logEntryText(entry: Pick<LogEntry, 'message' | 'key' | 'params'>): string {
  return entry.key ? catalogueText({ key: entry.key, params: entry.params }) : translateBackendMessage(entry.message)
}

export function createLogModule(ctx: AppContext): LogMembers {
  const logs = ref<LogEntry[]>([])

  function addLog(message: string | CatalogueLogMessage, level: LogLevelName = 'info'): void {
    const entry: LogEntry = typeof message === 'string'
      ? { id: randomId(), timestamp: Date.now(), level, message }
      : { id: randomId(), timestamp: Date.now(), level, message: catalogueText(message), key: message.key, ...(message.params ? { params: message.params } : {}) }
    logs.value.push(entry)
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
