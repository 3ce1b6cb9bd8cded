import { translateLiteral } from '@/i18n'

/** The text of any error or value: an error's message, else the value as text. */
export function errorText(error: unknown): string {
  if (error === null || error === undefined) return ''
  if (error instanceof Error) return error.message
  if (typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message
  }
  return String(error)
}

const TASK_LOCK = /TASK_READ_ONLY:|TASK_REFRESH_REQUIRED:/i
const TASK_LOCK_PREFIX = /^\s*(?:error:\s*)?(?:TASK_READ_ONLY|TASK_REFRESH_REQUIRED):\s*/i

/** Known failures, tried in order, each with the sentence shown for it. */
const RULES: ReadonlyArray<{ test: (text: string) => boolean; message: string }> = [
  // A failed verify also shows the tool's "Device signature" line, so this rule comes first.
  {
    test: (text) => /verification error|verify failed|verification mismatch|校验失败/i.test(text),
    message: '器件校验失败，目标内容与固件不一致，请检查连接稳定性后重试。',
  },
  // A chip that sits wrongly in its socket (or not at all) answers all zeros or all ones; the
  // tool then also names the signature it expected, so this rule comes before the next.
  {
    test: (text) => /invalid device signature|device signature = 0x(?:000000|ffffff)\b/i.test(text),
    message: '读到的器件签名无效（全 0 或全 1），目标器件可能未放好或接触不良，请检查器件的放置方向、接线和供电后重试。',
  },
  {
    test: (text) => (/signature|chip.?id/i.test(text) && /mismatch|does not match|不匹配/i.test(text))
      || /expected signature for/i.test(text),
    message: '器件身份不匹配，请检查器件型号和连接方向。',
  },
  {
    test: (text) => /initialization failed|rc\s*=\s*-1|program enable[\s\S]*failed|target[\s\S]*not responding/i.test(text),
    message: '器件初始化失败，请检查烧录器、目标器件供电、接口接线和协议选择。',
  },
  {
    test: (text) => /not found|no device|未连接|(?:cannot|can't) open[\s\S]*(?:usb|com)/i.test(text),
    message: '未找到烧录器或目标器件，请检查设备是否连接正确。',
  },
  {
    test: (text) => /access denied|permission denied|拒绝访问/i.test(text),
    message: '无法访问烧录器，请关闭占用该设备的程序并检查系统权限。',
  },
  {
    test: (text) => /timed?\s*out|超时/i.test(text),
    message: '设备通信超时，请检查连接稳定性、目标供电和接口时钟设置。',
  },
  {
    test: (text) => /resource busy|device busy|being used|正在使用/i.test(text),
    message: '烧录器正被其他程序占用，请关闭占用程序后重试。',
  },
]

// avrdude 7.x names the first difference of a failed verify: "device 0x34 != input 0x35 at addr 0x0002";
// the programmer's own build names its address ("first mismatch at byte 0x0010") and then, on the
// next line, the device's and the file's byte ("0x12 != 0x34"). Both name the region they verify.
const MISMATCH_DETAIL = /device 0x([0-9a-f]+) != input 0x([0-9a-f]+) at addr 0x([0-9a-f]+)/i
const MISMATCH_ADDRESS = /first mismatch at byte 0x([0-9a-f]+)(?:\s+0x([0-9a-f]+) != 0x([0-9a-f]+))?/i
const VERIFIED_REGION = /verifying (\w+) memory against/gi

/** The region verified last before `end`: a run verifies its regions one after the other. */
function regionVerifiedBefore(text: string, end: number): string | undefined {
  const before = [...text.matchAll(VERIFIED_REGION)].filter((match) => match.index < end)
  return before.at(-1)?.[1]?.toUpperCase()
}

/** A failed verify's sentence behind what the tool output says of its first difference: region, address and both bytes. */
function verifyDetail(sentence: string, text: string): string {
  const stock = MISMATCH_DETAIL.exec(text)
  const own = stock ? undefined : MISMATCH_ADDRESS.exec(text)
  const region = regionVerifiedBefore(text, stock?.index ?? own?.index ?? text.length)
  const address = (stock?.[3] ?? own?.[1])?.toUpperCase()
  const device = (stock?.[1] ?? own?.[2])?.toUpperCase()
  const input = (stock?.[2] ?? own?.[3])?.toUpperCase()
  const bytes = device !== undefined && input !== undefined
  // What failed and where stands first: a status line cut to its width still shows it.
  if (region && address && bytes) return translateLiteral('{0} 地址 0x{1}：器件 0x{2}，固件 0x{3}。{4}', region, address, device, input, sentence)
  if (region && address) return translateLiteral('{0} 地址 0x{1}。{2}', region, address, sentence)
  if (region) return translateLiteral('校验区域 {0}：{1}', region, sentence)
  if (address && bytes) return translateLiteral('地址 0x{0}：器件 0x{1}，固件 0x{2}。{3}', address, device, input, sentence)
  if (address) return translateLiteral('地址 0x{0}。{1}', address, sentence)
  return sentence
}

/** The text shown to the user for any error: a known failure's sentence, else the error's own text. */
export function describeError(error: unknown): string {
  const text = errorText(error)
  if (TASK_LOCK.test(text)) return text.replace(TASK_LOCK_PREFIX, '')
  const rule = RULES.find((candidate) => candidate.test(text))
  if (rule) {
    const sentence = translateLiteral(rule.message)
    return rule === RULES[0] ? verifyDetail(sentence, text) : sentence
  }
  return text.replace(/^error:\s*/i, '')
}
