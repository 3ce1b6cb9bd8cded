/**
 * The progress channel of one call: what the shell creates and a command takes as an
 * argument. Its own module, so that the command map and the shell both use it and neither
 * imports the other for it.
 */

/** A per-call progress channel; passed as a command argument, it serialises as "__CHANNEL__:<id>". */
export interface ShellChannel {
  readonly id: number
  toJSON(): string
}
