/** The contents column of the manual: one entry per chapter, the same ids in both languages. */
export interface ManualEntry {
  id: string
  label: string
}

const CHAPTERS: ReadonlyArray<[string, string, string]> = [
  ['product-overview', '1. 产品概览', '1. Product Overview'],
  ['safety-and-wiring', '2. 安全与接线', '2. Safety and Wiring'],
  ['installation-and-connection', '3. 安装与首次连接', '3. Installation and Connection'],
  ['task-management', '4. 烧录任务管理', '4. Task Management'],
  ['target-and-firmware', '5. 选择器件与加载固件', '5. Device and Firmware'],
  ['online-programming', '6. 在线烧录和器件操作', '6. Online Programming'],
  ['advanced-settings', '7. 高级设置与电源设置', '7. Advanced and Power Settings'],
  ['rolling-code', '8. 滚码设置', '8. Rolling Code'],
  ['offline-task', '9. 录制离线任务', '9. Offline Tasks'],
  ['offline-handler', '10. 离线配置与 Handler', '10. Offline Configuration and Handler'],
  ['history-and-logs', '11. 历史记录与运行日志', '11. History and Logs'],
  ['updates', '12. 软件与烧录器固件更新', '12. Software and Firmware Updates'],
  ['data-and-backup', '13. 数据保存、导入与备份', '13. Data and Backups'],
  ['troubleshooting', '14. 故障排查', '14. Troubleshooting'],
]

export const manualContents: Readonly<Record<'zh' | 'en', ManualEntry[]>> = {
  zh: CHAPTERS.map(([id, zh]) => ({ id, label: zh })),
  en: CHAPTERS.map(([id, , en]) => ({ id, label: en })),
}

/** The figures of the manual by file name, with their sizes so the page keeps its layout while they load. */
const SCREENSHOT = [1100, 688] as const
export const MANUAL_FIGURE_SIZES: Readonly<Record<string, readonly [number, number]>> = {
  '01-main-interface.png': SCREENSHOT,
  '02-task-management.png': SCREENSHOT,
  '03-programming-setup.png': SCREENSHOT,
  '05-device-data-and-logs.png': SCREENSHOT,
  '06-rolling-code.png': SCREENSHOT,
  '07-offline-handler.png': SCREENSHOT,
  '09-history.png': SCREENSHOT,
  '10-power-settings.png': SCREENSHOT,
  '11-userid-settings.png': SCREENSHOT,
  '11-hardware-panel.svg': [860, 500],
  '12-hardware-left-side.svg': [1040, 340],
  '13-hardware-right-side.svg': [1040, 500],
}

export const MANUAL_FIGURES = Object.keys(MANUAL_FIGURE_SIZES)
