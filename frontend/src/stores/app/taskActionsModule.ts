import { computed, nextTick, ref, watch } from 'vue'
import type { FirmwareRegion, RollingCodePreview, RollingCodeProfile, StoredTask } from '@/backend/records'
import { translateLiteral } from '@/i18n'
import { findChip, requireChip } from '@/utils/chips'
import { describeError } from '@/utils/describeError'
import { jsonCopy } from '@/utils/jsonCopy'
import { randomId } from '@/utils/randomId'
import { defaultRollingProfile, normalizeRollingProfile } from '@/utils/rolling'
import { emptyFirmwarePackage, normalizeTask } from '@/utils/taskModel'
import type { OpenedTaskFile, ProgramTask } from '@/utils/taskTypes'
import { withCatalogChipIds } from './taskModule'
import type { TaskActionMembers, TaskPageContext } from './taskPageContext'

/** Whether a profile has handed out every value (counts that do not parse count as spent). */
export function profileExhausted(profile: RollingCodeProfile | undefined): boolean {
  if (!profile?.enabled) return false
  try {
    return BigInt(profile.usedCount) >= BigInt(profile.totalCount)
  } catch {
    return true
  }
}

function stateProfileIsNewer(state: RollingCodeProfile, own: RollingCodeProfile): boolean {
  if (state.revision !== own.revision) return state.revision > own.revision
  return state.usedCount !== own.usedCount || state.updatedAt !== own.updatedAt
}

const sameChip = (a: string | undefined, b: string | undefined) => {
  const first = findChip(a)
  return first !== undefined && first.id === findChip(b)?.id
}

/** The task's file name without extension: its name, else its item id, else "corvane-task". */
export function taskFileStem(task: Pick<ProgramTask, 'name' | 'itemId'>): string {
  return task.name?.trim() || task.itemId?.trim() || 'corvane-task'
}

/**
 * Task selection, the task workspace refresh and status checks, task files, and the
 * rolling-code actions of the task being edited. Loading and saving the task list and the
 * edit lock itself are the task module's; every failure goes through its lock-error test.
 */
export function createTaskActionsModule(ctx: TaskPageContext): TaskActionMembers & { loadRollingCodeState: TaskPageContext['loadRollingCodeState'] } {
  const rollingCodePreview = ref<RollingCodePreview | null>(null)
  const rollingCodeConflict = ref<RollingCodePreview | null>(null)
  const baseLoadRollingCodeState = ctx.loadRollingCodeState
  let statusCheckRunning = false

  const rollingCodeProfile = computed(() => {
    const profile = ctx.selectedTask.value?.rollingCodeProfile
    return profile && profile.chipId === ctx.selectedChipId.value ? profile : undefined
  })
  const rollingCodeExhausted = computed(() => profileExhausted(rollingCodeProfile.value))

  // The workspace lock.

  async function checkTaskWorkspace(): Promise<void> {
    if (statusCheckRunning || ctx.taskEditingBlocked.value || ctx.operationRunning.value || ctx.rollingCodeBusy.value) return
    statusCheckRunning = true
    try {
      if (await ctx.backend().taskEditStatus()) ctx.taskReadOnly.value = true
    } catch (error) {
      if (!ctx.handleTaskAccessError(error)) ctx.addLog(translateLiteral('检查任务状态失败：{0}', describeError(error)), 'warning')
    } finally {
      statusCheckRunning = false
    }
  }

  async function refreshTaskWorkspace(): Promise<boolean> {
    if (ctx.taskRefreshBusy.value || ctx.operationRunning.value) return false
    ctx.taskRefreshBusy.value = true
    ctx.taskRefreshError.value = ''
    try {
      const workspace = await ctx.backend().refreshTaskWorkspace()
      ctx.taskReadOnly.value = workspace.readOnly
      const state = withCatalogChipIds(workspace.rollingCode)
      ctx.rollingCodeState.value = state
      ctx.tasks.value = workspace.tasks.map((stored) => {
        const task = normalizeTask(stored)
        const own = state.profiles[task.id]
        return own && sameChip(own.chipId, task.chipId) ? { ...task, rollingCodeProfile: normalizeRollingProfile(jsonCopy(own)) } : task
      })
      ctx.taskNeedsRefresh.value = false
      ctx.rollingCodeError.value = ''
      ctx.taskSaveState.value = 'saved'
      const previous = ctx.selectedTaskId.value
      const next = ctx.tasks.value.find((task) => task.id === previous) ?? ctx.tasks.value[0]
      if (next) selectTask(next.id)
      else {
        ctx.selectedTaskId.value = null
        ctx.setFirmwarePackage(emptyFirmwarePackage())
      }
      void refreshRollingCodePreview()
      ctx.taskWorkspaceGeneration.value += 1
      await nextTick()
      ctx.taskAccessPrompt.value = workspace.readOnly ? 'read-only' : null
      return true
    } catch (error) {
      ctx.handleTaskAccessError(error)
      ctx.taskRefreshError.value = describeError(error)
      return false
    } finally {
      ctx.taskRefreshBusy.value = false
    }
  }

  // Tasks.

  function persistTask(task: ProgramTask): Promise<ProgramTask[]> {
    const normalized = normalizeTask(task)
    const list = [...ctx.tasks.value]
    const index = list.findIndex((entry) => entry.id === normalized.id)
    if (index >= 0) list[index] = normalized
    else list.push(normalized)
    return ctx.saveTasks(list)
  }

  async function persistCurrentTask(): Promise<ProgramTask[] | null> {
    const task = ctx.selectedTask.value
    if (!task) return null
    const counter = ctx.programCounter.value
    return persistTask({
      ...task,
      protocol: ctx.selectedProtocol.value,
      firmwarePackage: jsonCopy(ctx.firmware.value),
      programOptions: jsonCopy(ctx.options.value),
      configValues: { ...ctx.programConfigValues.value },
      programConfigEnabled: ctx.programConfigEnabled.value,
      programCounter: { enabled: counter.enabled, limit: counter.limit, completed: counter.completed },
      updatedAt: Date.now(),
    })
  }

  function selectTask(taskId: string): ProgramTask | null {
    const task = ctx.tasks.value.find((entry) => entry.id === taskId)
    if (!task) return null
    const poweredByProgrammer = ctx.options.value.power?.source === 'programmer'
    const other = ctx.selectedTaskId.value !== null && ctx.selectedTaskId.value !== taskId
    if (other && ctx.connectedDevice.value && (ctx.targetHeld.value || poweredByProgrammer)) {
      ctx.releaseTarget().catch((error: unknown) => {
        ctx.addLog(translateLiteral('切换任务时释放目标失败：{0}', describeError(error)), 'error')
      })
    }
    const keepPower = !other && ctx.selectedTaskId.value === taskId && task.chipId === ctx.selectedChipId.value && poweredByProgrammer
    ctx.selectedTaskId.value = taskId
    const chip = findChip(task.chipId)
    if (chip) {
      ctx.selectChip(chip.id)
      ctx.selectedProtocol.value = task.protocol
      ctx.setFirmwarePackage(task.firmwarePackage)
      ctx.options.value = jsonCopy(task.programOptions)
      if (keepPower && ctx.options.value.power) ctx.options.value.power.source = 'programmer'
      ctx.applyProgramCounter(task.programCounter)
      ctx.applyProgramConfig({ ...task.configValues }, task.programConfigEnabled)
    }
    return task
  }

  async function openTaskFile(options: { replaceCurrent?: boolean } = {}): Promise<OpenedTaskFile | null> {
    try {
      await ctx.assertTaskEditable()
      const imported = await ctx.backend().selectTaskFile()
      if (imported === null) return null
      return options.replaceCurrent ? await replaceWithImported(imported) : await addImported(imported)
    } catch (error) {
      ctx.handleTaskAccessError(error)
      throw error
    }
  }

  async function addImported(imported: StoredTask[]): Promise<OpenedTaskFile> {
    const list = [...ctx.tasks.value]
    const normalized = imported.map((stored) => normalizeTask(stored))
    for (const task of normalized) {
      const index = list.findIndex((entry) => entry.id === task.id)
      if (index >= 0) list[index] = task
      else list.push(task)
    }
    await ctx.saveTasks(list)
    const shortenedIds = normalized.filter((task, index) => task.name !== imported[index]?.name).map((task) => task.id)
    return { tasks: normalized, shortenedIds }
  }

  async function replaceWithImported(imported: StoredTask[]): Promise<OpenedTaskFile> {
    const targetId = ctx.selectedTaskId.value ?? ctx.tasks.value[0]?.id
    const chosen = imported.find((stored) => stored.id === targetId) ?? imported[0]
    if (!chosen) return { tasks: [], shortenedIds: [] }
    const task = normalizeTask({ ...chosen, id: targetId ?? chosen.id })
    const list = [...ctx.tasks.value]
    const index = list.findIndex((entry) => entry.id === task.id)
    if (index >= 0) list[index] = task
    else list.unshift(task)
    await ctx.saveTasks(list)
    ctx.selectedTaskId.value = task.id
    return { tasks: [task], shortenedIds: task.name === chosen.name ? [] : [task.id] }
  }

  async function saveTaskFile(task: ProgramTask): Promise<string | null> {
    try {
      return await ctx.backend().saveTaskFile(jsonCopy(normalizeTask(task)) as StoredTask)
    } catch (error) {
      ctx.handleTaskAccessError(error)
      throw error
    }
  }

  // Rolling codes.

  async function syncTaskProfiles(): Promise<void> {
    let changed = false
    const next = ctx.tasks.value.map((task) => {
      const own = ctx.rollingCodeState.value.profiles[task.id]
      if (!own || own.chipId !== task.chipId || !stateProfileIsNewer(own, task.rollingCodeProfile)) return task
      changed = true
      return { ...task, rollingCodeProfile: normalizeRollingProfile(jsonCopy(own)) }
    })
    if (!changed) return
    if (ctx.taskEditingBlocked.value) {
      ctx.tasks.value = next
      return
    }
    await ctx.saveTasks(next).catch(() => {
      ctx.tasks.value = next
    })
  }

  async function loadRollingCodeState() {
    const state = await baseLoadRollingCodeState()
    if (state) void refreshRollingCodePreview()
    return state
  }

  function previewRollingCodeProfile(profile: RollingCodeProfile, regions: FirmwareRegion[] = [], count = 5): Promise<RollingCodePreview> {
    return ctx.backend().previewRollingCode({ profile: jsonCopy(profile), regions: jsonCopy(regions), count })
  }

  async function refreshRollingCodePreview(profile: RollingCodeProfile | undefined = rollingCodeProfile.value): Promise<RollingCodePreview | null> {
    if (!profile || profile.chipId !== ctx.selectedChipId.value) {
      rollingCodePreview.value = null
      return null
    }
    const stillSelected = () => {
      const own = ctx.selectedTask.value?.rollingCodeProfile
      return own?.id === profile.id && own.revision === profile.revision
    }
    try {
      const preview = await previewRollingCodeProfile(profile, ctx.actionFirmwareRegions.value, 5)
      if (stillSelected()) rollingCodePreview.value = preview
      return preview
    } catch (error) {
      if (stillSelected()) {
        rollingCodePreview.value = null
        ctx.rollingCodeError.value = describeError(error)
      }
      return null
    }
  }

  async function saveRollingCodeProfile(profile: RollingCodeProfile, resetCounter = false): Promise<RollingCodeProfile> {
    await ctx.assertTaskEditable()
    ctx.rollingCodeBusy.value = true
    ctx.rollingCodeError.value = ''
    try {
      const saved = await ctx.backend().saveRollingCodeProfile(jsonCopy(profile), resetCounter)
      const state = ctx.rollingCodeState.value
      ctx.rollingCodeState.value = { ...state, profiles: { ...state.profiles, [saved.id]: saved } }
      const task = ctx.tasks.value.find((entry) => entry.id === saved.id)
      if (!task) throw new Error(translateLiteral('滚码配置对应的烧录任务不存在'))
      const chip = findChip(saved.chipId)
      await ctx.saveTasks(ctx.tasks.value.map((entry) => (entry.id === saved.id
        ? { ...entry, chipId: saved.chipId, deviceName: chip?.name ?? entry.deviceName, rollingCodeProfile: saved, updatedAt: Date.now() }
        : entry)))
      if (ctx.selectedTaskId.value === saved.id) void refreshRollingCodePreview(saved)
      ctx.addLog(translateLiteral('滚码配置已保存：{0} · 修订 {1}', task.name || chip?.name || saved.chipId, saved.revision), 'success')
      return saved
    } catch (error) {
      ctx.handleTaskAccessError(error)
      ctx.rollingCodeError.value = describeError(error)
      throw error
    } finally {
      ctx.rollingCodeBusy.value = false
    }
  }

  async function resolveRollingCodePending(profileId: string, resolution: 'used' | 'reuse'): Promise<boolean> {
    if (!ctx.requestTaskEdit()) return false
    ctx.rollingCodeBusy.value = true
    ctx.rollingCodeError.value = ''
    try {
      ctx.rollingCodeState.value = withCatalogChipIds(await ctx.backend().resolveRollingCodePending(profileId, resolution))
      await syncTaskProfiles()
      void refreshRollingCodePreview()
      ctx.addLog(translateLiteral(resolution === 'used' ? '未决滚码已计为使用' : '未决滚码将由下一次烧录复用'), 'success')
      return true
    } catch (error) {
      ctx.handleTaskAccessError(error)
      ctx.rollingCodeError.value = describeError(error)
      ctx.addLog(translateLiteral('处理未决滚码失败：{0}', ctx.rollingCodeError.value), 'error')
      return false
    } finally {
      ctx.rollingCodeBusy.value = false
    }
  }

  function rollingCodeDraft(taskId: string | null = ctx.selectedTaskId.value): RollingCodeProfile {
    const task = taskId ? ctx.tasks.value.find((entry) => entry.id === taskId) : undefined
    if (!task) return defaultRollingProfile(ctx.selectedChip.value, taskId || randomId())
    const chip = task.id === ctx.selectedTaskId.value ? ctx.selectedChip.value : findChip(task.chipId) ?? requireChip(task.chipId)
    const own = task.rollingCodeProfile
    return own && own.chipId === chip.id ? normalizeRollingProfile(jsonCopy(own)) : defaultRollingProfile(chip, task.id)
  }

  async function setRollingCodeEnabled(enabled: boolean): Promise<RollingCodeProfile> {
    if (!ctx.selectedTaskId.value) throw new Error(translateLiteral('请先选择烧录任务'))
    return saveRollingCodeProfile({ ...rollingCodeDraft(ctx.selectedTaskId.value), enabled })
  }

  // The preview follows the chip and the active firmware regions.
  watch(() => [
    ctx.selectedChipId.value,
    ...ctx.activeFirmwareRegions.value.map((region) => `${region.id}:${region.crc32}:${region.startAddress}:${region.enabled}`),
  ].join('|'), () => {
    void refreshRollingCodePreview()
  })

  return {
    rollingCodeProfile, rollingCodePreview, rollingCodeConflict, rollingCodeExhausted, checkTaskWorkspace,
    refreshTaskWorkspace, persistTask, persistCurrentTask, selectTask, openTaskFile, saveTaskFile, refreshRollingCodePreview,
    previewRollingCodeProfile, saveRollingCodeProfile, resolveRollingCodePending, rollingCodeDraft, setRollingCodeEnabled,
    loadRollingCodeState,
  }
}
