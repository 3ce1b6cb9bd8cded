/**
 * The one module that touches the desktop shell's page interface, window.__PELK_SHELL__,
 * which the shell injects before the page's scripts run. Everything else reaches the shell
 * through the typed functions here.
 */
import type { ShellChannel } from './channel'
import type { CommandArgs, CommandName, CommandResult } from './commands'

export type { ShellChannel } from './channel'


export interface DialogFilter {
  name: string
  extensions: string[]
}

export interface OpenDialogOptions {
  filters?: DialogFilter[]
  defaultPath?: string
  /** Where to start when defaultPath names no existing folder: the user's documents folder. */
  startIn?: 'documents'
  multiple?: boolean
  directory?: boolean
  title?: string
}

export interface SaveDialogOptions {
  filters?: DialogFilter[]
  defaultPath?: string
  /** Where to start when defaultPath names no existing folder: the user's documents folder. */
  startIn?: 'documents'
  title?: string
}

export interface CreateWindowOptions {
  url: string
  title?: string
  width?: number
  height?: number
  minWidth?: number
  minHeight?: number
  center?: boolean
  resizable?: boolean
}

/** The page interface as the shell's script defines it. */
interface PelkShell {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
  channel(onMessage: (message: unknown) => void): ShellChannel
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>
  window: {
    label: string
    minimize(): Promise<unknown>
    toggleMaximize(): Promise<unknown>
    close(): Promise<unknown>
    closeWhenIdle(options: { cancel: boolean }): Promise<unknown>
    closeSettled(): Promise<unknown>
    startDragging(): Promise<unknown>
    isMaximized(): Promise<unknown>
  }
  windows: {
    focus(label: string): Promise<unknown>
    create(label: string, options: CreateWindowOptions): Promise<unknown>
  }
  dialog: {
    open(options: OpenDialogOptions): Promise<unknown>
    save(options: SaveDialogOptions): Promise<unknown>
    message(text: string, options?: { title?: string; kind?: string }): Promise<unknown>
  }
}

declare global {
  interface Window {
    __PELK_SHELL__?: PelkShell
  }
}

function currentShell(): PelkShell | undefined {
  return typeof window === 'undefined' ? undefined : window.__PELK_SHELL__
}

/** True when the page runs inside the desktop shell; fixed when the main script loads. */
export const isDesktopShell: boolean = currentShell() !== undefined

function shell(): PelkShell {
  const found = currentShell()
  if (!found) throw new Error('The desktop shell is not available')
  return found
}

/** Invokes a back-end command; rejects with the bare error text the back end answered. */
export async function invokeCommand<C extends CommandName>(cmd: C, ...args: CommandArgs<C> extends undefined ? [] : [CommandArgs<C>]): Promise<CommandResult<C>> {
  const [commandArgs] = args
  return (await shell().invoke(cmd, commandArgs as Record<string, unknown> | undefined)) as CommandResult<C>
}

/** A new progress channel whose messages reach the handler in the order the back end sent them. */
export function createChannel<T>(onMessage: (message: T) => void): ShellChannel {
  return shell().channel((message) => onMessage(message as T))
}

/** Subscribes to a broadcast or window event; answers the function that ends the subscription. */
export async function listenShellEvent<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  return shell().listen(event, (payload) => handler(payload as T))
}

/** One step of a drag of files onto the window; positions are physical pixels of its content. */
export interface WindowFileDrag {
  type: 'enter' | 'over' | 'drop' | 'leave'
  paths?: string[]
  position?: { x: number; y: number }
}

/**
 * Subscribes to the window's file drag-and-drop steps, which the shell delivers as the events
 * "drag-enter", "drag-over", "drag-drop" and "drag-leave"; answers the function that ends the
 * subscription.
 */
export async function listenWindowFileDrag(handler: (drag: WindowFileDrag) => void): Promise<() => void> {
  const types = ['enter', 'over', 'drop', 'leave'] as const
  const stops = await Promise.all(
    types.map((type) =>
      listenShellEvent<Omit<WindowFileDrag, 'type'>>(`drag-${type}`, (payload) => handler({ ...payload, type })),
    ),
  )
  return () => stops.forEach((stop) => stop())
}

/** The current window of the shell: the frame's window buttons act on it. */
export const shellWindow = {
  label: (): string => shell().window.label,
  minimize: () => shell().window.minimize(),
  toggleMaximize: () => shell().window.toggleMaximize(),
  close: () => shell().window.close(),
  /**
   * Closes every window and ends the application as soon as no device operation runs,
   * cancelling the running one first when `cancel` is set (the page's answer to the event
   * "close-requested" {cancellable}, which the shell sends instead of closing the main window
   * while an operation runs).
   */
  closeWhenIdle: async (cancel: boolean): Promise<void> => {
    await shell().window.closeWhenIdle({ cancel })
  },
  /**
   * The page's answer to the event "close-settle-requested": what its finished runs write at
   * their end (counter, task, history) is written, so the window may close now.
   */
  closeSettled: async (): Promise<void> => {
    await shell().window.closeSettled()
  },
  startDragging: () => shell().window.startDragging(),
  isMaximized: async (): Promise<boolean> => (await shell().window.isMaximized()) === true,
}

/** Further web-view windows (the help window). */
export const shellWindows = {
  focus: async (label: string): Promise<boolean> => (await shell().windows.focus(label)) === true,
  create: (label: string, options: CreateWindowOptions) => shell().windows.create(label, options),
}

/** Native dialogs: open answers a path, a list of paths or null; save a path or null. */
export const shellDialog = {
  open: (options: OpenDialogOptions): Promise<string | string[] | null> =>
    shell().dialog.open(options) as Promise<string | string[] | null>,
  save: (options: SaveDialogOptions): Promise<string | null> => shell().dialog.save(options) as Promise<string | null>,
  message: (text: string, options?: { title?: string; kind?: string }) => shell().dialog.message(text, options),
}
