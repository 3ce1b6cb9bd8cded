// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import OfflineUpdateReview from '@/components/task/OfflineUpdateReview.vue'
import { i18n } from '@/i18n'
import { requireChip } from '@/utils/chips'
import type { UpdateReview } from '@/utils/offlineReview'
import { defaultRollingProfile, offlineRollingMetadata, type OnlineSequence } from '@/utils/rolling'

const chip = requireChip('pelk6f346b')
const local = { name: 'Board', itemId: '261001080000', chipName: chip.name, chipPlatform: chip.platform }

// The road of the issue: a profile from 1001, three chips programmed online, then the recording.
const profile = { ...defaultRollingProfile(chip, 'task-1', 0), enabled: true, startValue: '1001', totalCount: '1000' }
const online = (fields: Partial<OnlineSequence> = {}): OnlineSequence =>
  ({ startValue: '1001', increment: '1', totalCount: '1000', usedCount: '3', ...fields })
const review = (fields: Partial<UpdateReview> = {}): UpdateReview => ({
  fingerprint: 'f', deviceId: 'USB', previous: null, sameTask: false, requested: offlineRollingMetadata(profile), resetCount: false,
  itemId: local.itemId, online: online(), offlineStart: 'after-issued', overlapAcknowledged: false, ...fields,
})

function dialog(fields: Partial<UpdateReview> = {}) {
  return mount(OfflineUpdateReview, { props: { review: review(fields), local }, global: { plugins: [i18n] } })
}

const confirmButton = (wrapper: ReturnType<typeof dialog>) => wrapper.get('[data-action="confirm-offline-update"]')

afterEach(() => {
  i18n.global.locale.value = 'zh'
})

describe('the update review: where online programming continues', () => {
  it.each<['zh' | 'en', Partial<UpdateReview>, string]>([
    ['zh', {}, '在线滚码将从 2004 继续'],
    ['en', {}, 'Online rolling code continues at 2004'],
    ['zh', { online: online({ totalCount: '1000' }) }, '录制后在线滚码将没有可用的值'],
    ['en', { online: online({ totalCount: '1000' }) }, 'Online rolling code has no values left after this recording'],
    ['en', { offlineStart: 'configured' as const, overlapAcknowledged: true }, 'Online rolling code continues at 2001'],
  ])('says it in %s for %j', (language, fields, text) => {
    i18n.global.locale.value = language
    // An online profile with room after the offline range, unless the case takes it away.
    const wrapper = dialog({ online: online({ totalCount: '5000' }), ...fields })
    expect(wrapper.get('[data-testid="offline-online-continues"]').text()).toBe(text)
  })

  it('says nothing about it for a rolling code tied to no online profile', () => {
    const wrapper = dialog({ requested: { ...offlineRollingMetadata(profile)!, onlineProfileId: null } })
    expect(wrapper.find('[data-testid="offline-online-continues"]').exists()).toBe(false)
  })
})

describe('the update review: an overlap kept on purpose', () => {
  it('starts after the online values by default, with Confirm enabled and nothing to acknowledge', () => {
    const wrapper = dialog()
    expect(wrapper.get<HTMLInputElement>('[data-testid="offline-start-after"]').element.checked).toBe(true)
    expect(wrapper.find('[data-testid="offline-overlap-acknowledge"]').exists()).toBe(false)
    expect(confirmButton(wrapper).attributes('disabled')).toBeUndefined()
  })

  it.each(['zh', 'en'] as const)('says plainly in %s that values may repeat and keeps Confirm disabled until acknowledged', async (language) => {
    i18n.global.locale.value = language
    const wrapper = dialog({ offlineStart: 'configured' })
    const kept = wrapper.get('[data-testid="offline-overlap-kept"]').text()
    expect(kept).toBe(language === 'zh'
      ? '保留设定的起始值后，在线烧录和离线烧录可能发出相同的滚码值。'
      : 'With the configured start kept, online and offline programming may issue the same values.')
    expect(confirmButton(wrapper).attributes('disabled')).toBeDefined()
    await confirmButton(wrapper).trigger('click')
    expect(wrapper.emitted('confirm')).toBeUndefined()
    await wrapper.get('[data-testid="offline-overlap-acknowledge"]').setValue(true)
    expect(wrapper.emitted('update:overlapAcknowledged')).toEqual([[true]])
    await wrapper.setProps({ review: review({ offlineStart: 'configured', overlapAcknowledged: true }) })
    expect(confirmButton(wrapper).attributes('disabled')).toBeUndefined()
    await confirmButton(wrapper).trigger('click')
    expect(wrapper.emitted('confirm')).toEqual([[]])
  })

  it('asks for the acknowledgement also when no later start fits the encoding', () => {
    const narrow = { ...profile, startValue: '220', totalCount: '34', encoding: { kind: 'binary' as const, widthBytes: 1, byteOrder: 'little' as const } }
    const wrapper = dialog({ requested: offlineRollingMetadata(narrow), online: online({ startValue: '220', totalCount: '34' }) })
    expect(wrapper.find('[data-testid="offline-overlap-acknowledge"]').exists()).toBe(true)
    expect(confirmButton(wrapper).attributes('disabled')).toBeDefined()
  })
})
