// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import type { TargetReadResult } from '@/backend/records'
import { i18n } from '@/i18n'
import { bandgapField } from '@/utils/bandgap'
import { chips, requireChip } from '@/utils/chips'
import { bytesToBase64 } from '@/utils/codecs'
import FuseViewer from '../dock/FuseViewer.vue'

function snapshotOf(chipId: string, regions: Record<string, number[]>): TargetReadResult {
  return {
    deviceId: 'USB', chipId, detectedName: chipId, readAt: 0, complete: false, warnings: [],
    identity: { kind: 'signature', value: null, matches: true, candidateDeviceIds: [] },
    regions: Object.fromEntries(Object.entries(regions).map(([id, bytes]) => [id, {
      id, label: id, kind: 'fuse', size: bytes.length, validLength: bytes.length, crc32: '00000000', data: bytesToBase64(Uint8Array.from(bytes)),
    }])),
  }
}

const mountViewer = (chipId: string, regions: Record<string, number[]>, writable = true) =>
  mount(FuseViewer, { props: { chip: requireChip(chipId), snapshot: snapshotOf(chipId, regions), busy: false, writable }, global: { plugins: [i18n] } })

describe('FuseViewer', () => {
  it('hands over only the registers changed from what was read', async () => {
    const wrapper = mountViewer('pelk6f346b', { lfuse: [0x62], hfuse: [0xd9], lock: [0xff] })
    const edit = wrapper.findAll('button').find((button) => button.text().includes('编辑'))!
    await edit.trigger('click')
    await wrapper.get('[data-register="lfuse"] [data-bit="7"]').trigger('click')
    const writeBack = wrapper.findAll('button').find((button) => button.text().includes('写回'))!
    await writeBack.trigger('click')
    expect(wrapper.emitted('write')).toEqual([[[{ id: 'lfuse', oldValue: 0x62, newValue: 0xe2 }]]])
    expect(wrapper.text()).toContain('Lock 位仅供查看')
  })

  it('keeps bits disabled until editing, and never lets the bandgap trim change', async () => {
    const chip = chips.find((candidate) => bandgapField(candidate))!
    const { register, field } = bandgapField(chip)!
    const wrapper = mountViewer(chip.id, { [register.id]: [0xff, 0x3f] })
    expect(wrapper.get(`[data-register="${register.id}"] [data-bit="0"]`).attributes('disabled')).toBeDefined()
    await wrapper.findAll('button').find((button) => button.text().includes('编辑'))!.trigger('click')
    expect(wrapper.get(`[data-register="${register.id}"] [data-bit="0"]`).attributes('disabled')).toBeUndefined()
    const trimBit = Math.log2(field.rawMask & -field.rawMask)
    expect(wrapper.get(`[data-register="${register.id}"] [data-bit="${trimBit}"]`).attributes('disabled')).toBeDefined()
  })

  it('keeps the write-back off while not writable', async () => {
    const wrapper = mountViewer('pelk6f346b', { lfuse: [0x62] }, false)
    expect(wrapper.findAll('button').find((button) => button.text().includes('编辑'))!.attributes('disabled')).toBeDefined()
    await wrapper.findAll('button').find((button) => button.text().includes('导出 JSON'))!.trigger('click')
    expect(wrapper.emitted('export')).toHaveLength(1)
  })
})
