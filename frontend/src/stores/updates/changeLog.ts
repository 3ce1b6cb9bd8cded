/**
 * The front end's own change log: the releases of the application ("software") and of the
 * programmer firmware ("firmware"), each change in Chinese and English. Within a product the
 * versions descend; the two products are interleaved as published, which is not strictly by
 * date, and nothing re-sorts the list. Items are shown exactly as written here.
 */

export type ChangeLogProduct = 'software' | 'firmware'
export type ChangeLogFilter = 'all' | ChangeLogProduct

export interface ChangeLogItem {
  zh: string
  en: string
}

export interface ChangeLogRelease {
  version: string
  /** YYYY-MM-DD */
  date: string
  product: ChangeLogProduct
  items: readonly ChangeLogItem[]
}

export const changeLog: { readonly releases: readonly ChangeLogRelease[] } = {
  releases: [
    {
      version: '1.1.25',
      date: '2026-12-08',
      product: 'software',
      items: [
        {
          zh: '修复启用 Flash 滚码时将稀疏固件地址间的擦除区也展开写入的问题，在线烧录和离线任务保留 HEX 原有的数据范围，减少无效 Flash 写入。',
          en: 'Fixed Flash rolling-code merges expanding erased gaps between sparse firmware regions. Online programming and offline tasks now preserve the HEX data ranges and avoid unnecessary Flash writes.',
        },
        {
          zh: '修复 Pelk1F693 等带出厂 Bandgap 校准位的器件写入配置字后校验失败的问题，写入及校验均使用目标器件实测校准值。',
          en: 'Fixed configuration verification failures on devices such as Pelk1F693 with factory Bandgap trim bits by preserving the measured target calibration during writing and verification.',
        },
        {
          zh: '离线任务更新确认窗口新增从起始值重新发放滚码的选项，可将烧录器中的离线计数清零并预览下一序号；在线计数重置入口明确标记为“重置在线计数”。',
          en: 'Added an option in offline task confirmation to restart rolling codes from the start value, with a preview of the reset device count and next value. The desktop counter control is now labeled Reset Online Count.',
        },
      ],
    },
    {
      version: '1.1.24',
      date: '2026-12-08',
      product: 'software',
      items: [
        {
          zh: '滚码设置新增“烧录失败后保留本次序号”。开启后重试明确失败的任务会复用原序号。离线使用此选项需要配套固件并重新录制任务。',
          en: 'Added an option to keep the current rolling code after a confirmed programming failure. Offline use requires compatible firmware and recording the task again.',
        },
        {
          zh: '新增在线滚码“重置计数”入口。确认清零后，下次从起始值发号。',
          en: 'Added a control to reset the online rolling-code count. After confirmation, the next run uses the initial value.',
        },
        {
          zh: '优化 PelkB 在线烧录的配置字处理。在同一次编程会话中读取需要保留的校准位，缩短写入前的等待时间。',
          en: 'Read the PelkB configuration bits needed to preserve factory calibration in the same programming session, reducing the wait before writing.',
        },
        {
          zh: '更新中英文帮助手册，补充器件身份不匹配、固件预览、器件数据导出、代码保护校验提示和滚码失败处理。',
          en: 'Updated the Chinese and English manuals with guidance on device identity mismatches, firmware preview, device data export, verification under code protection, and rolling-code failure handling.',
        },
      ],
    },
    {
      version: '1.0.5',
      date: '2026-12-08',
      product: 'firmware',
      items: [
        {
          zh: '支持离线烧录失败后保留本次序号。开启后在任务成功完成时才推进序号。重录同一任务且只修改失败策略时，可延续已有计数。',
          en: 'Added offline support for keeping the current rolling code after failure. When enabled, the sequence advances after a successful run. Recording the same task with only this option changed can retain the existing counts.',
        },
      ],
    },
    {
      version: '1.1.23',
      date: '2026-12-07',
      product: 'software',
      items: [
        {
          zh: '修复目标连接识别与离线包读取并发时的冲突，提升 Pelk1F693 在线烧录可靠性。',
          en: 'Resolved a conflict between target identification and offline-package reads, improving Pelk1F693 online programming reliability.',
        },
        {
          zh: '将在线滚码并入本次编程 HEX，基础固件、滚码及器件配置按顺序一次写入，减少写入轮次并避免代码保护提前生效。',
          en: 'Merged online rolling-code data into the programming HEX so firmware, rolling code, and device configuration are written in order in one programming pass, reducing write stages and preventing code protection from taking effect too early.',
        },
      ],
    },
    {
      version: '1.1.22',
      date: '2026-12-07',
      product: 'software',
      items: [
        {
          zh: '目标器件身份不匹配时，根据实测 Chip ID 反查并显示型号；支持断开目标后重新识别。',
          en: 'When target identity does not match, resolve and display the model from the measured Chip ID. Targets can now be disconnected and identified again.',
        },
        {
          zh: '器件数据面板支持将完整读取的存储区保存为统一 Intel HEX。',
          en: 'The Device Data panel can save all fully read memory regions as a unified Intel HEX file.',
        },
        {
          zh: '校验前识别 CP/LB 读取保护状态，并说明受保护时无法读取 Flash 校验的原因。',
          en: 'Verification now detects CP/LB read protection and explains why Flash verification is unavailable while protection is enabled.',
        },
        {
          zh: '新增中英文软件与固件更新记录，升级后可查看版本摘要；发布工具按版本记录生成发布说明。',
          en: 'Added bilingual software and firmware update history with a post-upgrade summary. The release manager drafts notes from the version records.',
        },
      ],
    },
    {
      version: '1.1.21',
      date: '2026-11-27',
      product: 'software',
      items: [
        {
          zh: '修正 USERID 与配置区的数据校验，保留校准数据的原始有效位。',
          en: 'Corrected USERID and configuration verification while preserving the raw implemented bits of calibration data.',
        },
        {
          zh: '新增固件预览工作台入口，可切换查看已加载文件及其存储区内容。',
          en: 'Added a firmware preview workbench entry for switching between loaded files and inspecting their memory regions.',
        },
        {
          zh: '改进配置字段组合值的解析显示，并修正相关器件配置问题。',
          en: 'Improved decoding of combined configuration fields and corrected related device configuration issues.',
        },
      ],
    },
    {
      version: '1.0.4',
      date: '2026-11-27',
      product: 'firmware',
      items: [
        {
          zh: '修复离线烧录遇到代码保护配置时的校验问题。',
          en: 'Fixed offline verification for devices configured with code protection.',
        },
        {
          zh: '支持为空白烧录器首次烧录准备 Bootloader 与 App 统一固件。',
          en: 'Added a unified Bootloader and app image for first-time programming of blank programmers.',
        },
      ],
    },
    {
      version: '1.1.19',
      date: '2026-11-06',
      product: 'software',
      items: [
        {
          zh: '优化更新中心和侧边栏的应用、固件更新提示，并修正在线升级流程。',
          en: 'Improved application and firmware update status in the Update Center and sidebar, and fixed the online upgrade flow.',
        },
        {
          zh: '调整烧录页面布局，修复窄窗口下配置输入框溢出，并增加帮助快捷入口。',
          en: 'Refined the programming layout, fixed configuration fields overflowing in narrow windows, and added help shortcuts.',
        },
      ],
    },
    {
      version: '1.0.3',
      date: '2026-11-10',
      product: 'firmware',
      items: [
        {
          zh: '配合上位机校准数据保护流程，优化擦除后的校准值恢复。',
          en: 'Aligned calibration-data protection with the PC software and improved calibration restoration after erase.',
        },
        {
          zh: '修复离线配置校验中的 Bandgap 误报。',
          en: 'Fixed a false Bandgap mismatch during offline configuration verification.',
        },
      ],
    },
    {
      version: '1.1.18',
      date: '2026-11-04',
      product: 'software',
      items: [
        {
          zh: '改进机械手握手状态处理和时序配置说明。',
          en: 'Improved Handler handshake state handling and timing configuration guidance.',
        },
        {
          zh: '显示 Bandgap 出厂校准值，并统一 PelkB 编程接口名称为 ICP。',
          en: 'Displayed the factory Bandgap calibration value and standardized the PelkB programming interface label as ICP.',
        },
      ],
    },
    {
      version: '1.0.2',
      date: '2026-11-05',
      product: 'firmware',
      items: [
        {
          zh: '更新机械手握手状态处理和默认时序。',
          en: 'Updated Handler handshake state handling and default timing.',
        },
        {
          zh: '修复 PelkB 擦除时校准字寻址并保护 Bandgap 校准值。',
          en: 'Fixed calibration-word addressing during PelkB erase and protected the Bandgap calibration value.',
        },
      ],
    },
    {
      version: '1.1.17',
      date: '2026-11-03',
      product: 'software',
      items: [
        {
          zh: '增加离线任务编辑互斥和配置刷新，避免多个软件实例覆盖彼此修改。',
          en: 'Added offline-task edit locking and configuration refresh to prevent multiple app instances from overwriting each other\'s changes.',
        },
        {
          zh: '完善器件校准数据显示及保护流程。',
          en: 'Improved device calibration display and protection handling.',
        },
      ],
    },
    {
      version: '1.0.1',
      date: '2026-10-31',
      product: 'firmware',
      items: [
        {
          zh: '增加固件升级与恢复镜像的打包校验。',
          en: 'Added package verification for firmware upgrade and recovery images.',
        },
        {
          zh: '支持 PelkB USERID 离线滚码写入与校验。',
          en: 'Added offline rolling-code programming and verification for PelkB USERID.',
        },
      ],
    },
    {
      version: '1.1.16',
      date: '2026-11-02',
      product: 'software',
      items: [
        {
          zh: '修复固件文件拖入烧录页面后没有响应的问题。',
          en: 'Fixed firmware files being ignored when dropped onto the programming page.',
        },
        {
          zh: '改进器件数据编辑状态的颜色提示。',
          en: 'Improved color feedback for device-data editing states.',
        },
      ],
    },
  ],
}

export const changeLogReleases = changeLog.releases

/** Every release, or those of one product, in list order. */
export function filterChangeLog(product: ChangeLogFilter = 'all', releases = changeLogReleases): ChangeLogRelease[] {
  return releases.filter((release) => product === 'all' || release.product === product)
}

/** The first software release of exactly that version. */
export function findSoftwareRelease(version: string, releases = changeLogReleases): ChangeLogRelease | undefined {
  return releases.find((release) => release.product === 'software' && release.version === version)
}

/** The item text in the interface language: Chinese for "zh", English otherwise. */
export const itemText = (item: ChangeLogItem, locale: string): string => (locale === 'zh' ? item.zh : item.en)

/**
 * A release date in the medium date style of the language, read as local midnight of that
 * day; a text that is no such date is shown as it is.
 */
export function formatReleaseDate(date: string, locale: string): string {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date)
  if (!match) return date
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])]
  const local = new Date(year, month - 1, day)
  if (local.getFullYear() !== year || local.getMonth() !== month - 1 || local.getDate() !== day) return date
  return new Intl.DateTimeFormat(locale === 'zh' ? 'zh-CN' : 'en', { dateStyle: 'medium' }).format(local)
}
