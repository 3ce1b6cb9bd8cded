import { computed, ref } from 'vue'
import type { FirmwareInspection, FirmwareRegion, FirmwareSource, InspectFirmwareRequest } from '@/backend/records'
import { translateLiteral } from '@/i18n'
import type { ChipView } from '@/utils/chips'
import { requireChip } from '@/utils/chips'
import { bytesToBase64, hexValue } from '@/utils/codecs'
import { errorText } from '@/utils/describeError'
import { jsonCopy } from '@/utils/jsonCopy'
import { configValuesFromFirmware, programmingRegions, useridValuesFromFirmware } from '@/utils/programmingRegions'
import { randomId } from '@/utils/randomId'
import { DEFAULT_CHIP_ID, defaultConfigValues, emptyFirmwarePackage, useridRegionOf } from '@/utils/taskModel'
import type { FirmwarePackage } from '@/utils/taskTypes'
import type { FirmwareMembers } from './context'
import type { ChosenFile, FirmwarePackageMembers, TaskPageContext } from './taskPageContext'

const KEPT_MEMORY = new Set(['flash', 'eeprom', 'userid'])
const CONFIG_KINDS = new Set(['fuse', 'lock', 'config'])
const UNSUPPORTED_FILE = 'UNSUPPORTED_FILE'

/** The format a file is inspected as: its upper-case extension, with EEP read as HEX. */
export function inspectionFormat(name: string): string | undefined {
  const dot = name.lastIndexOf('.')
  const extension = dot < 0 ? '' : name.slice(dot + 1).toUpperCase()
  if (extension === 'EEP') return 'HEX'
  return extension === 'HEX' || extension === 'BIN' || extension === 'ELF' ? extension : undefined
}

const chipRegion = (chip: ChipView, id: string) => chip.memoryRegions.find((region) => region.id === id)

const outOfBounds = (region: Pick<FirmwareRegion, 'startAddress' | 'endAddress' | 'size'>, size: number) =>
  region.startAddress < 0 || region.endAddress < region.startAddress || region.endAddress >= size || region.size > size

/** The first reason why regions do not fit a chip, or "" when they do. */
export function checkFirmwareRegions(chip: ChipView, regions: readonly FirmwareRegion[]): string {
  const registerIds = new Set(chip.configuration.registers.map((register) => register.id))
  for (const region of regions) {
    const own = chipRegion(chip, region.id)
    if (own) {
      if (outOfBounds(region, own.size)) {
        return translateLiteral('{0} 数据超出 {1} 的 {2} 字节容量', region.id.toUpperCase(), chip.name, own.size)
      }
      continue
    }
    if (!registerIds.has(region.id) && !CONFIG_KINDS.has(region.kind)) {
      return translateLiteral('{0} 不支持固件区域 {1}', chip.name, region.id.toUpperCase())
    }
  }
  return ''
}

/** Checks an inspection's flash and EEPROM images against the chip's memory. */
function checkInspectionRegions(chip: ChipView, inspection: FirmwareInspection): void {
  for (const region of inspection.regions) {
    if (region.id !== 'flash' && region.id !== 'eeprom') continue
    const own = chipRegion(chip, region.id)
    if (!own || region.startAddress < 0 || region.endAddress >= own.size || region.size > own.size) {
      throw new Error(translateLiteral('{0} 数据超出 {1} 字节容量', region.id.toUpperCase(), own?.size ?? 0))
    }
  }
}

/** Providers as the package keeps them: one list of the one region that provides each id. */
const providersOf = (regions: Record<string, FirmwareRegion>) =>
  Object.fromEntries(Object.entries(regions).map(([id, region]) => [id, [region]]))

/** The package with a new inspection's source put into its slot (see applyFirmwareInspection). */
export function mergeInspection(current: FirmwarePackage, inspection: FirmwareInspection, kept: FirmwareRegion[]): FirmwarePackage {
  const source = inspection.source
  const keptById = Object.fromEntries(kept.map((region) => [region.id, region]))
  if (source.assignment === 'auto') {
    const sources: FirmwareSource[] = [source]
    const regions: Record<string, FirmwareRegion> = { ...keptById }
    const eepromRegion = current.regions.eeprom
    const eepromSource = current.sources.find((candidate) => candidate.assignment === 'eeprom' && candidate.id === eepromRegion?.sourceId)
    if (!keptById.eeprom && eepromRegion && eepromSource) {
      sources.push(eepromSource)
      regions.eeprom = eepromRegion
    }
    return { sources, regions, providers: providersOf(regions), warnings: [...inspection.warnings] }
  }
  const remaining = current.sources.filter((candidate) =>
    candidate.assignment !== source.assignment && (candidate.assignment !== 'auto' || source.assignment === 'eeprom'))
  const sources = [...remaining, source].slice(-2)
  const sourceIds = new Set(sources.map((candidate) => candidate.id))
  const regions: Record<string, FirmwareRegion> = {}
  for (const [id, region] of Object.entries(current.regions)) {
    if (sourceIds.has(region.sourceId) && !keptById[id]) regions[id] = region
  }
  Object.assign(regions, keptById)
  return { sources, regions, providers: providersOf(regions), warnings: [...inspection.warnings] }
}

/**
 * The firmware the next verify, program or recording writes: the chosen files, the region
 * images the back end cut from them, and the configuration and USERID values written with
 * them. Every chip change re-inspects the files for the new chip; only the newest
 * re-inspection may write.
 */
export function createFirmwarePackageModule(ctx: TaskPageContext): FirmwarePackageMembers & FirmwareMembers {
  const defaultChip = requireChip(DEFAULT_CHIP_ID)
  const firmware = ref<FirmwarePackage>(emptyFirmwarePackage())
  const firmwareValidationPending = ref(false)
  const firmwareValidationError = ref('')
  // The tool checks the files with the target it sees: until the target is connected the check
  // waits for it, and the card says that instead of a check in progress.
  const firmwareValidationAwaitsTarget = computed(() => firmwareValidationPending.value && ctx.targetConnected?.value !== true)
  const programConfigEnabled = ref(defaultChip.capabilities.writeConfig === true)
  const programConfigValues = ref<Record<string, number>>(defaultConfigValues(defaultChip))
  const programConfigApplied = ref(false)
  let validationGeneration = 0

  const chip = () => ctx.selectedChip.value
  const activeFirmwareRegions = computed(() => Object.values(firmware.value.regions).filter((region) => region.enabled))
  const firmwareFromValues = computed(() => {
    const registers = configValuesFromFirmware(activeFirmwareRegions.value, chip().configuration.registers, programConfigValues.value)
    const userid = useridValuesFromFirmware(firmware.value.regions.userid, useridRegionOf(chip()), programConfigValues.value)
    return {
      values: { ...registers.values, ...userid.values },
      fromFirmware: new Set([...registers.fromFirmware, ...userid.fromFirmware]),
    }
  })
  const effectiveProgramConfigValues = computed(() => firmwareFromValues.value.values)
  const programConfigReadOnlyIds = computed(() => firmwareFromValues.value.fromFirmware)
  const actionFirmwareRegions = computed(() => programmingRegions(
    activeFirmwareRegions.value,
    chip().configuration.registers,
    programConfigEnabled.value,
    chip().capabilities.writeConfig === true,
    programConfigValues.value,
    useridRegionOf(chip()),
  ))
  const firmwareNames = computed(() => firmware.value.sources.map((source) => source.name).join(', '))

  function removeVerifiedAt(): void {
    if (firmware.value.verifiedAt === undefined) return
    const { verifiedAt: _verified, ...rest } = firmware.value
    firmware.value = rest as FirmwarePackage
  }

  function cancelFirmwareValidation(): void {
    validationGeneration += 1
    firmwareValidationPending.value = false
    firmwareValidationError.value = ''
  }

  function checkedInspection(chipId: string, inspection: FirmwareInspection): FirmwareInspection {
    if (ctx.selectedChipId.value !== chipId) throw new Error(translateLiteral('器件型号已切换，请重新选择固件'))
    checkInspectionRegions(requireChip(chipId), inspection)
    return inspection
  }

  async function inspectFirmwareFile(file: ChosenFile, assignment: string): Promise<FirmwareInspection> {
    const chipId = ctx.selectedChipId.value
    const format = inspectionFormat(file.name)
    if (!format || !chip().capabilities.inspectFirmware) throw new Error(UNSUPPORTED_FILE)
    const data = bytesToBase64(new Uint8Array(await file.arrayBuffer()))
    const inspection = await ctx.backend().inspectFirmware({
      sourceId: randomId(), chipId, name: file.name, format, modifiedAt: file.lastModified, assignment, data,
    })
    return checkedInspection(chipId, inspection)
  }

  async function inspectFirmwarePath(path: string, assignment: string): Promise<FirmwareInspection> {
    const chipId = ctx.selectedChipId.value
    const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1)
    if (!inspectionFormat(name) || !chip().capabilities.inspectFirmware) throw new Error(UNSUPPORTED_FILE)
    const inspection = await ctx.backend().inspectFirmwarePath(path, randomId(), chipId, assignment)
    return checkedInspection(chipId, inspection)
  }

  function applyFirmwareInspection(inspection: FirmwareInspection): void {
    const wasInvalid = firmwareValidationPending.value || firmwareValidationError.value !== ''
    cancelFirmwareValidation()
    const registerIds = new Set(chip().configuration.registers.map((register) => register.id))
    const kept = inspection.regions.filter((region) => KEPT_MEMORY.has(region.id) || registerIds.has(region.id))
    if (kept.length === 0) {
      if (wasInvalid) void revalidateFirmware()
      return
    }
    firmware.value = mergeInspection(firmware.value, inspection, kept)
    ctx.addLog(translateLiteral('固件解析完成：{0} · {1}', inspection.source.name, inspection.source.checksum), 'success')
    if (wasInvalid) void revalidateFirmware()
  }

  async function inspectSource(source: FirmwareSource, chipId: string, current: () => boolean): Promise<FirmwareInspection | undefined> {
    const request = (assignment: string): InspectFirmwareRequest => ({
      sourceId: source.id, chipId, name: source.name, format: source.format, modifiedAt: source.modifiedAt, assignment, data: source.data,
    })
    let answer = await ctx.backend().inspectFirmware(request(source.assignment))
    if (!current()) return undefined
    if (answer.assignmentRequired && source.assignment === 'auto' && source.format === 'HEX') {
      answer = await ctx.backend().inspectFirmware(request('flash'))
      if (!current()) return undefined
    }
    if (answer.assignmentRequired || answer.regions.length === 0) {
      throw new Error(translateLiteral('{0} 需要重新选择存储区域', source.name))
    }
    const problem = checkFirmwareRegions(requireChip(chipId), answer.regions)
    if (problem) throw new Error(translateLiteral('{0} 的固件校验失败：{1}', source.name, problem))
    return answer
  }

  function rebuiltPackage(old: FirmwarePackage, answers: FirmwareInspection[]): FirmwarePackage {
    const regions: Record<string, FirmwareRegion> = {}
    for (const answer of answers) {
      for (const region of answer.regions) {
        const before = old.regions[region.id]
        const enabled = before && before.sourceId === region.sourceId ? before.enabled : region.enabled
        regions[region.id] = { ...region, enabled }
      }
    }
    return {
      sources: answers.map((answer) => answer.source),
      regions,
      providers: providersOf(regions),
      warnings: answers.flatMap((answer) => answer.warnings),
    }
  }

  async function revalidateFirmware(chipId: string = ctx.selectedChipId.value): Promise<void> {
    validationGeneration += 1
    const generation = validationGeneration
    const pkg = firmware.value
    const sourcesText = JSON.stringify(pkg.sources)
    const sources = jsonCopy(pkg.sources)
    const unchanged = () => generation === validationGeneration && ctx.selectedChipId.value === chipId && firmware.value === pkg
    const current = () => unchanged() && JSON.stringify(firmware.value.sources) === sourcesText
    firmwareValidationError.value = ''
    firmwareValidationPending.value = false
    const target = requireChip(chipId)
    if (sources.length === 0) {
      firmwareValidationError.value = checkFirmwareRegions(target, Object.values(pkg.regions))
      return
    }
    firmwareValidationPending.value = true
    try {
      if (sources.some((source) => !source.data)) throw new Error(translateLiteral('固件原始数据不可用，请重新选择固件后再烧录'))
      const answers: FirmwareInspection[] = []
      for (const source of sources) {
        const answer = await inspectSource(source, chipId, current)
        if (!answer) return
        answers.push(answer)
      }
      if (current()) firmware.value = rebuiltPackage(pkg, answers)
    } catch (error) {
      if (unchanged()) firmwareValidationError.value = translateLiteral('{0} 的固件校验失败：{1}', target.name, errorText(error))
    } finally {
      if (generation === validationGeneration && ctx.selectedChipId.value === chipId) firmwareValidationPending.value = false
    }
  }

  function setFirmwarePackage(next: FirmwarePackage): void {
    cancelFirmwareValidation()
    const { verifiedAt: _verified, ...copy } = jsonCopy(next)
    firmware.value = { ...emptyFirmwarePackage(), ...copy }
    void revalidateFirmware()
  }

  function removeFirmwareSource(sourceId: string): void {
    cancelFirmwareValidation()
    const sources = firmware.value.sources.filter((source) => source.id !== sourceId)
    const regions = Object.fromEntries(Object.entries(firmware.value.regions).filter(([, region]) => region.sourceId !== sourceId))
    firmware.value = { sources, regions, providers: providersOf(regions), warnings: firmware.value.warnings }
    if (sources.length > 0) void revalidateFirmware()
  }

  function swapFirmwareSources(): boolean {
    const { flash, eeprom } = firmware.value.regions
    if (!flash || !eeprom || firmware.value.sources.some((source) => source.assignment === 'auto')) return false
    const eepromSize = chipRegion(chip(), 'eeprom')?.size ?? chip().eepromSize
    if (flash.endAddress >= eepromSize || flash.size > eepromSize) {
      throw new Error(translateLiteral('FLASH 文件超出 EEPROM 的 {0} 字节容量，无法互换', eepromSize))
    }
    const wasInvalid = firmwareValidationPending.value || firmwareValidationError.value !== ''
    const regions = {
      flash: { ...eeprom, id: 'flash', kind: 'flash' },
      eeprom: { ...flash, id: 'eeprom', kind: 'eeprom' },
    }
    const sources = firmware.value.sources.map((source) => {
      if (source.id === flash.sourceId) return { ...source, assignment: 'eeprom' }
      if (source.id === eeprom.sourceId) return { ...source, assignment: 'flash' }
      return source
    })
    firmware.value = { sources, regions, providers: providersOf(regions), warnings: firmware.value.warnings }
    ctx.addLog(translateLiteral('已互换 Flash 与 EEPROM 固件文件'))
    if (wasInvalid) void revalidateFirmware()
    return true
  }

  function applyProgramConfig(values: Record<string, number>, enabled: boolean): void {
    const readOnly = programConfigReadOnlyIds.value
    const next = { ...programConfigValues.value }
    for (const [id, value] of Object.entries(values)) if (!readOnly.has(id)) next[id] = value
    programConfigValues.value = next
    programConfigEnabled.value = enabled && chip().capabilities.writeConfig === true
    programConfigApplied.value = true
    const effective = effectiveProgramConfigValues.value
    ctx.options.value.rawConfig = chip().configuration.registers
      .map((register) => hexValue(effective[register.id] ?? register.defaultValue, register.sizeBytes))
      .join(' ')
    removeVerifiedAt()
  }

  return {
    firmware, firmwareValidationPending, firmwareValidationAwaitsTarget, firmwareValidationError, activeFirmwareRegions, actionFirmwareRegions, firmwareNames,
    programConfigEnabled, programConfigValues, effectiveProgramConfigValues, programConfigReadOnlyIds, programConfigApplied,
    inspectFirmwareFile, inspectFirmwarePath, applyFirmwareInspection, setFirmwarePackage, removeFirmwareSource,
    swapFirmwareSources, applyProgramConfig, revalidateFirmware, cancelFirmwareValidation,
  }
}
