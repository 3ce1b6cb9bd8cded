// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { i18n } from '@/i18n'
import { bytesToBase64, crc32Hex } from '@/utils/codecs'
import HexMemoryViewer, { type ViewedRegion } from '../dock/HexMemoryViewer.vue'

function regionOf(bytes: Uint8Array, validLength = bytes.length): ViewedRegion {
  return { id: 'flash', label: 'FLASH', size: bytes.length, validLength, crc32: crc32Hex(bytes), data: bytesToBase64(bytes) }
}

function mountViewer(region: ViewedRegion, writable = true) {
  return mount(HexMemoryViewer, { props: { region, busy: false, writable }, global: { plugins: [i18n] }, attachTo: document.body })
}

const cell = (wrapper: ReturnType<typeof mountViewer>, index: number) =>
  wrapper.get<HTMLInputElement>(`input.hex-cell[data-index="${index}"]`)

async function startEditing(wrapper: ReturnType<typeof mountViewer>) {
  const edit = wrapper.findAll('button').find((button) => button.text().includes('编辑'))
  await edit!.trigger('click')
  await wrapper.vm.$nextTick()
}

const setWindowWidth = (width: number) => Object.defineProperty(window, 'innerWidth', { value: width, configurable: true })

describe('HexMemoryViewer', () => {
  beforeEach(() => setWindowWidth(1360))

  it('renders only the rows around the viewport of a 256 KiB region', async () => {
    const bytes = new Uint8Array(256 * 1024).fill(0x5a)
    const wrapper = mountViewer(regionOf(bytes))
    expect(wrapper.findAll('.hex-row')).toHaveLength(18)
    const spacer = wrapper.get('.hex-spacer').element as HTMLElement
    expect(spacer.style.height).toBe(`${(bytes.length / 16) * 26}px`)
    const viewport = wrapper.get('.hex-viewport')
    ;(viewport.element as HTMLElement).scrollTop = 26 * 1000
    await viewport.trigger('scroll')
    const rows = wrapper.findAll('.hex-row').map((row) => Number(row.attributes('data-row')))
    expect(rows[0]).toBe(997)
    expect(rows).toHaveLength(18)
    wrapper.unmount()
  })

  it('keeps row elements across a scroll, in row order, and folds the scrolls of one frame into one update', async () => {
    const wrapper = mountViewer(regionOf(new Uint8Array(64 * 1024).fill(0x41)))
    const viewport = wrapper.get('.hex-viewport')
    const element = viewport.element as HTMLElement
    const shownRows = () => wrapper.findAll('.hex-row').map((row) => Number(row.attributes('data-row')))
    const elementsBefore = wrapper.findAll('.hex-row').map((row) => row.element)
    element.scrollTop = 26 * 5
    await viewport.trigger('scroll')
    expect(wrapper.findAll('.hex-row').map((row) => row.element)).toEqual(elementsBefore)
    expect(shownRows()).toEqual(Array.from({ length: 18 }, (_, index) => 2 + index))
    expect(wrapper.get('.hex-row[data-row="2"] .hex-address').text()).toBe('000020')
    element.scrollTop = 26 * 40
    await viewport.trigger('scroll')
    expect(shownRows()[0]).toBe(2)
    await new Promise((resolve) => requestAnimationFrame(resolve))
    await wrapper.vm.$nextTick()
    expect(shownRows()).toEqual(Array.from({ length: 18 }, (_, index) => 37 + index))
    wrapper.unmount()
  })

  it('draws a band ahead of a scroll that goes on from frame to frame, and what fits once it rests', async () => {
    // One step a frame, 16 ms apart, on the test's own clock.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'performance'] })
    const wrapper = mountViewer(regionOf(new Uint8Array(64 * 1024).fill(0x41)))
    const viewport = wrapper.get('.hex-viewport')
    const element = viewport.element as HTMLElement
    const shownRows = () => wrapper.findAll('.hex-row').map((row) => Number(row.attributes('data-row')))
    const step = async (row: number) => {
      element.scrollTop = 26 * row
      await viewport.trigger('scroll')
      vi.advanceTimersByTime(16)
      await wrapper.vm.$nextTick()
    }
    await step(100)
    expect(shownRows()).toEqual(Array.from({ length: 18 }, (_, index) => 97 + index))
    await step(102)
    expect(shownRows()).toEqual(Array.from({ length: 96 }, (_, index) => 94 + index))
    const band = wrapper.findAll('.hex-row').map((row) => row.element)
    await step(150)
    expect(wrapper.findAll('.hex-row').map((row) => row.element)).toEqual(band)
    await step(180)
    expect(shownRows()[0]).toBe(172)
    expect(wrapper.get('.hex-row[data-row="180"] .hex-address').text()).toBe('000B40')
    await step(170)
    expect(shownRows()[0]).toBe(170 + 11 + 8 - 96)
    vi.advanceTimersByTime(250)
    await wrapper.vm.$nextTick()
    expect(shownRows()).toEqual(Array.from({ length: 18 }, (_, index) => 167 + index))
    wrapper.unmount()
    vi.useRealTimers()
  })

  it('shows the blank notice for an empty effective view and 2048 rows in the full view', async () => {
    const bytes = new Uint8Array(32 * 1024).fill(0xff)
    const wrapper = mountViewer(regionOf(bytes, 0))
    expect(wrapper.text()).toContain('该存储区为空')
    await wrapper.findAll('button').find((button) => button.text() === '显示全部')!.trigger('click')
    expect((wrapper.get('.hex-spacer').element as HTMLElement).style.height).toBe(`${2048 * 26}px`)
    wrapper.unmount()
    setWindowWidth(1100)
    const narrow = mountViewer(regionOf(bytes, 0))
    await narrow.findAll('button').find((button) => button.text() === '显示全部')!.trigger('click')
    expect((narrow.get('.hex-spacer').element as HTMLElement).style.height).toBe(`${4096 * 26}px`)
    narrow.unmount()
  })

  it('shows a row outside editing as one text of pairs and its text column, cut at the effective length', async () => {
    const bytes = Uint8Array.from({ length: 64 }, (_, index) => 0x30 + index)
    const rowBytes = (wrapper: ReturnType<typeof mountViewer>, row: number) =>
      wrapper.get(`.hex-row[data-row="${row}"] .hex-bytes-text`).text()
    const cases = [
      { width: 1360, row: 1, pairs: '40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F', text: '@ABCDEFGHIJKLMNO', pitch: '432px' },
      { width: 1100, row: 2, pairs: '40 41 42 43 44 45 46 47', text: '@ABCDEFG', pitch: '216px' },
    ]
    for (const { width, row, pairs, text, pitch } of cases) {
      setWindowWidth(width)
      const wrapper = mountViewer(regionOf(bytes, 35))
      await wrapper.vm.$nextTick()
      expect(rowBytes(wrapper, row)).toBe(pairs)
      expect(wrapper.get(`.hex-row[data-row="${row}"] .hex-text`).text()).toBe(text)
      expect((wrapper.get(`.hex-row[data-row="${row}"] .hex-bytes-text`).element as HTMLElement).style.width).toBe(pitch)
      wrapper.unmount()
    }
    setWindowWidth(1360)
    const wrapper = mountViewer(regionOf(bytes, 35))
    expect(rowBytes(wrapper, 2)).toBe('50 51 52')
    expect(wrapper.findAll('input.hex-cell')).toHaveLength(0)
    await startEditing(wrapper)
    expect(wrapper.find('.hex-bytes-text').exists()).toBe(false)
    expect(cell(wrapper, 17).element.value).toBe('41')
    wrapper.unmount()
  })

  it('jumps beyond the effective length by switching to the full view', async () => {
    const bytes = new Uint8Array(0x8000)
    bytes.fill(1, 0, 0x1000)
    const wrapper = mountViewer(regionOf(bytes, 0x1000))
    await wrapper.get('.address-jump input').setValue('0x7FFF')
    await wrapper.get('.address-jump button').trigger('click')
    await wrapper.vm.$nextTick()
    expect((wrapper.get('.hex-viewport').element as HTMLElement).scrollTop).toBe((0x7ff0 / 16) * 26)
    expect(wrapper.findAll('.hex-row').some((row) => row.attributes('data-row') === String(0x7ff))).toBe(true)
    wrapper.unmount()
  })

  it('shows an error state for region data that is not Base64', () => {
    const wrapper = mountViewer({ id: 'flash', label: 'FLASH', size: 4, validLength: 4, crc32: '00000000', data: '@@@@' })
    expect(wrapper.get('[role="alert"]').text()).toContain('FLASH')
    expect(wrapper.find('.hex-row').exists()).toBe(false)
    wrapper.unmount()
  })

  it('pastes pairs of hexadecimal digits into the following cells, up to the end', async () => {
    const wrapper = mountViewer(regionOf(new Uint8Array(8)))
    await startEditing(wrapper)
    const paste = (index: number, text: string) => {
      const event = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent
      Object.defineProperty(event, 'clipboardData', { value: { getData: () => text } })
      cell(wrapper, index).element.dispatchEvent(event)
    }
    paste(2, 'de ad be ef')
    paste(0, 'abc')
    paste(7, '1122')
    await wrapper.vm.$nextTick()
    expect([0, 1, 2, 3, 4, 5, 6, 7].map((index) => cell(wrapper, index).element.value)).toEqual(['AB', '00', 'DE', 'AD', 'BE', 'EF', '00', '11'])
    expect(wrapper.text()).toContain('已修改 6 字节')
    wrapper.unmount()
  })

  it('starts a full cell anew, refuses other characters, and forgets a byte changed back', async () => {
    const wrapper = mountViewer(regionOf(Uint8Array.from([0xf0, 0, 0, 0])))
    await startEditing(wrapper)
    const input = cell(wrapper, 0)
    input.element.setSelectionRange(2, 2)
    const refused = new KeyboardEvent('keydown', { key: 'x', cancelable: true })
    input.element.dispatchEvent(refused)
    expect(refused.defaultPrevented).toBe(true)
    input.element.dispatchEvent(new KeyboardEvent('keydown', { key: '1', cancelable: true }))
    await input.trigger('blur')
    expect(cell(wrapper, 0).element.value).toBe('01')
    const writeBack = () => wrapper.findAll('button').find((button) => button.text().includes('写回'))!
    expect(writeBack().attributes('disabled')).toBeUndefined()
    await cell(wrapper, 0).setValue('F0')
    await cell(wrapper, 0).trigger('blur')
    expect(writeBack().attributes('disabled')).toBeDefined()
    wrapper.unmount()
  })

  it('emits the whole working copy after the confirmation, with the new CRC-32 shown', async () => {
    const bytes = Uint8Array.from([1, 2, 3, 4])
    const wrapper = mountViewer(regionOf(bytes))
    await startEditing(wrapper)
    await cell(wrapper, 1).setValue('AB')
    const expected = Uint8Array.from([1, 0xab, 3, 4])
    expect(wrapper.get('[data-testid="working-crc"]').text()).toBe(`CRC32 ${crc32Hex(expected)}`)
    await wrapper.findAll('button').find((button) => button.text().includes('写回'))!.trigger('click')
    await wrapper.get('[data-action="confirm-write"]').trigger('click')
    expect(wrapper.emitted('write')?.[0]?.[0]).toEqual(expected)
    wrapper.unmount()
  })

  it('keeps editing disabled when the region is not writable and emits the chosen export', async () => {
    const wrapper = mountViewer(regionOf(new Uint8Array(4)), false)
    const edit = wrapper.findAll('button').find((button) => button.text().includes('编辑'))!
    expect(edit.attributes('disabled')).toBeDefined()
    await wrapper.get('select.export-select').setValue('hex')
    expect(wrapper.emitted('export')).toEqual([['hex']])
    expect((wrapper.get('select.export-select').element as HTMLSelectElement).value).toBe('')
    wrapper.unmount()
  })
})
