// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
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
})
