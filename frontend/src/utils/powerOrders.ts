import type { PowerSettings } from '@/backend/records'
import type { ChipView } from './chips'

/** The ICSP power orders a chip allows with a power source; the first is the default. */
export function icspPowerOrders(chip: ChipView, source: string): string[] {
  if (chip.platform !== 'pic') return ['device-default']
  const flash = chip.memoryRegions.find((region) => region.kind === 'flash')
  if (flash?.implementedBits === 12) return ['vdd-first']
  if (source !== 'programmer') return ['vdd-first']
  return chip.programming.hasVppFirst === true
    ? ['device-default', 'vdd-first', 'vpp-first']
    : ['device-default', 'vdd-first']
}

/** The power settings with an order the chip allows (kept when allowed, else the default). */
export function normalizePowerOrder(chip: ChipView, power: PowerSettings): PowerSettings {
  const allowed = icspPowerOrders(chip, power.source)
  return allowed.includes(power.icspPowerOrder) ? { ...power } : { ...power, icspPowerOrder: allowed[0] ?? 'device-default' }
}
