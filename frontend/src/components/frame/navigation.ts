import {
  BatteryCharging,
  Binary,
  CircleQuestionMark,
  CloudUpload,
  History,
  Settings,
  SlidersHorizontal,
  SquareTerminal,
} from 'lucide-vue-next'
import type { Component } from 'vue'

/** One link of the sidebar. */
export interface NavigationItem {
  routeName: string
  to: string
  labelKey: string
  titleKey: string
  icon: Component
  /** Shown only while the debug feature is on. */
  debugOnly?: boolean
}

export const primaryNavigation: readonly NavigationItem[] = [
  { routeName: 'tasks', to: '/', labelKey: 'nav.tasks', titleKey: 'nav.tasksTitle', icon: CloudUpload },
  { routeName: 'power', to: '/power', labelKey: 'nav.power', titleKey: 'nav.powerTitle', icon: BatteryCharging },
  { routeName: 'rolling-code', to: '/rolling-code', labelKey: 'nav.rollingCode', titleKey: 'nav.rollingCodeTitle', icon: Binary },
  { routeName: 'offline-config', to: '/offline-config', labelKey: 'nav.offlineConfig', titleKey: 'nav.offlineConfigTitle', icon: SlidersHorizontal },
  { routeName: 'history', to: '/history', labelKey: 'nav.history', titleKey: 'nav.historyTitle', icon: History },
  { routeName: 'avrdude-debug', to: '/debug/avrdude', labelKey: 'nav.avrdudeDebug', titleKey: 'nav.debugTitle', icon: SquareTerminal, debugOnly: true },
]

export const bottomNavigation: readonly NavigationItem[] = [
  { routeName: 'settings', to: '/settings', labelKey: 'nav.settings', titleKey: 'nav.settingsTitle', icon: Settings },
  { routeName: 'help', to: '/help', labelKey: 'nav.help', titleKey: 'nav.helpTitle', icon: CircleQuestionMark },
]
