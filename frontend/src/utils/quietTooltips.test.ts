// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest'
import { quietTooltipsWhileSelecting } from './quietTooltips'

describe('tooltips around a select', () => {
  let undo = () => {}
  afterEach(() => { undo(); document.body.innerHTML = '' })

  const page = () => {
    document.body.innerHTML = `
      <div id="card" title="The card">
        <label id="row" title="The row"><select id="pick" title="The list"><option>a</option></select></label>
        <button id="other" title="Another">x</button>
      </div>`
    undo = quietTooltipsWhileSelecting(document)
    const by = (id: string) => document.getElementById(id)!
    const titles = () => ['card', 'row', 'pick', 'other'].map((id) => by(id).getAttribute('title'))
    return { by, titles }
  }

  it('are set aside while the select has the focus and come back when it leaves', () => {
    const { by, titles } = page()
    by('pick').focus()
    expect(titles()).toEqual([null, null, null, 'Another'])
    by('other').focus()
    expect(titles()).toEqual(['The card', 'The row', 'The list', 'Another'])
  })

  it('keep a title the page set while the select was open', () => {
    const { by, titles } = page()
    by('pick').focus()
    by('row').setAttribute('title', 'A newer row')
    by('pick').blur()
    expect(titles()).toEqual(['The card', 'A newer row', 'The list', 'Another'])
  })
})
