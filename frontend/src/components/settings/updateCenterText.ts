import type { ProgrammerFirmwarePackage } from '@/backend/records'
import { i18n, translateLiteral } from '@/i18n'

/** A file size: below 1024 bytes in bytes, else in kibibytes with one decimal. */
export function sizeText(bytes: number): string {
  return bytes < 1024 ? `${bytes} B` : `${(bytes / 1024).toFixed(1)} KB`
}

/** An address as "0x" and eight upper-case hexadecimal digits. */
export function addressText(address: number): string {
  return `0x${address.toString(16).toUpperCase().padStart(8, '0')}`
}

/** The first line of an imported firmware: name, size, format and SHA-256. */
export function firmwareFileLine(file: ProgrammerFirmwarePackage): string {
  return [file.name, sizeText(file.size), file.format, file.sha256].join(' · ')
}

/** The second line: the address window, the block count and the target. */
export function firmwareWindowLine(file: ProgrammerFirmwarePackage): string {
  const window = `${addressText(file.startAddress)}–${addressText(file.endAddress)}`
  const blocks = file.blockCount === 1 ? translateLiteral('1 块') : translateLiteral('{0} 块', file.blockCount)
  return [window, blocks, file.target].join(' · ')
}

/** The label of a tool verbosity level: 0 is off, n is n times "v". */
export function verbosityLabel(level: number, offLabel: string): string {
  return level === 0 ? `0 · ${offLabel}` : `${level} · -${'v'.repeat(level)}`
}

/** The update centre's subtitle: it promises a check only when the build has an update service. */
export function updateCenterSubtitle(serviceMissing: boolean): string {
  return i18n.global.t(serviceMissing ? 'settings.updateDescriptionNoService' : 'settings.updateDescription')
}
