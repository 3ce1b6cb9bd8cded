import { createPinia } from 'pinia'
import { createApp } from 'vue'
import App from './App.vue'
import { i18n } from './i18n'
import { router } from './router'

/** Creates the interface with its stores, router and message catalogues. */
export function bootFrontEnd(): void {
  createApp(App).use(createPinia()).use(router).use(i18n).mount('#app')
}

bootFrontEnd()
