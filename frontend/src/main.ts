// First, so that the catalog request leaves before the rest of the script is evaluated.
import { shellCatalog } from './catalogRequest'
import { createPinia } from 'pinia'
import { createApp } from 'vue'
import App from './App.vue'
import { i18n } from './i18n'
import { createAppRouter } from './router'
import { replaceChipList } from './utils/chips'
import './styles/index.css'

/**
 * Boots the front end: inside the desktop shell the chip list is first taken from the back
 * end's catalog (always through the command gateway; a failure keeps the built-in list),
 * then the interface is created with its stores, router and message catalogues.
 */
export async function bootFrontEnd(): Promise<void> {
  const catalog = await shellCatalog
  try {
    if (catalog !== undefined) replaceChipList(catalog)
  } catch {
    // The built-in catalog copy stays.
  }
  createApp(App).use(createPinia()).use(createAppRouter()).use(i18n).mount('#app')
}

void bootFrontEnd()
