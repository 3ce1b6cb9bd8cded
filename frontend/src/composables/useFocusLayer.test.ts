// @vitest-environment happy-dom
import { enableAutoUnmount, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import ModalDialog from '@/components/ModalDialog.vue'
import { i18n } from '@/i18n'
import { useFocusLayer } from './useFocusLayer'

/** A page with an opener button and a dialog it opens, as the pages use ModalDialog. */
const Page = defineComponent({
  props: { locked: Boolean },
  setup(props) {
    const open = ref(false)
    const closes = ref(0)
    return () => h('div', [
      h('button', { id: 'opener', onClick: () => { open.value = true } }, 'open'),
      open.value ? h(ModalDialog, { title: 'Erase', locked: props.locked, onClose: () => { closes.value += 1; open.value = false } }, {
        default: () => h('label', [h('input', { id: 'check', type: 'checkbox' }), 'Do not ask again']),
        footer: () => [h('button', { id: 'cancel' }, 'Cancel'), h('button', { id: 'confirm' }, 'Erase')],
      }) : null,
      h('span', { id: 'closes' }, String(closes.value)),
    ])
  },
})

const press = (key: string, shiftKey = false) =>
  document.dispatchEvent(new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true }))
const focusedId = () => (document.activeElement as HTMLElement | null)?.id ?? document.activeElement?.className

async function openDialog(locked = false) {
  const wrapper = mount(Page, { props: { locked }, global: { plugins: [i18n] }, attachTo: document.body })
  const opener = wrapper.get('#opener').element as HTMLButtonElement
  opener.focus()
  await wrapper.get('#opener').trigger('click')
  await nextTick()
  await nextTick()
  return wrapper
}

enableAutoUnmount(afterEach)
afterEach(() => { document.body.innerHTML = '' })

describe('dialog keyboard and focus', () => {
  it('moves the focus in, keeps it inside with Tab and Shift+Tab, and gives it back on Escape', async () => {
    const wrapper = await openDialog()
    const dialog = wrapper.get('[role="dialog"]').element
    expect(dialog.contains(document.activeElement)).toBe(true)
    expect(document.activeElement?.classList.contains('modal-backdrop')).toBe(false)

    ;(wrapper.get('#confirm').element as HTMLElement).focus()
    press('Tab')
    expect(dialog.contains(document.activeElement)).toBe(true)
    expect(document.activeElement?.getAttribute('aria-label')).toBe('关闭')
    press('Tab', true)
    expect(focusedId()).toBe('confirm')

    press('Escape')
    await nextTick()
    await nextTick()
    expect(wrapper.find('[role="dialog"]').exists()).toBe(false)
    expect(wrapper.get('#closes').text()).toBe('1')
    expect(focusedId()).toBe('opener')
  })

  it('ignores Escape while the dialog must be answered', async () => {
    const wrapper = await openDialog(true)
    press('Escape')
    await nextTick()
    expect(wrapper.find('[role="dialog"]').exists()).toBe(true)
    expect(wrapper.get('#closes').text()).toBe('0')
  })

  it('lets only the layer opened last answer Escape', async () => {
    const closed: string[] = []
    const Layer = defineComponent({
      props: { name: { type: String, required: true } },
      setup(props) {
        const root = ref<HTMLElement | null>(null)
        useFocusLayer(root, { onEscape: () => closed.push(props.name) })
        return () => h('div', { ref: root }, [h('button', props.name)])
      },
    })
    const outer = mount(Layer, { props: { name: 'drawer' }, attachTo: document.body })
    const inner = mount(Layer, { props: { name: 'dialog' }, attachTo: document.body })
    await nextTick()
    press('Escape')
    inner.unmount()
    press('Escape')
    outer.unmount()
    press('Escape')
    expect(closed).toEqual(['dialog', 'drawer'])
  })

  /** Two dialogs of the frame: one that lies above all others and an ordinary one, each shown by a flag. */
  const Frame = defineComponent({
    props: { top: Boolean, below: Boolean, disableOpener: Boolean },
    emits: ['closeTop', 'closeBelow'],
    setup(props, { emit }) {
      return () => h('div', [
        h('button', { id: 'page-button', disabled: props.disableOpener }, 'page'),
        props.below ? h(ModalDialog, { title: 'Changes', layerClass: 'below-layer', onClose: () => emit('closeBelow') }, {
          default: () => h('input', { id: 'below-field' }),
          footer: () => [h('button', { id: 'below-later' }, 'Later'), h('button', { id: 'below-view' }, 'View')],
        }) : null,
        props.top ? h(ModalDialog, { title: 'Pending', above: true, mustAnswer: true, layerClass: 'top-layer' }, {
          footer: () => [h('button', { id: 'top-read' }, 'Read'), h('button', { id: 'top-used' }, 'Used')],
        }) : null,
      ])
    },
  })
  const settle = async () => { await nextTick(); await nextTick() }
  const layerOf = (wrapper: ReturnType<typeof mount>, name: string) => wrapper.get(`.${name}`).element as HTMLElement

  it.each([
    ['the dialog above opens first', ['top', 'below']],
    ['the dialog above opens last', ['below', 'top']],
  ] as const)('gives the keyboard to the dialog that lies above when %s, the other is inert until it closes', async (_name, order) => {
    const wrapper = mount(Frame, { global: { plugins: [i18n] }, attachTo: document.body })
    ;(wrapper.get('#page-button').element as HTMLElement).focus()
    for (const which of order) {
      await wrapper.setProps({ [which]: true })
      await settle()
    }
    const top = layerOf(wrapper, 'top-layer')
    const below = layerOf(wrapper, 'below-layer')
    expect(top.contains(document.activeElement)).toBe(true)
    expect(below.hasAttribute('inert')).toBe(true)
    expect(top.hasAttribute('inert')).toBe(false)

    press('Escape')
    expect(wrapper.emitted('closeBelow')).toBeUndefined()
    ;(wrapper.get('#top-used').element as HTMLElement).focus()
    press('Tab')
    expect(top.contains(document.activeElement)).toBe(true)

    await wrapper.setProps({ top: false })
    await settle()
    expect(below.hasAttribute('inert')).toBe(false)
    expect(below.contains(document.activeElement)).toBe(true)
    press('Escape')
    expect(wrapper.emitted('closeBelow')).toHaveLength(1)
    await wrapper.setProps({ below: false })
    await settle()
    expect(focusedId()).toBe('page-button')
  })

  it('returns the focus to the control it had in the dialog beneath when the one above closes', async () => {
    const wrapper = mount(Frame, { props: { below: true }, global: { plugins: [i18n] }, attachTo: document.body })
    await settle()
    ;(wrapper.get('#below-view').element as HTMLElement).focus()
    await wrapper.setProps({ top: true })
    await settle()
    expect(layerOf(wrapper, 'top-layer').contains(document.activeElement)).toBe(true)
    await wrapper.setProps({ top: false })
    await settle()
    expect(focusedId()).toBe('below-view')
  })

  it('returns the focus to the opener that was disabled while its dialog opened', async () => {
    const wrapper = mount(Frame, { global: { plugins: [i18n] }, attachTo: document.body })
    const opener = wrapper.get('#page-button').element as HTMLElement
    opener.focus()
    // A disabled control loses the focus to the body.
    opener.blur()
    await wrapper.setProps({ disableOpener: true })
    expect(document.activeElement).toBe(document.body)
    await wrapper.setProps({ below: true, disableOpener: false })
    await settle()
    press('Escape')
    await wrapper.setProps({ below: false })
    await settle()
    expect(focusedId()).toBe('page-button')
  })
})
