// Test doubles shared by the store and page tests.
import type { BackendInterface } from '@/backend/backendInterface'
import type { AppPlatform } from '@/stores/app/platform'
import type { KeyValueStore } from '@/utils/settingsReaders'

/** A promise with its settle functions, for answers the test releases when it wants. */
export function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

export type BackendScript = Partial<Record<keyof BackendInterface, (...args: never[]) => unknown>>

/**
 * A back end that answers each call from the test's current script, else from `base`; a call
 * that neither answers throws. `record` sees every call except the rolling-code previews, which
 * follow every firmware change on their own (the tests look at device calls).
 */
export function scriptedBackend(base: BackendScript, script: () => BackendScript,
  record: (name: string, args: unknown[]) => void): BackendInterface {
  return new Proxy({}, {
    get: (_target, name: string) => (...args: never[]) => {
      if (name !== 'previewRollingCode') record(name, args)
      const handler = script()[name as keyof BackendInterface] ?? base[name as keyof BackendInterface]
      if (!handler) throw new Error(`unexpected back-end call ${name}`)
      return handler(...args)
    },
  }) as BackendInterface
}

/**
 * The desktop shell's platform for a store test: `backend` answers both the page's and the
 * command gateway's calls, `storage` is the page's storage, and nothing else is listened to.
 */
export function desktopTestPlatform(backend: () => BackendInterface, storage: KeyValueStore): AppPlatform {
  return {
    isDesktopShell: true,
    backend: () => backend(),
    commandBackend: backend(),
    listen: async () => () => undefined,
    listenSimulatorProgrammerGone: () => () => undefined,
    setToolVerbosity: async () => undefined,
    storage: () => storage,
    darkSchemeQuery: () => undefined,
    root: () => undefined,
  }
}
