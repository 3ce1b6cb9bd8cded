import type { VoltageCalibration, VoltageFit, VoltageSample } from '@/backend/records'
import type { ChipView } from '@/utils/chips'

/** The target voltages the page accepts for a chip: the chip's range inside the programmer's 1.8-6 V. */
export function voltageBounds(chip: ChipView): { min: number; max: number } {
  return { min: Math.max(1.8, chip.electrical.vccMin), max: Math.min(6, chip.electrical.vccMax) }
}

/** Whether an entered voltage text is a number inside the bounds. */
export function voltageTextValid(text: string, bounds: { min: number; max: number }): boolean {
  const trimmed = text.trim()
  if (trimmed === '') return false
  const value = Number(trimmed)
  return Number.isFinite(value) && value >= bounds.min && value <= bounds.max
}

/** A 12-bit baseline device: its flash words have 12 implemented bits. */
export function isBaseline(chip: ChipView): boolean {
  return chip.memoryRegions.find((region) => region.id === 'flash')?.implementedBits === 12
}

/** What the calibration panel is showing: the running or last run, else the stored calibration. */
export interface CalibrationState {
  busy: boolean
  samples: readonly VoltageSample[]
  result: VoltageCalibration | null
  stored: VoltageCalibration | null
}

export function shownCalibration(state: CalibrationState): VoltageCalibration | null {
  if (state.busy) return null
  if (state.samples.length > 0) return state.result
  return state.result ?? state.stored
}

export function shownSamples(state: CalibrationState): readonly VoltageSample[] {
  return state.samples.length > 0 ? state.samples : shownCalibration(state)?.samples ?? []
}

/** The shown calibration is the one the programmer stores. */
export function calibrationApplied(shown: VoltageCalibration | null, stored: VoltageCalibration | null): boolean {
  return shown !== null && stored !== null && shown.createdAt === stored.createdAt && shown.serialNumber === stored.serialNumber
}

/**
 * Coefficients are shown to six places: a quadratic coefficient of a few ten-thousandths still
 * bends the curve by millivolts across the range, so fewer places would hide it. A value that
 * rounds to zero is shown as zero without a sign.
 */
const COEFFICIENT_PLACES = 6
const coefficient = (value: number) => (Math.abs(value) < 0.5 * 10 ** -COEFFICIENT_PLACES ? 0 : value).toFixed(COEFFICIENT_PLACES)

/** A coefficient after the first: its sign (U+2212 for negative values), a blank and its size. */
function signedTerm(value: number): string {
  return `${value < 0 && Number(coefficient(value)) !== 0 ? '\u2212' : '+'} ${coefficient(Math.abs(value))}`
}

/** The fit written out, e.g. "Vout = 0.040000 × Vset² + 0.700000 × Vset − 0.100000". */
export function fitFormula(fit: VoltageFit, actualName: string, setName: string): string {
  const leading = fit.degree === 2
    ? `${coefficient(fit.quadratic)} × ${setName}² ${signedTerm(fit.linear)}`
    : coefficient(fit.linear)
  return `${actualName} = ${leading} × ${setName} ${signedTerm(fit.constant)}`
}
