// First, so that the catalog request leaves before the rest of the script is evaluated.
import { shellCatalog } from './catalogRequest'
import { createPinia } from 'pinia'
import { createApp } from 'vue'
import App from './App.vue'
import { i18n } from './i18n'
import { createAppRouter } from './router'
import { loadChipList } from './utils/chips'
import { drawTooltips } from './utils/drawnTooltips'
import { quietTooltipsWhileSelecting } from './utils/quietTooltips'
import './styles/index.css'

/**
 * Boots the front end: the chip list is first made from the back end's catalog inside the
 * desktop shell (always through the command gateway; outside it, or when that fails, from the
 * built-in copy), then the interface is created with its stores, router and message
 * catalogues.
 */
export async function bootFrontEnd(): Promise<void> {
  await loadChipList(await shellCatalog)
  quietTooltipsWhileSelecting(document)
  drawTooltips(document)
  createApp(App).use(createPinia()).use(createAppRouter()).use(i18n).mount('#app')
}

void bootFrontEnd()
