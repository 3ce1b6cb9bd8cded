import type { VoltageFit, VoltageSample } from '@/backend/records'
import { translateLiteral } from '@/i18n'

/**
 * The programmer's adjustable supply: a fit maps a set value v to the actual output
 * quadratic × v² + linear × v + constant. The back end owns the calibration; the front end
 * evaluates fits for its displays, and the simulator runs the whole fit.
 */

const SET_POINTS = [6, 5.5, 5, 4.5, 4, 3.5, 3] as const
const CENTRE = 4.5

/** The set points of a calibration run, falling. */
export function calibrationSetPoints(): number[] {
  return [...SET_POINTS]
}

export function evaluateVoltageFit(fit: Pick<VoltageFit, 'quadratic' | 'linear' | 'constant'>, v: number): number {
  return fit.quadratic * v * v + fit.linear * v + fit.constant
}

/** Gauss–Jordan elimination with partial pivoting of an augmented matrix; the solution. */
function solve(matrix: number[][]): number[] {
  const size = matrix.length
  for (let column = 0; column < size; column += 1) {
    let pivotRow = column
    for (let row = column + 1; row < size; row += 1) {
      if (Math.abs(matrix[row]![column]!) > Math.abs(matrix[pivotRow]![column]!)) pivotRow = row
    }
    const pivotValue = matrix[pivotRow]![column]!
    if (Math.abs(pivotValue) < 1e-9) throw new Error(translateLiteral('采样点不足以拟合电压'))
    ;[matrix[column], matrix[pivotRow]] = [matrix[pivotRow]!, matrix[column]!]
    const pivot = matrix[column]!.map((value) => value / pivotValue)
    matrix[column] = pivot
    for (let row = 0; row < size; row += 1) {
      if (row === column) continue
      const factor = matrix[row]![column]!
      matrix[row] = matrix[row]!.map((value, index) => value - factor * pivot[index]!)
    }
  }
  return matrix.map((row) => row[size]!)
}

/** Least squares of the actual voltages over the set voltages, centred at 4.5 V. */
export function fitVoltageCurve(samples: readonly VoltageSample[], degree: 1 | 2): VoltageFit {
  const xs = samples.map((sample) => sample.setVoltage - CENTRE)
  const matrix: number[][] = []
  for (let u = 0; u <= degree; u += 1) {
    const row: number[] = []
    for (let m = 0; m <= degree; m += 1) row.push(xs.reduce((sum, x) => sum + x ** (u + m), 0))
    row.push(samples.reduce((sum, sample, index) => sum + sample.actualVoltage * xs[index]! ** u, 0))
    matrix.push(row)
  }
  const [c0 = 0, c1 = 0, c2 = 0] = solve(matrix)
  const coefficients = {
    quadratic: c2,
    linear: c1 - 2 * CENTRE * c2,
    constant: c0 - CENTRE * c1 + CENTRE * CENTRE * c2,
  }
  const residuals = samples.map((sample) => evaluateVoltageFit(coefficients, sample.setVoltage) - sample.actualVoltage)
  const actuals = samples.map((sample) => sample.actualVoltage)
  return {
    degree,
    ...coefficients,
    rmse: Math.sqrt(residuals.reduce((sum, r) => sum + r * r, 0) / residuals.length),
    maxError: Math.max(...residuals.map(Math.abs)),
    minActualVoltage: Math.min(...actuals),
    maxActualVoltage: Math.max(...actuals),
  }
}

/** Leave-one-out error of a fit degree: the root of the mean square of the left-out errors. */
export function crossValidatedRmse(samples: readonly VoltageSample[], degree: 1 | 2): number {
  const errors = samples.map((left, index) => {
    const fit = fitVoltageCurve(samples.filter((_, other) => other !== index), degree)
    return evaluateVoltageFit(fit, left.setVoltage) - left.actualVoltage
  })
  return Math.sqrt(errors.reduce((sum, e) => sum + e * e, 0) / errors.length)
}

function steadySample(sample: VoltageSample, index: number): boolean {
  const readings = sample.readings
  if (sample.setVoltage !== SET_POINTS[index]) return false
  if (!Number.isFinite(sample.actualVoltage) || sample.actualVoltage < 0.2 || sample.actualVoltage > 7) return false
  if (!Array.isArray(readings) || readings.length !== 3 || !readings.every(Number.isFinite)) return false
  if (Math.max(...readings) - Math.min(...readings) > 0.08) return false
  const mean = readings.reduce((sum, r) => sum + r, 0) / 3
  return Math.abs(sample.actualVoltage - mean) <= 0.001
}

/** The calibration fit of seven samples: quadratic when it clearly helps, else linear. */
export function chooseVoltageFit(samples: readonly VoltageSample[]): VoltageFit {
  if (samples.length !== SET_POINTS.length || !samples.every(steadySample)) {
    throw new Error(translateLiteral('电压采样缺失或反馈不稳定，请检查连接和负载'))
  }
  for (let index = 1; index < samples.length; index += 1) {
    if (samples[index]!.actualVoltage > samples[index - 1]!.actualVoltage - 0.1) {
      throw new Error(translateLiteral('电压反馈未随设定值正常变化，不能应用拟合'))
    }
  }
  const linear = fitVoltageCurve(samples, 1)
  const quadratic = fitVoltageCurve(samples, 2)
  const slope = (v: number) => 2 * quadratic.quadratic * v + quadratic.linear
  const takeQuadratic = slope(3) > 0.1 && slope(6) > 0.1 && linear.maxError > 0.02
    && crossValidatedRmse(samples, 2) < 0.8 * crossValidatedRmse(samples, 1)
  const chosen = takeQuadratic ? quadratic : linear
  if (chosen.maxError > 0.1) throw new Error(translateLiteral('拟合最大误差超过 0.10 V，请检查供电后重新采样'))
  return {
    ...chosen,
    minActualVoltage: Math.max(chosen.minActualVoltage, evaluateVoltageFit(chosen, 3)),
    maxActualVoltage: Math.min(chosen.maxActualVoltage, evaluateVoltageFit(chosen, 6)),
  }
}

/** The programmer set value that gives a wanted target voltage (default compensation +0.7 V). */
export function voltageSetPoint(target: number, fit: VoltageFit | null | undefined): number {
  if (!Number.isFinite(target) || target < 1.8 || target > 6.0) {
    throw new Error(translateLiteral('目标电压必须在 1.8-6.0 V 范围内'))
  }
  if (!fit) return target + 0.7
  if (target < fit.minActualVoltage - 0.000001 || target > fit.maxActualVoltage + 0.000001) {
    throw new Error(translateLiteral('目标电压超出拟合实测范围 {0}-{1} V，请恢复默认补偿或重新采样',
      fit.minActualVoltage.toFixed(2), fit.maxActualVoltage.toFixed(2)))
  }
  let low = 3
  let high = 6
  for (let step = 0; step < 48; step += 1) {
    const middle = (low + high) / 2
    if (evaluateVoltageFit(fit, middle) < target) low = middle
    else high = middle
  }
  return (low + high) / 2
}
