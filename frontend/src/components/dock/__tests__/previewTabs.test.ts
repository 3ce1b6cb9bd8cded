import { describe, expect, it } from 'vitest'
import { previewTabLabel } from '../previewTabs'

const t = (key: string) => `<${key}>`

describe('the firmware preview tab labels', () => {
  it.each([
    ['flash', 'flash', '<memory.flash>'],
    ['eeprom', 'eeprom', '<memory.eeprom>'],
    ['userid', 'userid', '<memory.userid>'],
    ['fuses', 'fuse', '<memory.fuse>'],
    ['lockbits', 'lock', '<memory.fuse>'],
    ['config', 'config', '<memory.fuse>'],
    ['calibration', 'data', 'CALIBRATION'],
  ])('region %s of kind %s is labelled %s', (id, kind, label) => {
    expect(previewTabLabel({ id, kind }, t)).toBe(label)
  })
})
