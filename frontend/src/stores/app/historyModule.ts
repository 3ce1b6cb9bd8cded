import { ref, watch } from 'vue'
import { translateLiteral } from '@/i18n'
import type { AppContext, HistoryMembers, HistoryRecord } from './context'
import { appPlatform } from './platform'

const MINUTE = 60_000
const HOUR = 60 * MINUTE

/** The four sample records that show what the history looks like while the simulator serves. */
export function sampleHistory(now: number): HistoryRecord[] {
  const logOf = (...lines: string[]) => lines.map((line) => translateLiteral(line))
  return [
    {
      id: 'h1', timestamp: now - 42 * MINUTE, mode: 'online', chipId: 'pelk6f346', firmwareName: 'controller-v2.4.hex',
      result: 'success', durationMs: 4210, transport: 'serial',
      log: logOf('连接 Pelk Programmer Pro (COM5)', '识别签名 0x1E 95 0F', '写入 28.4 KB', '校验通过'),
    },
    {
      id: 'h2', timestamp: now - 4 * HOUR, mode: 'offline', chipId: 'pelk1f1840', firmwareName: 'sensor-node-r18.hex',
      result: 'success', durationMs: 2890, transport: 'winusb',
      log: logOf('读取离线槽位 2', '校验任务数据', '烧录完成'),
    },
    {
      id: 'h3', timestamp: now - 25 * HOUR, mode: 'online', chipId: 'pelk5f31', firmwareName: 'bootloader-0.9.hex',
      result: 'failed', durationMs: 1160, transport: 'hid',
      log: logOf('连接 Pelk Programmer Mini', '目标签名不匹配', '任务已终止'),
    },
    {
      id: 'h4', timestamp: now - 50 * HOUR, mode: 'online', chipId: 'pelk1f701', firmwareName: 'sensor-v1.7.hex',
      result: 'cancelled', durationMs: 850, transport: 'serial',
      log: logOf('进入 ICP 模式', '开始擦除', '用户取消任务'),
    },
  ]
}

/**
 * The in-memory history, newest first. The sample records are shown only while the
 * simulator serves, so a real session never shows made-up runs.
 */
export function createHistoryModule(ctx: AppContext): HistoryMembers {
  const samples = sampleHistory(Date.now())
  const sampleIds = new Set(samples.map((record) => record.id))
  const simulatorServes = () => ctx.settings.simulator || !appPlatform.isDesktopShell
  const history = ref<HistoryRecord[]>(simulatorServes() ? [...samples] : [])

  watch(simulatorServes, (serving) => {
    const own = history.value.filter((record) => !sampleIds.has(record.id))
    // Records added during the session are newer than the samples, which stay at the end.
    history.value = serving ? [...own, ...samples] : own
  })

  return { history }
}
