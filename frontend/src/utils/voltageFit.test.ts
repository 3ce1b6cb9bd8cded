import { describe, expect, it } from 'vitest'
import type { VoltageSample } from '@/backend/records'
import { calibrationSetPoints, chooseVoltageFit, evaluateVoltageFit, fitVoltageCurve, voltageSetPoint } from './voltageFit'

const samplesOf = (curve: (v: number) => number): VoltageSample[] =>
  calibrationSetPoints().map((setVoltage) => {
    const actualVoltage = curve(setVoltage)
    return { setVoltage, actualVoltage, readings: [actualVoltage, actualVoltage, actualVoltage] }
  })

describe('voltage fit', () => {
  it('takes the quadratic fit of a quadratic supply, bounded by the fit at 3 V and 6 V', () => {
    const fit = chooseVoltageFit(samplesOf((v) => 0.04 * v * v + 0.7 * v - 0.1))
    expect(fit.degree).toBe(2)
    expect(fit.maxError).toBeLessThan(1e-9)
    expect(fit.quadratic).toBeCloseTo(0.04, 9)
    expect(fit.minActualVoltage).toBeCloseTo(2.36, 9)
    expect(fit.maxActualVoltage).toBeCloseTo(5.54, 9)
  })

  it('takes the linear fit of a linear supply', () => {
    const fit = chooseVoltageFit(samplesOf((v) => 0.9 * v - 0.2))
    expect(fit.degree).toBe(1)
    expect(evaluateVoltageFit(fit, 5)).toBeCloseTo(4.3, 9)
  })

  it.each([
    ['a missing sample', (s: VoltageSample[]) => s.slice(1), '电压采样缺失或反馈不稳定'],
    ['unsteady readings', (s: VoltageSample[]) => s.map((x, i) => (i === 2 ? { ...x, readings: [x.actualVoltage - 0.05, x.actualVoltage, x.actualVoltage + 0.05] } : x)), '电压采样缺失或反馈不稳定'],
    ['a flat supply', (s: VoltageSample[]) => s.map((x) => ({ ...x, actualVoltage: 3, readings: [3, 3, 3] })), '电压反馈未随设定值正常变化'],
  ])('refuses %s', (_name, change, message) => {
    expect(() => chooseVoltageFit(change(samplesOf((v) => 0.9 * v - 0.2)))).toThrow(message)
  })

  it('refuses a fit whose error is too large', () => {
    const jagged = samplesOf((v) => 0.9 * v + (v === 4.5 ? 0.3 : 0))
    expect(() => chooseVoltageFit(jagged)).toThrow('拟合最大误差超过 0.10 V')
  })

  it('fails on singular normal equations', () => {
    const same = Array.from({ length: 3 }, () => ({ setVoltage: 5, actualVoltage: 4, readings: [4, 4, 4] }))
    expect(() => fitVoltageCurve(same, 1)).toThrow('采样点不足以拟合电压')
  })

  it('finds the set value of a wanted voltage', () => {
    expect(voltageSetPoint(5, null)).toBeCloseTo(5.7, 12)
    expect(() => voltageSetPoint(6.01, null)).toThrow('目标电压必须在 1.8-6.0 V 范围内')
    const fit = chooseVoltageFit(samplesOf((v) => 0.04 * v * v + 0.7 * v - 0.1))
    expect(evaluateVoltageFit(fit, voltageSetPoint(5, fit))).toBeCloseTo(5, 9)
    expect(() => voltageSetPoint(6.01, fit)).toThrow('目标电压必须在 1.8-6.0 V 范围内')
    expect(() => voltageSetPoint(6, fit)).toThrow('目标电压超出拟合实测范围 2.36-5.54 V')
  })
})
