import { invokeCommand, isDesktopShell } from '@/bridge/shell'

/**
 * Inside the desktop shell, the back end's device catalog, asked for as soon as this module is
 * evaluated: the main script imports it first, so the back end reads and sends the catalog
 * while the rest of the script is still being evaluated, and the boot only waits for what is
 * left. Outside the shell, or when the call fails, undefined.
 */
export const shellCatalog: Promise<unknown> = isDesktopShell
  ? invokeCommand('get_device_catalog').catch(() => undefined)
  : Promise.resolve(undefined)
