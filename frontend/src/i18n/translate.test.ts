import { afterEach, describe, expect, it } from 'vitest'
import { rewriteBrandWords } from './brand'
import { BackendMessageTable } from './backendMessageTable'
import { errorCodeMessages } from './errorCodes'
import { setInterfaceLanguage } from './language'
import { ExtraMessageTable } from './extraMessageTable'
import { buildMessageLookup, hasPlaceholder } from './messageLookup'
import { allBackendMessages, brandText, messageLookup, translateBackendMessage, translateLiteral } from './translate'
import { createMessageTranslator, fillPlaceholders, TRANSLATION_CACHE_LIMIT } from './translator'

afterEach(() => setInterfaceLanguage('zh'))

/** A key with every placeholder replaced by a marker that no entry knows. */
const sample = (text: string) => text.replace(/\{(\d+)\}/g, '<v$1>')

describe('message table', () => {
  it('has 936 unique keys, 323 of them with placeholders', () => {
    expect(BackendMessageTable).toHaveLength(936)
    expect(BackendMessageTable.filter(([zh]) => hasPlaceholder(zh))).toHaveLength(323)
    const keys = allBackendMessages.map(([zh]) => zh)
    expect(new Set(keys).size).toBe(keys.length)
  })

  it('gives every placeholder of a key to its English text, and no tool name', () => {
    for (const [zh, en] of allBackendMessages) {
      const numbers = (text: string) => [...text.matchAll(/\{(\d+)\}/g)].map((m) => m[1]).sort().join()
      expect(numbers(en), zh).toBe(numbers(zh))
      expect(en, zh).not.toMatch(/(?<![A-Za-z0-9_])avrdude(?![A-Za-z0-9_])(?!\.conf)/i)
      expect(en, zh).not.toMatch(/\p{Script=Han}/u)
    }
  })

  it('holds the message of every bare error code', () => {
    const keys = new Set(BackendMessageTable.map(([zh]) => zh))
    for (const message of Object.values(errorCodeMessages)) expect(keys.has(message), message).toBe(true)
  })

  it('builds 1,285 exact texts and 677 patterns from the main table and the codes', () => {
    const lookup = buildMessageLookup(BackendMessageTable, errorCodeMessages)
    expect(lookup.exactMessages.size).toBe(1285)
    expect(lookup.messagePatterns).toHaveLength(677)
    const scores = lookup.messagePatterns.map((p) => p.score)
    expect(scores).toEqual([...scores].sort((a, b) => b - a))
  })
})

describe('translateBackendMessage finds every table entry', () => {
  const plain = allBackendMessages.filter(([zh]) => !hasPlaceholder(zh))
  const withValues = allBackendMessages.filter(([zh]) => hasPlaceholder(zh))
  // The one shared English text leads back to the earlier of its two entries.
  const backTo = (zh: string) => (zh === 'PelkB User ID HEX 地址溢出' ? 'PelkB USERID HEX 地址溢出' : zh)

  it.each(plain)('%s', (zh, en) => {
    expect(translateBackendMessage(zh, 'en')).toBe(rewriteBrandWords(en, 'en'))
    expect(translateBackendMessage(zh, 'zh')).toBe(rewriteBrandWords(zh, 'zh'))
    expect(translateBackendMessage(en, 'zh')).toBe(rewriteBrandWords(backTo(zh), 'zh'))
  })

  it.each(withValues)('%s', (zh, en) => {
    expect(translateBackendMessage(sample(zh), 'en')).toBe(sample(rewriteBrandWords(en, 'en')))
    expect(translateBackendMessage(sample(en), 'zh')).toBe(sample(rewriteBrandWords(zh, 'zh')))
  })

  it('also in the public family names and with the tool name rewritten', () => {
    expect(translateBackendMessage('PIC Flash 区域定义缺失', 'en')).toBe('The PelkB Flash region definition is missing')
    expect(translateBackendMessage('烧录引擎 已停止', 'en')).toBe('Programming engine stopped')
    expect(translateBackendMessage('无法启动 烧录引擎：no such file', 'en')).toBe('Unable to start the programming engine: no such file')
  })
})

describe('translateBackendMessage', () => {
  it.each([
    ['CANCELLED', 'zh', '操作已取消'],
    ['CANCELLED', 'en', 'Operation cancelled'],
    ['Device not found', 'zh', '未找到烧录器'],
    ['Device not found', 'en', 'Programmer not found'],
    ['Operation cancelled', 'zh', '操作已取消'],
    ['读取 config 数据失败：Intel HEX 校验和错误', 'en', 'Failed to read config data: Intel HEX checksum error'],
    ['FLASH 空; EEPROM 存在数据', 'en', 'FLASH blank; EEPROM contains data'],
    ['FLASH blank; EEPROM contains data', 'zh', 'FLASH 空; EEPROM 存在数据'],
    ['C:\\Tools\\avrdude.exe 无法启动 AVRDUDE', 'en', 'C:\\Tools\\avrdude.exe 无法启动 AVRDUDE'],
    ['\\\\server\\AVR\\PIC 烧录完成', 'en', '\\\\server\\AVR\\PIC 烧录完成'],
    ['错误: 操作已取消', 'en', 'Error: Operation cancelled'],
    ['Error: Operation cancelled', 'zh', '错误: 操作已取消'],
    ['错误：操作已取消', 'en', '错误：操作已取消'],
    ['AVRDUDE · read · STDERR → avrdude done.', 'zh', '烧录引擎 · read · STDERR → 烧录引擎 done.'],
    ['AVRDUDE · read → C:\\Tools\\avrdude.exe -p m328pb', 'zh', '烧录引擎 · read → C:\\Tools\\avrdude.exe -p m328pb'],
    ['FLASH 数据超出 DEV 的 8192 字节容量', 'en', 'FLASH data exceeds the 8192-byte capacity of DEV'],
    ['FLASH data exceeds the 8192-byte capacity of DEV', 'zh', 'FLASH 数据超出 DEV 的 8192 字节容量'],
    ['PelkB USERID HEX address overflow', 'zh', 'PelkB USERID HEX 地址溢出'],
    ['器件数据读取完成 · 目标电压 5.02 V', 'en', 'Device data read complete · Target voltage 5.02 V'],
    ['目标识别完成 · 目标电压 3.30 V · VPP 12.5 V', 'en', 'Target identification complete · Target voltage 3.30 V · VPP 12.5 V'],
    ['完整读取完成：ATmega328PB · 1E 95 16 · 目标电压 5.00 V', 'en', 'Full read completed: ATmega328PB · 1E 95 16 · Target voltage 5.00 V'],
    ['查空完成：FLASH 空; EEPROM 空', 'en', 'Blank check completed: FLASH blank; EEPROM blank'],
    ['供电电压拟合完成：线性拟合，最大误差 0.012 V；等待应用。', 'en', 'Voltage calibration completed: Linear fit, maximum error 0.012 V; awaiting application.'],
    ['供电电压采样未完成：电压采样已取消', 'en', 'Voltage sampling incomplete: Voltage sampling cancelled'],
    ['起始值必须是非负十进制整数', 'en', 'Start value must be a non-negative decimal integer'],
    ['器件 Part ID不能为空', 'en', 'Device part ID cannot be empty'],
    ['Device part ID cannot be empty', 'zh', '器件 Part ID不能为空'],
    ['Orvel updater 公钥不是有效 Base64', 'en', 'Application updater public key is not valid Base64'],
    ['Orvel updater 签名不是有效 UTF-8', 'en', 'Application updater signature is not valid UTF-8'],
    ['电压采样已取消；关闭供电失败，请断开目标：设备已断开或未找到', 'en',
      'Voltage sampling cancelled; failed to turn power off. Disconnect the target: The device is disconnected or was not found'],
    ['滚码状态文件损坏：missing field `profiles`', 'en', 'The rolling-code state file is corrupt: missing field `profiles`'],
    ['未决滚码已计为使用\n操作已取消', 'en', 'Pending rolling code counted as used\nOperation cancelled'],
    ['avrdude.log 已写入 PIC pic.hex', 'en', 'programming engine.log 已写入 PelkB pic.hex'],
    ['', 'en', ''],
  ] as const)('%s (%s)', (text, language, expected) => {
    expect(translateBackendMessage(text, language)).toBe(expected)
  })

  it('gives "" for a missing value and the text of any other value', () => {
    expect(translateBackendMessage(null, 'en')).toBe('')
    expect(translateBackendMessage(undefined, 'en')).toBe('')
    expect(translateBackendMessage(42, 'en')).toBe('42')
  })

  it('uses the interface language by default', () => {
    setInterfaceLanguage('en')
    expect(translateBackendMessage('操作已取消')).toBe('Operation cancelled')
    setInterfaceLanguage('zh')
    expect(translateBackendMessage('Operation cancelled')).toBe('操作已取消')
  })

  it('stops translating nested messages below six levels', () => {
    const nest = (depth: number): string => (depth === 0 ? '操作已取消' : `读取 R${depth} 数据失败：${nest(depth - 1)}`)
    const text = translateBackendMessage(nest(8), 'en')
    expect(text.startsWith('Failed to read R8 data: Failed to read R7 data: ')).toBe(true)
    expect(text).toContain('Failed to read R2 data: 读取 R1 数据失败：操作已取消')
  })

  it('empties its cache whole at 2,000 entries and stays correct', () => {
    const translator = createMessageTranslator(buildMessageLookup(BackendMessageTable, errorCodeMessages))
    for (let n = 0; n < TRANSLATION_CACHE_LIMIT; n += 1) translator.translateBackendMessage(`烧录计数 ${n}`, 'en')
    expect(translator.cacheSize()).toBe(TRANSLATION_CACHE_LIMIT)
    expect(translator.translateBackendMessage('烧录计数 5000', 'en')).toBe('Programming count 5000')
    expect(translator.cacheSize()).toBe(1)
    expect(translator.translateBackendMessage('烧录计数 7', 'en')).toBe('Programming count 7')
  })
})

describe('Linux back end texts', () => {
  it.each([
    ['/dev/ttyACM0', 'en', '/dev/ttyACM0'],
    ['/usr/lib/pelk/resources/avrdude/avrdude: not found', 'zh', '/usr/lib/pelk/resources/avrdude/avrdude: not found'],
    ['AVRDUDE · read → /opt/pelk/resources/avrdude/avrdude -C /opt/pelk/resources/avrdude/avrdude.conf -p m328pb -P /dev/ttyACM0',
      'en', 'programming engine · read → /opt/pelk/resources/avrdude/avrdude -C /opt/pelk/resources/avrdude/avrdude.conf -p m328pb -P /dev/ttyACM0'],
    ['打开烧录器串口失败：/dev/ttyACM0: Permission denied', 'en', 'Failed to open the programmer serial port: /dev/ttyACM0: Permission denied'],
    ['无法启动 AVRDUDE：/opt/pelk/avrdude/avrdude', 'en', 'Unable to start the programming engine: /opt/pelk/avrdude/avrdude'],
    ['没有访问 /dev/hidraw3 的权限，请在设置中安装 udev 规则后重新连接烧录器', 'en',
      'No permission to access /dev/hidraw3. Install the udev rule in Settings and reconnect the programmer'],
    ['无法枚举 USB 设备：udev_enumerate_scan_devices: Permission denied', 'en',
      'Unable to enumerate USB devices: udev_enumerate_scan_devices: Permission denied'],
    ['未找到内置 udev 规则 60-pelk-programmer.rules', 'en', 'The bundled udev rule 60-pelk-programmer.rules was not found'],
    ['驱动安装程序退出，返回码 126', 'en', 'Driver installer exited with code 126'],
  ] as const)('%s (%s)', (text, language, expected) => {
    expect(translateBackendMessage(text, language)).toBe(expected)
  })

  it('follow the main table, which keeps every tie', () => {
    expect(allBackendMessages.slice(0, BackendMessageTable.length)).toEqual(BackendMessageTable)
    expect(allBackendMessages.slice(BackendMessageTable.length)).toEqual(ExtraMessageTable)
    expect(messageLookup().exactMessages.get('PelkB USERID HEX address overflow')?.source).toBe('PelkB USERID HEX 地址溢出')
  })
})

describe('translateLiteral and brandText', () => {
  it.each([
    ['zh', '烧录计数 {0}', [5], '烧录计数 5'],
    ['en', '烧录计数 {0}', [5], 'Programming count 5'],
    ['zh', '退出 {0}', [], '退出 '],
    ['en', '退出 {0}', [], 'Exit '],
    ['en', 'PIC Flash 区域定义缺失', [], 'The PelkB Flash region definition is missing'],
    ['zh', 'PIC Flash 区域定义缺失', [], 'PelkB Flash 区域定义缺失'],
    ['zh', 'AVRDUDE 调试', [], '烧录引擎 调试'],
    ['en', 'AVRDUDE 调试', [], 'Programming Engine Debug'],
    ['en', '一段没有条目的文字 {0}', ['x'], '一段没有条目的文字 x'],
  ] as const)('%s: %s', (language, literal, values, expected) => {
    setInterfaceLanguage(language)
    expect(translateLiteral(literal, ...values)).toBe(expected)
  })

  it.each([
    ['PIC AVR ICSP AVRDUDE', 'en', 'PelkB PelkA ICP programming engine'],
    ['pic avr icsp avrdude', 'zh', 'PelkB PelkA ICP 烧录引擎'],
    ['PIC16F628A ATmega328PB AVR8 _PIC', 'en', 'PIC16F628A ATmega328PB AVR8 _PIC'],
    ['pic.hex avr.eep PIC. AVR', 'en', 'pic.hex avr.eep PelkB. PelkA'],
    ['avrdude.exe avrdude.conf avrdude.log avrdude.confx', 'en', 'avrdude.exe avrdude.conf programming engine.log programming engine.confx'],
    ['读取PIC器件', 'zh', '读取PelkB器件'],
  ] as const)('brandText(%s, %s)', (text, language, expected) => {
    expect(brandText(text, language)).toBe(expected)
  })

  it('fills placeholders by number and leaves missing values empty', () => {
    expect(fillPlaceholders('{1}-{0}-{2}-{10}', ['a', 'b', null])).toBe('b-a--')
  })
})
