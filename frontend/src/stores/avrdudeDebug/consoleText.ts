import { translateBackendMessage, translateLiteral } from '@/i18n'
import { secondsText } from '@/utils/durationText'
import type { AvrdudeDebugHistoryEntry, AvrdudeDebugOutputEvent, AvrdudeDebugResult } from './types'

/**
 * The console header's status: stopped, the exit code with the duration, failed (a run refused
 * or broken off before it had a result, `runError` saying why), or not yet run.
 */
export function consoleStatusText(result: AvrdudeDebugResult | null, runError = ''): string {
  if (result?.cancelled) return translateLiteral('已停止')
  if (result) return translateLiteral('退出码 {0} · {1} s', result.exitCode ?? '—', secondsText(result.elapsedMs, 2))
  if (runError !== '') return translateLiteral('执行失败')
  return translateLiteral('尚未执行')
}

/** A finished run that neither stopped nor exited with 0, or one that failed without a result. */
export const runFailed = (result: AvrdudeDebugResult | null, runError = ''): boolean =>
  result ? !result.cancelled && result.exitCode !== 0 : runError !== ''

export function historyStatusText(entry: AvrdudeDebugHistoryEntry): string {
  if (entry.cancelled) return translateLiteral('停止')
  if (entry.exitCode === 0) return translateLiteral('成功')
  return translateLiteral('退出 {0}', entry.exitCode ?? '—')
}

/** The output as copied: "[1.234] STDOUT  line", one line each. */
export function outputText(lines: readonly AvrdudeDebugOutputEvent[]): string {
  return lines
    .map((line) => `[${secondsText(line.elapsedMs, 3)}] ${line.stream.toUpperCase()}  ${translateBackendMessage(line.line)}`)
    .join('\n')
}
