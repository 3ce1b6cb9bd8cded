import { isDesktopShell, shellWindows } from '@/bridge/shell'

export const HELP_WINDOW_LABEL = 'help-manual'

/**
 * The address of the help window: this page with its hash replaced by the help route in
 * window mode, keeping the chapter the reader is at.
 */
export function standaloneManualAddress(location: string, chapter: string | null): string {
  const base = location.split('#')[0] ?? location
  return `${base}#/help?standalone=1${chapter ? `#${encodeURIComponent(chapter)}` : ''}`
}

/**
 * Opens the manual beside the main window: a new browser tab outside the shell; in the shell
 * the window "help-manual", focused when it exists already. A failure is only logged.
 */
export async function openStandaloneManual(title: string, chapter: string | null): Promise<void> {
  const address = standaloneManualAddress(window.location.href, chapter)
  if (!isDesktopShell) {
    window.open(address, '_blank', 'noopener,noreferrer')
    return
  }
  try {
    if (await shellWindows.focus(HELP_WINDOW_LABEL)) return
    // The shell opens only its own pages, named relative to its origin.
    const url = `index.html${address.slice(address.indexOf('#'))}`
    await shellWindows.create(HELP_WINDOW_LABEL, {
      url, title, width: 1180, height: 850, minWidth: 900, minHeight: 680, center: true, resizable: true,
    })
  } catch (error) {
    console.error('Failed to open manual window', error)
  }
}
