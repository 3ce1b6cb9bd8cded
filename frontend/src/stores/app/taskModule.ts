import { computed, ref } from 'vue'
import type { RollingCodeProfile, RollingCodeState, StoredTask } from '@/backend/records'
import { translateLiteral } from '@/i18n'
import { findChip } from '@/utils/chips'
import { describeError, errorText } from '@/utils/describeError'
import { jsonCopy } from '@/utils/jsonCopy'
import { normalizeRollingProfile } from '@/utils/rolling'
import { normalizeTask } from '@/utils/taskModel'
import type { ProgramTask } from '@/utils/taskTypes'
import type { AppContext, TaskMembers } from './context'

const READ_ONLY_TEXT = 'TASK_READ_ONLY: 当前任务被其他烧录器实例占用，处于只读状态。'
const REFRESH_TEXT = 'TASK_REFRESH_REQUIRED: 任务或滚码配置已被修改，请刷新后重试。'

const catalogId = (reference: string) => findChip(reference)?.id ?? reference

/** The state with every profile's and the pending value's chip id replaced by the catalog id. */
export function withCatalogChipIds(state: RollingCodeState): RollingCodeState {
  const profiles: RollingCodeState['profiles'] = {}
  for (const [id, profile] of Object.entries(state.profiles ?? {})) profiles[id] = { ...profile, chipId: catalogId(profile.chipId) }
  const result: RollingCodeState = { ...state, profiles }
  if (state.pending) result.pending = { ...state.pending, chipId: catalogId(state.pending.chipId) }
  return result
}

/** Whether the state's copy of a profile is newer than the task's. */
function stateProfileIsNewer(state: RollingCodeProfile, own: RollingCodeProfile): boolean {
  if (state.revision !== own.revision) return state.revision > own.revision
  return state.usedCount !== own.usedCount || state.updatedAt !== own.updatedAt
}

/**
 * Program tasks, the task workspace lock shared with other running instances, and the
 * rolling-code state. Task selection, task files, refresh and the rolling-code actions are
 * added to this module with the task and rolling-code pages.
 */
export function createTaskModule(ctx: AppContext): TaskMembers {
  const taskReadOnly = ref(false)
  const taskNeedsRefresh = ref(false)
  const taskRefreshBusy = ref(false)
  const taskAccessPrompt = ref<'read-only' | 'refresh-required' | null>(null)
  const taskRefreshError = ref('')
  const taskWorkspaceGeneration = ref(0)
  const tasks = ref<ProgramTask[]>([])
  const selectedTaskId = ref<string | null>(null)
  const taskSaveState = ref<'saved' | 'saving' | 'error' | 'dirty'>('saved')
  const rollingCodeState = ref<RollingCodeState>({ schemaVersion: 1, profiles: {} })
  const rollingCodeBusy = ref(false)
  const rollingCodeError = ref('')
  let editStatus: Promise<boolean> | undefined

  const taskEditingBlocked = computed(() => taskReadOnly.value || taskNeedsRefresh.value || taskRefreshBusy.value)
  const selectedTask = computed(() => tasks.value.find((task) => task.id === selectedTaskId.value))

  function handleTaskAccessError(error: unknown): boolean {
    const text = errorText(error)
    if (text.includes('TASK_READ_ONLY')) {
      taskReadOnly.value = true
      taskAccessPrompt.value = 'read-only'
      return true
    }
    if (text.includes('TASK_REFRESH_REQUIRED') || text.includes('滚码配置已被更新') || text.includes('滚码配置已变化')) {
      taskNeedsRefresh.value = true
      taskAccessPrompt.value = 'refresh-required'
      return true
    }
    return false
  }

  async function askEditStatus(): Promise<boolean> {
    try {
      const readOnly = await ctx.backend().taskEditStatus()
      taskReadOnly.value = readOnly
      return readOnly
    } catch (error) {
      editStatus = undefined
      if (!handleTaskAccessError(error)) taskReadOnly.value = true
      taskRefreshError.value = describeError(error)
      throw error
    }
  }

  /** Asks the back end once whether this instance may edit; every caller shares the answer. */
  function ensureTaskEditStatus(): Promise<boolean> {
    editStatus ??= askEditStatus()
    return editStatus
  }

  function requestTaskEdit(): boolean {
    if (!taskEditingBlocked.value) return true
    taskAccessPrompt.value = taskNeedsRefresh.value ? 'refresh-required' : 'read-only'
    return false
  }

  async function assertTaskEditable(): Promise<void> {
    await ensureTaskEditStatus()
    if (!requestTaskEdit()) throw new Error(taskNeedsRefresh.value ? REFRESH_TEXT : READ_ONLY_TEXT)
  }

  async function saveTasks(list: ProgramTask[]): Promise<ProgramTask[]> {
    await assertTaskEditable()
    taskSaveState.value = 'saving'
    try {
      const normalised = list.map((task) => normalizeTask(task))
      await ctx.backend().saveTasks(jsonCopy(normalised) as StoredTask[])
      tasks.value = normalised
      taskSaveState.value = 'saved'
      return normalised
    } catch (error) {
      handleTaskAccessError(error)
      taskSaveState.value = 'error'
      throw error
    }
  }

  /** Takes newer copies of the tasks' profiles from the rolling-code state and stores them. */
  async function syncTaskRollingProfiles(): Promise<void> {
    if (tasks.value.length === 0) return
    let changed = false
    const next = tasks.value.map((task) => {
      const stateProfile = rollingCodeState.value.profiles[task.id]
      if (!stateProfile || stateProfile.chipId !== task.chipId || !stateProfileIsNewer(stateProfile, task.rollingCodeProfile)) {
        return task
      }
      changed = true
      return { ...task, rollingCodeProfile: normalizeRollingProfile(jsonCopy(stateProfile)) }
    })
    if (!changed) return
    if (taskEditingBlocked.value) {
      tasks.value = next
      return
    }
    // A refused save has already set the lock flags; the newer profiles stay in memory.
    await saveTasks(next).catch(() => {
      tasks.value = next
    })
  }

  function stateProfileFor(task: StoredTask): RollingCodeProfile | undefined {
    const profiles = rollingCodeState.value.profiles
    if (typeof task.rollingCodeProfileId !== 'string') return undefined
    return profiles[task.rollingCodeProfileId] ?? (typeof task.chipId === 'string' ? profiles[task.chipId] : undefined)
  }

  async function loadTasks(): Promise<ProgramTask[]> {
    try {
      await ensureTaskEditStatus()
      const stored = await ctx.backend().loadTasks()
      const list = stored.map((task) => normalizeTask(task, stateProfileFor(task)))
      tasks.value = list
      await syncTaskRollingProfiles()
      return list
    } catch (error) {
      handleTaskAccessError(error)
      throw error
    }
  }

  async function loadRollingCodeState(): Promise<RollingCodeState | null> {
    rollingCodeBusy.value = true
    rollingCodeError.value = ''
    try {
      await ensureTaskEditStatus()
      const state = withCatalogChipIds(await ctx.backend().loadRollingCodeState())
      rollingCodeState.value = state
      await syncTaskRollingProfiles()
      if (state.pending) {
        ctx.addLog(translateLiteral('发现未决滚码 {0}，请确认上次烧录结果', state.pending.displayValue), 'warning')
      }
      return state
    } catch (error) {
      handleTaskAccessError(error)
      rollingCodeError.value = describeError(error)
      ctx.addLog(translateLiteral('读取滚码配置失败：{0}', rollingCodeError.value), 'error')
      return null
    } finally {
      rollingCodeBusy.value = false
    }
  }

  return {
    taskReadOnly, taskNeedsRefresh, taskRefreshBusy, taskAccessPrompt, taskRefreshError, taskWorkspaceGeneration,
    taskEditingBlocked, tasks, selectedTaskId, selectedTask, taskSaveState, rollingCodeState, rollingCodeBusy,
    rollingCodeError, handleTaskAccessError, ensureTaskEditStatus, requestTaskEdit, assertTaskEditable, loadTasks,
    saveTasks, loadRollingCodeState,
  }
}
