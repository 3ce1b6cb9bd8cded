import { isDesktopShell, shellDialog, type DialogFilter } from '@/bridge/shell'
import { translateBackendMessage } from '@/i18n'

/** The file buttons of the debug page exist only where the shell offers native dialogs. */
export const nativeFileDialogs = isDesktopShell

/** One file chosen in the native open dialog, or null when the dialog was dismissed. */
export async function chooseFileToOpen(filters?: DialogFilter[]): Promise<string | null> {
  const chosen = await shellDialog.open({ multiple: false, directory: false, filters })
  if (Array.isArray(chosen)) return chosen[0] ?? null
  return chosen
}

/** A path chosen in the native save dialog with a suggested name, or null when dismissed. */
export function chooseFileToSave(defaultPath: string): Promise<string | null> {
  return shellDialog.save({ defaultPath })
}

/** A failure of a preset or file action, in a native alert box (translated). */
export function alertFailure(error: unknown): void {
  const text = translateBackendMessage(error instanceof Error ? error.message : String(error))
  window.alert(text)
}
