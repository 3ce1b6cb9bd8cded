import type { AvrdudeDebugPreview, AvrdudeDebugRequest, AvrdudeDebugRisk } from './types'

/** Modes the console does not run, and options that a field of the request owns. */
const REFUSED_EXTRA_PREFIXES = ['-t', '-?', '--help', '--version', '-C', '-N', '-p', '-c', '-P', '-U', '-T']

/** The first extra argument that begins with a refused option, if any. */
export function refusedExtraArgument(extraArgs: readonly string[]): string | undefined {
  return extraArgs.find((arg) => REFUSED_EXTRA_PREFIXES.some((prefix) => arg.startsWith(prefix)))
}

/** One argument as the command line shows it: quoted when it holds white space or a double quote. */
export function quoteArgument(arg: string): string {
  if (!/[\s"]/.test(arg)) return arg
  return `"${arg.replace(/"/g, '\\"')}"`
}

export function commandLineOf(args: readonly string[]): string {
  return ['avrdude.exe', ...args].map(quoteArgument).join(' ')
}

function riskOf(request: AvrdudeDebugRequest): AvrdudeDebugRisk {
  const writes = request.operations.filter((row) => row.type === 'memory' && row.operation === 'w')
  return {
    writes: writes.length > 0,
    configWrite: writes.some((row) => row.type === 'memory' && /fuse|lock|config/i.test(row.memory)),
    erases: request.erase,
    force: request.force,
  }
}

function warningsOf(risk: AvrdudeDebugRisk): string[] {
  const warnings: string[] = []
  if (risk.erases) warnings.push('命令包含整片擦除，目标器件内容将被清除。')
  if (risk.writes) warnings.push('命令包含写入操作，中途停止可能造成目标内容不完整。')
  if (risk.configWrite) warnings.push('命令将写入 Fuse、Lock 或 CONFIG。')
  if (risk.force) warnings.push('已启用 -F，将绕过签名或初始检查。')
  return warnings
}

const setNumber = (value: number | undefined): value is number =>
  typeof value === 'number' && Number.isFinite(value) && value !== 0

/** The request's arguments in the order the tool reads them. */
export function argumentsOf(request: AvrdudeDebugRequest): string[] {
  const args: string[] = []
  if (request.configMode === 'bundled') args.push('-C', 'avrdude.conf')
  else if (request.configMode === 'custom') args.push('-C', request.configPath ?? '')
  else args.push('-N')
  for (const path of request.additionalConfigPaths) args.push('-C', `+${path}`)
  args.push('-p', request.part, '-c', request.programmer, '-P', request.port)
  if (setNumber(request.baudRate)) args.push('-b', String(request.baudRate))
  if (setNumber(request.bitClock)) args.push('-B', String(request.bitClock))
  if (setNumber(request.ispClockDelay)) args.push('-i', String(request.ispClockDelay))
  const flags: Array<[boolean, string]> = [
    [request.reconnect, '-r'], [request.keepTrailingFf, '-A'], [request.noErase, '-D'], [request.force, '-F'],
    [request.erase, '-e'], [request.osccal, '-O'], [request.testMemory, '-n'], [request.noVerify, '-V'],
  ]
  for (const [set, flag] of flags) if (set) args.push(flag)
  for (let level = 0; level < request.verbosity; level += 1) args.push('-v')
  for (let level = 0; level < request.quell; level += 1) args.push('-q')
  if (request.logFile) args.push('-l', request.logFile)
  for (const spec of request.exitSpecs) if (spec) args.push('-E', spec)
  for (const param of request.extendedParams) if (param) args.push('-x', param)
  for (const row of request.operations) {
    if (row.type === 'memory') args.push('-U', [row.memory, row.operation, row.value, row.format].join(':'))
    else args.push('-T', row.command)
  }
  for (const arg of request.extraArgs) if (arg) args.push(arg)
  return args
}

/**
 * The preview the page shows when the simulator serves: the same checks, flags and warnings as
 * the desktop's, without the file tests. Fails with the first failing rule's text (Chinese, as
 * the back end's; the page translates it where it shows it).
 */
export function buildLocalPreview(request: AvrdudeDebugRequest): AvrdudeDebugPreview {
  if (!request.part || !request.programmer || !request.port) {
    throw new Error('器件、Programmer 和端口不能为空')
  }
  if (request.configMode === 'custom' && !request.configPath) {
    throw new Error('请选择自定义配置文件')
  }
  const refused = refusedExtraArgument(request.extraArgs)
  if (refused !== undefined) throw new Error(`原始参数不允许使用 ${refused}`)
  const risk = riskOf(request)
  const args = argumentsOf(request)
  return { args, commandLine: commandLineOf(args), warnings: warningsOf(risk), risk }
}
