import type { FirmwareRegion } from '@/backend/records'

/** Region ids whose tab is named by the memory they hold. */
const NAMED_MEMORIES = new Set(['flash', 'eeprom', 'userid'])
/** Region kinds that hold configuration bytes; they all share the one configuration label. */
const CONFIGURATION_KINDS = new Set(['config', 'fuse', 'lock'])

/**
 * The label of a firmware preview tab: the memory's name for flash, EEPROM and USERID, the
 * configuration label for fuse, lock and configuration regions, else the region id in capitals.
 */
export function previewTabLabel(region: Pick<FirmwareRegion, 'id' | 'kind'>, t: (key: string) => string): string {
  if (NAMED_MEMORIES.has(region.id)) return t(`memory.${region.id}`)
  if (CONFIGURATION_KINDS.has(region.kind)) return t('memory.fuse')
  return region.id.toUpperCase()
}
