import { fillPlaceholders } from '@/i18n/translator'

/**
 * The simulator answers as the back end does: its own messages are the Chinese texts with
 * their values filled in, translated where they are displayed.
 */
export function simulatorText(literal: string, ...values: unknown[]): string {
  return fillPlaceholders(literal, values)
}

export function simulatorError(literal: string, ...values: unknown[]): Error {
  return new Error(simulatorText(literal, ...values))
}

/** Upper-case hexadecimal without leading zeros, as addresses appear in messages. */
export const addressText = (address: number) => address.toString(16).toUpperCase()

export const CANCELLED = 'CANCELLED'
export const DEVICE_NOT_FOUND = 'Device not found'
export const TASK_READ_ONLY = 'TASK_READ_ONLY: 当前任务被其他烧录器实例占用，处于只读状态。'
export const ROLLING_REFRESH_REQUIRED = 'TASK_REFRESH_REQUIRED: 滚码配置已被更新，请刷新后重试'
