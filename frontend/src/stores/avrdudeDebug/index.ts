import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import { translateLiteral } from '@/i18n'
import { useAppStore } from '@/stores/app'
import { jsonCopy } from '@/utils/jsonCopy'
import { selectDebugBackend } from './debugBackend'
import {
  debugId,
  defaultRequest,
  mergeOverDefault,
  newMemoryOperation,
  newTerminalOperation,
  programmerForProtocol,
  type DebugTargetState,
} from './request'
import { exportPresetsText, HISTORY_KEPT, HISTORY_KEY, parsePresetFile, PRESETS_KEY, readHistory, readPresets, writeStoredItems } from './storage'
import type {
  AvrdudeDebugHistoryEntry,
  AvrdudeDebugOutputEvent,
  AvrdudeDebugPreset,
  AvrdudeDebugPreview,
  AvrdudeDebugRequest,
  AvrdudeDebugResult,
} from './types'

export const PREVIEW_DELAY_MS = 120

const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error))

/**
 * The debug console's store "avrdude-debug": the request being edited, its preview, the run
 * with its output, presets and the recent runs. Independent of the task pages' settings.
 */
export const useAvrdudeDebugStore = defineStore('avrdude-debug', () => {
  const app = useAppStore()
  const backend = () => selectDebugBackend(app.settings.simulator)

  function targetState(): DebugTargetState {
    return {
      partId: app.selectedChip?.backend?.partId,
      protocol: app.selectedProtocol,
      endpoint: app.connectedDevice?.endpoint,
      port: app.connectedDevice?.port,
    }
  }
  const currentDefault = () => defaultRequest(targetState())

  const request = ref<AvrdudeDebugRequest>(currentDefault())
  const preview = ref<AvrdudeDebugPreview | null>(null)
  const previewError = ref('')
  const previewing = ref(false)
  const running = ref(false)
  const stopping = ref(false)
  const output = ref<AvrdudeDebugOutputEvent[]>([])
  const result = ref<AvrdudeDebugResult | null>(null)
  const runError = ref('')
  const presets = ref<AvrdudeDebugPreset[]>(readPresets(currentDefault))
  const selectedPresetId = ref('')
  const history = ref<AvrdudeDebugHistoryEntry[]>(readHistory())

  const hasRisk = computed(() => {
    const risk = preview.value?.risk
    return !!risk && (risk.writes || risk.erases || risk.force || risk.configWrite)
  })
  const canRun = computed(() => !running.value && preview.value !== null && previewError.value === '')

  let previewCall = 0
  async function refreshPreview(): Promise<void> {
    const call = ++previewCall
    previewing.value = true
    try {
      const answer = await backend().preview(jsonCopy(request.value))
      if (call !== previewCall) return
      preview.value = answer
      previewError.value = ''
    } catch (error) {
      if (call !== previewCall) return
      preview.value = null
      previewError.value = errorText(error)
    } finally {
      if (call === previewCall) previewing.value = false
    }
  }

  let previewTimer: ReturnType<typeof setTimeout> | undefined
  function schedulePreview(): void {
    clearTimeout(previewTimer)
    previewTimer = setTimeout(() => void refreshPreview(), PREVIEW_DELAY_MS)
  }
  watch(request, schedulePreview, { deep: true })
  schedulePreview()

  function useCurrentTarget(): void {
    const target = targetState()
    if (target.partId) request.value.part = target.partId
    request.value.programmer = programmerForProtocol(target.protocol)
    const port = target.endpoint || target.port
    if (port) request.value.port = port
  }

  const operations = () => request.value.operations
  function addMemoryOperation(): void {
    operations().push(newMemoryOperation())
  }
  function addTerminalOperation(): void {
    operations().push(newTerminalOperation())
  }
  function duplicateOperation(index: number): void {
    const row = operations()[index]
    if (row) operations().splice(index + 1, 0, { ...jsonCopy(row), id: debugId() })
  }
  function removeOperation(index: number): void {
    operations().splice(index, 1)
  }
  function moveOperation(index: number, step: -1 | 1): void {
    const rows = operations()
    const other = index + step
    if (index < 0 || index >= rows.length || other < 0 || other >= rows.length) return
    const [row] = rows.splice(index, 1)
    if (row) rows.splice(other, 0, row)
  }
  /** Takes the dragged row out of its place and puts it where the drop row stood. */
  function dropOperation(from: number, to: number): void {
    const rows = operations()
    if (from === to || from < 0 || from >= rows.length || to < 0 || to >= rows.length) return
    const [row] = rows.splice(from, 1)
    if (row) rows.splice(to, 0, row)
  }

  function reset(): void {
    request.value = currentDefault()
    selectedPresetId.value = ''
    result.value = null
    runError.value = ''
  }

  const storePresets = () => writeStoredItems(PRESETS_KEY, presets.value)
  const selectedPreset = computed(() => presets.value.find((preset) => preset.id === selectedPresetId.value))

  function savePreset(name: string): void {
    const trimmed = name.trim()
    if (trimmed === '') throw new Error('预设名称不能为空')
    const now = Date.now()
    const selected = selectedPreset.value
    if (selected) {
      selected.name = trimmed
      selected.request = jsonCopy(request.value)
      selected.updatedAt = now
    } else {
      const preset = { id: debugId(now), name: trimmed, request: jsonCopy(request.value), updatedAt: now }
      presets.value.push(preset)
      selectedPresetId.value = preset.id
    }
    storePresets()
  }
  /** Makes a preset the selection and edits a copy of its request; an unknown id clears the selection. */
  function loadPreset(id: string): void {
    const preset = presets.value.find((entry) => entry.id === id)
    if (!preset) {
      selectedPresetId.value = ''
      return
    }
    selectedPresetId.value = id
    request.value = mergeOverDefault(jsonCopy(preset.request), currentDefault())
  }
  function copyPreset(): void {
    const selected = selectedPreset.value
    if (!selected) return
    const now = Date.now()
    const copy = { id: debugId(now), name: translateLiteral('{0} 副本', selected.name), request: jsonCopy(selected.request), updatedAt: now }
    presets.value.push(copy)
    selectedPresetId.value = copy.id
    storePresets()
  }
  function deletePreset(): void {
    if (!selectedPreset.value) return
    presets.value = presets.value.filter((preset) => preset.id !== selectedPresetId.value)
    selectedPresetId.value = ''
    storePresets()
  }
  const exportPresets = (): string => exportPresetsText(presets.value)
  function importPresets(text: string): number {
    const added = parsePresetFile(text, currentDefault, Date.now())
    presets.value.push(...added)
    storePresets()
    return added.length
  }

  async function run(): Promise<void> {
    if (running.value) return
    if (!preview.value) await refreshPreview()
    if (!preview.value) return
    running.value = true
    stopping.value = false
    runError.value = ''
    result.value = null
    output.value = []
    try {
      const answer = await backend().run(jsonCopy(request.value), (line) => output.value.push(line))
      result.value = answer
      history.value = [{ ...answer, id: debugId(), timestamp: Date.now() }, ...history.value].slice(0, HISTORY_KEPT)
      writeStoredItems(HISTORY_KEY, history.value)
    } catch (error) {
      runError.value = errorText(error)
      output.value.push({ stream: 'process', line: runError.value, elapsedMs: 0 })
    } finally {
      running.value = false
      stopping.value = false
    }
  }

  async function stop(): Promise<void> {
    if (!running.value || stopping.value) return
    stopping.value = true
    try {
      await backend().stop()
    } catch {
      // The run ends with its own result or error either way.
    }
  }

  function clearOutput(): void {
    output.value = []
  }

  return {
    request, preview, previewError, previewing, running, stopping, output, result, runError, presets,
    selectedPresetId, history, hasRisk, canRun, selectedPreset, refreshPreview, useCurrentTarget,
    addMemoryOperation, addTerminalOperation, duplicateOperation, removeOperation, moveOperation, dropOperation,
    reset, savePreset, loadPreset, copyPreset, deletePreset, exportPresets, importPresets, run, stop, clearOutput,
  }
})
