import { PROGRAMMER_LOST_DURING_READ, PROGRAMMER_LOST_DURING_RUN, PROGRAMMER_NOT_FOUND, type BackendInterface } from '@/backend/backendInterface'
import { errorText } from '@/utils/describeError'

/**
 * Whether a failure says that the programmer went away: during the operation (one that wrote or
 * one that only read), or before it, when the call found no programmer.
 */
export function saysProgrammerLost(error: unknown): boolean {
  const text = errorText(error)
  return [PROGRAMMER_LOST_DURING_RUN, PROGRAMMER_LOST_DURING_READ, PROGRAMMER_NOT_FOUND].some((lost) => text.includes(lost))
}

// The calls that look for programmers themselves: their failures are no news to a scan, and
// following them with one could go round (scan, connect, scan …).
const LOOKING_CALLS = new Set<PropertyKey>(['enumerate', 'connect'])

/**
 * The back ends as the store calls them: each call answers exactly as the back end does,
 * and a call that fails because its programmer went away also tells `onLost`, whichever
 * operation it was. One wrapper per back end, made on first use.
 */
export function programmerLossWatch(onLost: () => void): (backend: BackendInterface) => BackendInterface {
  const wrapped = new WeakMap<BackendInterface, BackendInterface>()
  const watch = (backend: BackendInterface): BackendInterface => new Proxy(backend, {
    get(target, name, receiver) {
      const member: unknown = Reflect.get(target, name, receiver)
      if (typeof member !== 'function') return member
      return (...args: unknown[]) => {
        const answer: unknown = member.apply(target, args)
        if (answer instanceof Promise) {
          answer.catch((error: unknown) => {
            if (saysProgrammerLost(error) && !LOOKING_CALLS.has(name)) onLost()
          })
        }
        return answer
      }
    },
  })
  return (backend) => {
    let found = wrapped.get(backend)
    if (!found) {
      found = watch(backend)
      wrapped.set(backend, found)
    }
    return found
  }
}
