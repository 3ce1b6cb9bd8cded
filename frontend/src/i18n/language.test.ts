// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest'
import { setInterfaceLanguage, translateBackendMessage } from '.'
import { addressConfirmationMessage } from '@/utils/offlineReview'

afterEach(() => setInterfaceLanguage('zh'))

describe('the interface language', () => {
  it('is the document language too', () => {
    setInterfaceLanguage('en')
    expect(document.documentElement.lang).toBe('en')
    setInterfaceLanguage('zh')
    expect(document.documentElement.lang).toBe('zh-CN')
  })

  it('translates the explanation of a moved rolling-code address once its error code is taken off', () => {
    const shown = addressConfirmationMessage('Error: PELK_OFFLINE_ROLLING_ADDRESS_CONFIRM_REQUIRED: 离线滚码地址与烧录器中保存的地址不同，请确认修改；原号段和计数将保留。')
    expect(translateBackendMessage(shown, 'en'))
      .toBe('The offline rolling-code address differs from the one stored in the programmer. Confirm the change; the range and counts are retained.')
  })
})
