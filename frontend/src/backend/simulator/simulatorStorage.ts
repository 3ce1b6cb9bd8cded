import type { OfflineProject, RollingCodeState, StoredTask, VoltageCalibration } from '@/backend/records'
import { findChip } from '@/utils/chips'
import { normalizeRollingProfile } from '@/utils/rolling'
import { readStored, writeStored, type KeyValueStore } from '@/utils/settingsReaders'

/** Local-storage keys of what the simulator keeps across reloads. */
export const SIMULATOR_KEYS = {
  programTasks: 'corvane-program-tasks',
  offlineProjects: 'corvane-offline-projects',
  rollingCodeState: 'corvane-rolling-code-state',
  voltageCalibrations: 'corvane-voltage-calibrations',
  /** The ids of the programmers taken as unplugged: a list that tests and demonstrations write. */
  unpluggedProgrammers: 'corvane-simulator-unplugged',
} as const

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value)

const catalogId = (reference: string) => findChip(reference)?.id ?? reference

/** Reads and writes the simulator's documents; unreadable values count as absent. */
export class SimulatorStorage {
  constructor(private readonly storage: KeyValueStore | undefined) {}

  private read(key: string): unknown {
    const text = readStored(key, this.storage)
    if (text === null) return undefined
    try {
      return JSON.parse(text) as unknown
    } catch {
      return undefined
    }
  }

  private write(key: string, value: unknown): void {
    writeStored(key, JSON.stringify(value), this.storage)
  }

  /** The stored program tasks, or none when the key holds no task list. */
  programTasks(): StoredTask[] | undefined {
    const stored = this.read(SIMULATOR_KEYS.programTasks)
    if (Array.isArray(stored)) return stored as StoredTask[]
    if (isRecord(stored) && Array.isArray(stored.tasks)) return stored.tasks as StoredTask[]
    return undefined
  }

  saveProgramTasks(tasks: StoredTask[]): void {
    this.write(SIMULATOR_KEYS.programTasks, { schemaVersion: 2, tasks })
  }

  offlineProjects(): OfflineProject[] {
    const stored = this.read(SIMULATOR_KEYS.offlineProjects)
    return Array.isArray(stored) ? (stored as OfflineProject[]) : []
  }

  saveOfflineProjects(projects: OfflineProject[]): void {
    this.write(SIMULATOR_KEYS.offlineProjects, projects)
  }

  /** The rolling-code state with every profile normalised and every chip id a catalog id. */
  rollingCodeState(): RollingCodeState {
    const stored = this.read(SIMULATOR_KEYS.rollingCodeState)
    if (!isRecord(stored) || stored.schemaVersion !== 1 || !isRecord(stored.profiles)) {
      return { schemaVersion: 1, profiles: {} }
    }
    const profiles: RollingCodeState['profiles'] = {}
    for (const [id, profile] of Object.entries(stored.profiles)) {
      if (!isRecord(profile)) continue
      const normalised = normalizeRollingProfile(profile as RollingCodeState['profiles'][string])
      profiles[id] = { ...normalised, chipId: catalogId(String(normalised.chipId)) }
    }
    const state: RollingCodeState = { schemaVersion: 1, profiles }
    if (isRecord(stored.pending)) {
      const pending = stored.pending as unknown as NonNullable<RollingCodeState['pending']>
      state.pending = { ...pending, chipId: catalogId(String(pending.chipId)) }
    }
    return state
  }

  saveRollingCodeState(state: RollingCodeState): void {
    this.write(SIMULATOR_KEYS.rollingCodeState, state)
  }

  voltageCalibrations(): Record<string, VoltageCalibration> {
    const stored = this.read(SIMULATOR_KEYS.voltageCalibrations)
    return isRecord(stored) ? (stored as Record<string, VoltageCalibration>) : {}
  }

  saveVoltageCalibrations(calibrations: Record<string, VoltageCalibration>): void {
    this.write(SIMULATOR_KEYS.voltageCalibrations, calibrations)
  }

  /** Whether the programmer with this id is taken as unplugged: it is neither listed nor reachable. */
  unplugged(deviceId: string): boolean {
    const stored = this.read(SIMULATOR_KEYS.unpluggedProgrammers)
    return Array.isArray(stored) && stored.includes(deviceId)
  }
}
