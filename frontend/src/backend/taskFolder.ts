import { readStored, STORAGE_KEYS, writeStored, type KeyValueStore } from '@/utils/settingsReaders'

/**
 * The folder the task file dialogs start in: the one the user last opened or saved a task file
 * in, else the user's documents folder (the shell's fallback, also when the folder is gone).
 * Paths are the shell's absolute paths with "/" between names; a backslash is an ordinary
 * character of a name there.
 */
export interface TaskDialogStart {
  defaultPath?: string
  startIn: 'documents'
}

/** The folder of an absolute path; none for a bare file name. */
export function folderOf(path: string): string | undefined {
  if (!path.startsWith('/')) return undefined
  const slash = path.lastIndexOf('/')
  return slash === 0 ? '/' : path.slice(0, slash)
}

/** Remembers the folder of a task file the user chose in a dialog. */
export function rememberTaskFolder(path: string, storage?: KeyValueStore): void {
  const folder = folderOf(path)
  if (folder !== undefined) writeStored(STORAGE_KEYS.taskFolder, folder, storage)
}

/** Where a task file dialog starts; a save dialog also gets the offered file name there. */
export function taskDialogStart(fileName?: string, storage?: KeyValueStore): TaskDialogStart {
  const stored = readStored(STORAGE_KEYS.taskFolder, storage)
  const folder = stored !== null && stored.startsWith('/') ? stored : undefined
  if (fileName === undefined) return folder === undefined ? { startIn: 'documents' } : { defaultPath: folder, startIn: 'documents' }
  const defaultPath = folder === undefined ? fileName : `${folder === '/' ? '' : folder}/${fileName}`
  return { defaultPath, startIn: 'documents' }
}
