import type { FirmwareRegion } from '@/backend/records'

/** Region ids whose tab is named by the memory they hold. */
const NAMED_MEMORIES = new Set(['flash', 'eeprom', 'userid'])
/** Region kinds that hold configuration bytes; they share the one configuration label. */
const CONFIGURATION_KINDS = new Set(['config', 'fuse', 'lock'])

type TabRegion = Pick<FirmwareRegion, 'id' | 'kind'>

/**
 * The tabs of the firmware preview: the memory's name for flash, EEPROM and USERID, the
 * configuration label for fuse, lock and configuration regions, else the region id in capitals.
 * A file with several configuration regions (an AVR image with its fuses and lock byte) names
 * each after the label as well, so that its tabs stay apart.
 */
export function previewTabs(regions: readonly TabRegion[], t: (key: string) => string): { id: string; label: string }[] {
  const isConfiguration = (region: TabRegion) => !NAMED_MEMORIES.has(region.id) && CONFIGURATION_KINDS.has(region.kind)
  const several = regions.filter(isConfiguration).length > 1
  return regions.map((region) => {
    if (NAMED_MEMORIES.has(region.id)) return { id: region.id, label: t(`memory.${region.id}`) }
    if (!isConfiguration(region)) return { id: region.id, label: region.id.toUpperCase() }
    return { id: region.id, label: several ? `${t('memory.fuse')} · ${region.id.toUpperCase()}` : t('memory.fuse') }
  })
}
