import { describe, expect, it } from 'vitest'
import { frontendCatalog } from './builtinCatalog'
import { chips, chipsForIdentity, findChip, loadChipList, regionSizeLabel, replaceChipList, requireChip } from './chips'
import type { CatalogMemoryRegion } from './catalog'
import { activeOfflinePackage, packageChipId, packageMatchesChip } from './offlinePackages'
import type { OfflinePackage } from '@/backend/records'

const region = (fields: Partial<CatalogMemoryRegion>) => ({ addressUnit: 'byte', locationCount: 0, size: 0, ...fields }) as CatalogMemoryRegion

describe('chip list', () => {
  it('holds every catalog device in catalog order with its view fields', () => {
    expect(chips.map((chip) => chip.id)).toEqual(frontendCatalog.devices.map((device) => device.id))
    const chip = requireChip('pelk6f346b')
    expect(chip.defaultRawConfig).toBe('F7 D9 62 FF')
    expect(chip.configLabel).toBe('熔丝 / Lock')
    expect([chip.flashSize, chip.eepromSize]).toEqual([32768, 1024])
    expect(chip.fuseBytes.map((register) => register.id)).toEqual(['efuse', 'hfuse', 'lfuse'])
    expect(chip.lockByte?.id).toBe('lock')
    expect(chip.configFields).toEqual([])
    const bit = chip.fuseBytes[0]?.bits.find((candidate) => candidate.bit === 3)
    expect(bit).toMatchObject({ id: 'cfd-3', label: 'CFD', activeLow: true })
    expect(requireChip('pelk1f1840').configLabel).toBe('CONFIG')
  })

  it('finds chips by id, name, tool part or alias, trimmed and in any case', () => {
    expect(findChip('  PELK6F346B ')?.id).toBe('pelk6f346b')
    expect(findChip('atmega328pb')?.id).toBe('pelk6f346b')
    expect(findChip('PelkA6F346B')?.id).toBe('pelk6f346b')
    expect(findChip('atmega328p')?.id).toBe('pelk6f346')
    expect(findChip('')).toBeUndefined()
    expect(findChip(undefined)).toBeUndefined()
    expect(() => requireChip('nope')).toThrow('未知器件：nope')
  })

  it('matches signatures by their digits and chip ids under their mask', () => {
    expect(chipsForIdentity('signature', '0x1e 95 16').map((chip) => chip.id)).toEqual(['pelk6f346b'])
    expect(chipsForIdentity('signature', '1E9516').map((chip) => chip.id)).toEqual(['pelk6f346b'])
    // pelk1f1840: value 0x2700, mask 0x3FE0; the revision bits below the mask do not count.
    expect(chipsForIdentity('chipId', '0x271F').map((chip) => chip.id)).toContain('pelk1f1840')
    expect(chipsForIdentity('chipId', '0x2720').map((chip) => chip.id)).not.toContain('pelk1f1840')
    expect(chipsForIdentity('chipId', 'zz')).toEqual([])
    expect(chipsForIdentity('none', '1E9516')).toEqual([])
    expect(chipsForIdentity('signature', '')).toEqual([])
  })

  it.each([
    [region({ addressUnit: 'word', locationCount: 1536 }), '1.5 K words'],
    [region({ addressUnit: 'word', locationCount: 512 }), '512 words'],
    [region({ size: 1500 }), '1500 B'],
    [region({ size: 2048 }), '2 KB'],
    [region({ size: 512 }), '512 B'],
    [undefined, '—'],
  ])('labels a region size as %#', (value, label) => {
    expect(regionSizeLabel(value)).toBe(label)
  })

  it('replaces the list in place only with a non-empty device list', () => {
    const holder = chips
    const first = frontendCatalog.devices[0]!
    expect(replaceChipList({ devices: [] })).toBe(false)
    expect(replaceChipList(null)).toBe(false)
    expect(replaceChipList({ devices: [first] })).toBe(true)
    expect(holder).toBe(chips)
    expect(chips.map((chip) => chip.id)).toEqual([first.id])
    expect(replaceChipList(frontendCatalog)).toBe(true)
    expect(chips).toHaveLength(62)
  })

  it.each([
    ['the back end\'s catalog, without loading the built-in copy', { devices: [frontendCatalog.devices[1]] }, 1, false],
    ['the built-in copy when the back end gave none', undefined, 62, true],
    ['the built-in copy when the back end\'s document is not one', { devices: [{ id: 'broken' }] }, 62, true],
  ])('fills the list at the boot from %s', async (_case, served, length, builtinLoaded) => {
    let loaded = false
    const builtin = async () => {
      loaded = true
      return frontendCatalog
    }
    await loadChipList(served, builtin)
    expect([chips.length, loaded]).toEqual([length, builtinLoaded])
    replaceChipList(frontendCatalog)
  })
})

describe('offline packages', () => {
  const item = (fields: Partial<OfflinePackage>) => ({ index: 0, deviceName: '', itemId: '', active: false, ...fields }) as OfflinePackage

  it('picks the active package, else the last, and names its chip', () => {
    const list = [item({ index: 1, active: true }), item({ index: 2 })]
    expect(activeOfflinePackage(list)?.index).toBe(1)
    expect(activeOfflinePackage([item({ index: 1 }), item({ index: 2 })])?.index).toBe(2)
    expect(activeOfflinePackage([])).toBeUndefined()
    expect(packageChipId(item({ chipId: 'unknown', deviceName: 'PELK6F346' }))).toBe('pelk6f346')
    expect(packageMatchesChip(item({ chipId: 'pelk6f346' }), 'nothing', 'atmega328p')).toBe(true)
    expect(packageMatchesChip(item({ chipId: 'pelk6f346' }), 'pelk6f346b')).toBe(false)
    expect(packageMatchesChip(undefined, 'pelk6f346')).toBe(false)
  })
})
