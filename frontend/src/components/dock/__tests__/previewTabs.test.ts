import { describe, expect, it } from 'vitest'
import { previewTabs } from '../previewTabs'

const t = (key: string) => `<${key}>`
const region = (id: string, kind: string) => ({ id, kind })

describe('the firmware preview tabs', () => {
  it.each([
    ['memories by their names', [region('flash', 'flash'), region('eeprom', 'eeprom'), region('userid', 'userid')],
      ['<memory.flash>', '<memory.eeprom>', '<memory.userid>']],
    ['one configuration region by the configuration label', [region('flash', 'flash'), region('config1', 'config')],
      ['<memory.flash>', '<memory.fuse>']],
    ['a lone lock byte by the configuration label', [region('lock', 'lock')], ['<memory.fuse>']],
    ['several configuration regions by the label and their ids', [region('lfuse', 'fuse'), region('hfuse', 'fuse'), region('lock', 'lock')],
      ['<memory.fuse> · LFUSE', '<memory.fuse> · HFUSE', '<memory.fuse> · LOCK']],
    ['any other region by its id in capitals', [region('calibration', 'data')], ['CALIBRATION']],
  ])('labels %s', (_, regions, labels) => {
    expect(previewTabs(regions, t).map((tab) => tab.label)).toEqual(labels)
    expect(previewTabs(regions, t).map((tab) => tab.id)).toEqual(regions.map((entry) => entry.id))
  })
})
