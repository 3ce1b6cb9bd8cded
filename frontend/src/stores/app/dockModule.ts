import { computed, ref, watch } from 'vue'
import type { AppContext, DockMembers } from './context'

/** The work dock under the pages: log, device data and firmware preview. */
export function createDockModule(ctx: AppContext): DockMembers {
  const logOpen = ref(false)
  const dockPinned = ref(false)
  const dockTab = ref<'log' | 'data' | 'firmware'>('log')
  const dataTab = ref('flash')
  const dockHeight = ref(320)
  const firmwarePreviewSourceId = ref<string | null>(null)
  const firmwarePreviewRegionId = ref('flash')

  const sourceOf = (id: string | null) => ctx.firmware.value.sources.find((source) => source.id === id)
  const regionsOf = (id: string | null) => Object.values(ctx.firmware.value.regions).filter((region) => region.sourceId === id)

  const firmwarePreviewSource = computed(() => sourceOf(firmwarePreviewSourceId.value))
  const firmwarePreviewRegions = computed(() => (firmwarePreviewSource.value ? regionsOf(firmwarePreviewSourceId.value) : []))

  function openDataDock(tab: string): void {
    dataTab.value = tab
    dockTab.value = 'data'
    logOpen.value = true
  }

  function openFirmwarePreview(sourceId: string): void {
    if (!sourceOf(sourceId)) return
    firmwarePreviewSourceId.value = sourceId
    firmwarePreviewRegionId.value = regionsOf(sourceId)[0]?.id ?? 'flash'
    dockTab.value = 'firmware'
    logOpen.value = true
  }

  // A previewed source that disappears hands over to the first source that still provides a region.
  watch(firmwarePreviewSource, (source) => {
    if (source || firmwarePreviewSourceId.value === null) return
    const next = ctx.firmware.value.sources.find((candidate) => regionsOf(candidate.id).length > 0)
    if (next) {
      firmwarePreviewSourceId.value = next.id
      firmwarePreviewRegionId.value = regionsOf(next.id)[0]?.id ?? 'flash'
      return
    }
    firmwarePreviewSourceId.value = null
    if (dockTab.value === 'firmware') dockTab.value = 'log'
  })

  watch(firmwarePreviewRegions, (regions) => {
    if (!regions.some((region) => region.id === firmwarePreviewRegionId.value)) {
      firmwarePreviewRegionId.value = regions[0]?.id ?? 'flash'
    }
  })

  return {
    logOpen, dockPinned, dockTab, dataTab, dockHeight, firmwarePreviewSourceId, firmwarePreviewRegionId,
    firmwarePreviewSource, firmwarePreviewRegions, openDataDock, openFirmwarePreview,
  }
}
