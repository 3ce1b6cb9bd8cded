// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest'
import { blockedEdit } from './taskAccessGuard'

document.body.innerHTML = `
  <div data-task-editor>
    <label id="check"><input type="checkbox" /> erase</label>
    <input id="readonly" readonly />
    <button id="connect" data-task-read>connect</button>
    <select id="chip"><option>a</option></select>
  </div>
  <button id="outside">outside</button>`

const at = (selector: string) => document.querySelector(selector)!
const event = (target: Element, made: Event) => {
  Object.defineProperty(made, 'target', { value: target })
  return made
}

describe('task access guard', () => {
  it.each([
    ['a click on a check box label inside an editor', '#check', new MouseEvent('click', { button: 0 }), true],
    ['a change of a select inside an editor', '#chip', new Event('change'), true],
    ['a reading control', '#connect', new MouseEvent('click', { button: 0 }), false],
    ['typing into a read-only input', '#readonly', new KeyboardEvent('keydown', { key: 'a' }), false],
    ['a control outside any editor', '#outside', new MouseEvent('click', { button: 0 }), false],
    ['Tab inside an editor', '#chip', new KeyboardEvent('keydown', { key: 'Tab' }), false],
    ['copying inside an editor', '#chip', new KeyboardEvent('keydown', { key: 'c', ctrlKey: true }), false],
    ['a right click inside an editor', '#chip', new MouseEvent('pointerdown', { button: 2 }), false],
  ])('%s → blocked %s', (_name, selector, made, expected) => {
    expect(blockedEdit(event(at(selector), made))).toBe(expected)
  })
})
