/** A time of day with seconds on the 24-hour clock of the interface language ("16:17:46"). */
export function clockTimeText(timestamp: number, locale: string): string {
  return new Intl.DateTimeFormat(locale === 'en' ? 'en' : 'zh-CN', {
    hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23',
  }).format(new Date(timestamp))
}
