import { reactive, ref, watch } from 'vue'
import { setInterfaceLanguage } from '@/i18n'
import { STORAGE_KEYS, writeStored } from '@/utils/settingsReaders'
import type { AppContext, SettingsMembers } from './context'
import { appPlatform } from './platform'
import { programmerLossWatch } from './programmerLoss'
import {
  CONNECTION_FIELDS,
  connectionSettingsText,
  defaultAppearance,
  defaultSettings,
  readAppearance,
  readSettings,
} from './settings'

/** The theme applied to the document: "system" follows the colour-scheme query. */
export function effectiveTheme(theme: string, prefersDark: boolean): 'light' | 'dark' {
  if (theme === 'system') return prefersDark ? 'dark' : 'light'
  return theme === 'dark' ? 'dark' : 'light'
}

export function createSettingsModule(ctx: AppContext): SettingsMembers {
  const storage = appPlatform.storage()
  const store = (key: string, value: string) => writeStored(key, value, storage)
  const appearance = readAppearance(storage)
  const settings = reactive(readSettings(storage, appPlatform.isDesktopShell))
  const theme = ref(appearance.theme)
  const locale = ref(appearance.locale)
  const fontSize = ref(appearance.fontSize)
  const darkQuery = appPlatform.darkSchemeQuery()

  function applyTheme(): void {
    const root = appPlatform.root()
    if (!root) return
    const applied = effectiveTheme(theme.value, darkQuery?.matches === true)
    root.setAttribute('data-theme', applied)
    root.style.colorScheme = applied
  }

  function applyFontSize(): void {
    appPlatform.root()?.setAttribute('data-font-size', fontSize.value)
  }

  function resetSettings(): void {
    Object.assign(settings, defaultSettings(appPlatform.isDesktopShell))
    const defaults = defaultAppearance()
    theme.value = defaults.theme
    locale.value = defaults.locale
    fontSize.value = defaults.fontSize
  }

  watch(theme, (value) => {
    store(STORAGE_KEYS.theme, value)
    applyTheme()
  })
  watch(locale, (value) => {
    store(STORAGE_KEYS.locale, value)
    setInterfaceLanguage(value === 'en' ? 'en' : 'zh')
  }, { immediate: true, flush: 'sync' })
  watch(fontSize, (value) => {
    store(STORAGE_KEYS.fontSize, value)
    applyFontSize()
  })
  darkQuery?.addEventListener('change', () => {
    if (theme.value === 'system') applyTheme()
  })

  watch(() => settings.taskMode, (value) => store(STORAGE_KEYS.taskMode, value))
  watch(() => settings.debugFeatureEnabled, (value) => store(STORAGE_KEYS.debugFeatureEnabled, String(value)))
  watch(() => settings.confirmErase, (value) => store(STORAGE_KEYS.confirmErase, String(value)))
  watch(() => settings.logLevel, (value) => {
    store(STORAGE_KEYS.logLevel, value)
    void ctx.syncAvrdudeVerbosity()
  })
  watch(() => settings.avrdudeVerbosity, (value) => {
    store(STORAGE_KEYS.avrdudeVerbosity, String(value))
    void ctx.syncAvrdudeVerbosity()
  })

  // The auto power mode and its older boolean form follow each other.
  watch(() => settings.autoPowerMode, (mode) => {
    settings.autoPowerOnLowVoltage = mode !== 'off'
  })
  watch(() => settings.autoPowerOnLowVoltage, (enabled) => {
    const mode = !enabled ? 'off' : settings.autoPowerMode === 'off' ? 'ask' : settings.autoPowerMode
    if (mode !== settings.autoPowerMode) settings.autoPowerMode = mode
  })
  watch(() => settings.autoConnect, (enabled) => {
    if (enabled) settings.autoScan = true
  })
  watch(() => CONNECTION_FIELDS.map((field) => settings[field]), () => {
    store(STORAGE_KEYS.connectionSettings, connectionSettingsText(settings))
  })

  // A run that failed because its programmer went away is followed by a scan at once.
  const watchedBackend = programmerLossWatch(() => ctx.followProgrammerLoss())

  return {
    settings,
    theme,
    locale,
    fontSize,
    backend: () => watchedBackend(appPlatform.backend(settings.simulator)),
    applyTheme,
    applyFontSize,
    resetSettings,
  }
}
