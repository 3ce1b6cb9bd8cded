import type { FirmwareInspection } from '@/backend/records'

/**
 * Which slot assignment a dropped or chosen firmware file is inspected with. A file may be
 * inspected twice: first as "auto" (HEX and EEP files place themselves by address), then,
 * when the back end asks for an assignment, with the one these rules give.
 */

export type SlotAssignment = 'auto' | 'flash' | 'eeprom'

const CONFIG_WORD = /(?:^|[._-])(?:lfuse|hfuse|efuse|fuse|lock|config)(?=$|[._-])/i

/** Whether a file name names a configuration file (board_hfuse.hex, lock.bin; not clockwork.hex). */
export function looksLikeConfigFile(name: string): boolean {
  return CONFIG_WORD.test(name)
}

/** The extension after the last ".", lower case ("" without one). */
export function fileExtension(name: string): string {
  const dot = name.lastIndexOf('.')
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase()
}

/** The file name of a path: the part after the last "/" or "\". */
export function pathFileName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1)
}

/** The assignment of the first inspection. */
export function firstAssignment(name: string, slot: SlotAssignment): string {
  const extension = fileExtension(name)
  if (extension === 'elf' || extension === 'hex' || extension === 'eep') return 'auto'
  return fallbackAssignment(name, slot)
}

/** The assignment of the second inspection of a HEX or EEP file, or of a BIN file's only one. */
export function fallbackAssignment(name: string, slot: SlotAssignment): string {
  if (looksLikeConfigFile(name)) return 'config'
  if (fileExtension(name) === 'eep') return 'eeprom'
  return slot === 'auto' ? 'flash' : slot
}

/** Whether a HEX or EEP answer needs the second inspection. */
export function needsSecondInspection(name: string, answer: FirmwareInspection): boolean {
  const extension = fileExtension(name)
  return (extension === 'hex' || extension === 'eep') && answer.assignmentRequired === true
}

const MEMORY_IDS = new Set(['flash', 'eeprom', 'userid'])

/**
 * A HEX answer placed by address that holds nothing but EEPROM data becomes an EEPROM
 * source, so that it lands in the EEPROM slot beside a flash file.
 */
export function settleAutoAnswer(answer: FirmwareInspection): FirmwareInspection {
  const memory = answer.regions.filter((region) => MEMORY_IDS.has(region.id))
  const onlyEeprom = memory.length === 1 && memory[0]?.id === 'eeprom' && answer.regions.length === 1
  return onlyEeprom ? { ...answer, source: { ...answer.source, assignment: 'eeprom' } } : answer
}

const CONFIG_IDS = ['lfuse', 'hfuse', 'efuse', 'lock'] as const

/** The configuration bytes a "config" answer gives: the first data byte of each fuse and lock region. */
export function configBytesOf(answer: FirmwareInspection, decode: (data: string) => Uint8Array): Record<string, number> {
  const values: Record<string, number> = {}
  for (const id of CONFIG_IDS) {
    const region = answer.regions.find((candidate) => candidate.id === id)
    if (!region) continue
    const first = decode(region.data)[0]
    if (first !== undefined) values[id] = first
  }
  return values
}

/** The element position of a drop given in physical pixels. */
export function cssPoint(x: number, y: number, ratio: number | undefined): { x: number; y: number } {
  const scale = typeof ratio === 'number' && Number.isFinite(ratio) && ratio > 0 ? ratio : 1
  return { x: x / scale, y: y / scale }
}

/**
 * The file types the firmware dialog offers: every firmware format together first, then each
 * format alone and all files ("*" stands for any name).
 */
export function firmwareFileFilters(translate: (literal: string) => string): Array<{ name: string; extensions: string[] }> {
  return [
    { name: translate('固件文件'), extensions: ['hex', 'eep', 'bin', 'elf'] },
    { name: 'Intel HEX', extensions: ['hex'] },
    { name: 'EEPROM HEX', extensions: ['eep'] },
    { name: 'BIN', extensions: ['bin'] },
    { name: 'ELF', extensions: ['elf'] },
    { name: translate('所有文件'), extensions: ['*'] },
  ]
}
