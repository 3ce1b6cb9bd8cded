import { describe, expect, it } from 'vitest'
import { cppStringLiterals } from './cppLiterals'

const values = (source: string) => cppStringLiterals(source).map((literal) => literal.value)

describe('cppStringLiterals', () => {
  it.each([
    ['an ordinary literal', 'return fail("已有设备操作正在运行");', ['已有设备操作正在运行']],
    ['escapes decoded', String.raw`auto s = "a\"b\\c\n\x41\u4e2d";`, ['a"b\\c\nA中']],
    ['adjacent literals joined across lines and comments', '"读取 " /* x */\n  "完成" // y\n;', ['读取 完成']],
    ['literals split by code stay apart', 'f("读取 " + id + " 数据失败：" + e);', ['读取 ', ' 数据失败：']],
    ['line comments ignored', '// fail("注释里的文字");\nint a;', []],
    ['block comments ignored', '/* "注释" \n "更多" */ int a;', []],
    ['raw literal with delimiter', 'auto r = R"json({"a": "中文"})json";', ['{"a": "中文"}']],
    ['prefixed literals', 'auto a = u8"一"; auto b = L"二" "三";', ['一', '二三']],
    ['character literals are not strings', `char q = '"'; auto s = "真";`, ['真']],
    ['digit separators are not character literals', `int n = 1'000'000; auto s = "数";`, ['数']],
    ['an identifier ending in R is not a raw prefix', 'FOOR "x(y"', ['x(y']],
  ])('%s', (_name, source, expected) => {
    expect(values(source)).toEqual(expected)
  })

  it('reports the line of each literal', () => {
    const literals = cppStringLiterals('int a;\n/* one\n two */\nf("甲");\n\ng(R"(乙\n丙)", "丁");')
    expect(literals).toEqual([
      { value: '甲', line: 4 },
      { value: '乙\n丙', line: 6 },
      { value: '丁', line: 7 },
    ])
  })
})
