import { createRouter, createWebHashHistory, type RouteRecordRaw, type Router } from 'vue-router'
import { debugFeatureEnabled } from '@/utils/settingsReaders'
import OfflineView from './views/OfflineView.vue'

/** The route table: the task page of "/" ships with the main script, every other page loads on first use. */
export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'tasks', component: OfflineView },
  { path: '/rolling-code', name: 'rolling-code', component: () => import('./views/RollingCodeView.vue') },
  { path: '/offline-config', name: 'offline-config', component: () => import('./views/OfflineConfigView.vue') },
  { path: '/power', name: 'power', component: () => import('./views/PowerView.vue') },
  { path: '/offline', redirect: '/' },
  { path: '/history', name: 'history', component: () => import('./views/HistoryView.vue') },
  { path: '/settings', name: 'settings', component: () => import('./views/SettingsView.vue') },
  { path: '/changes', name: 'changes', component: () => import('./views/ChangeLogView.vue') },
  { path: '/help', name: 'help', component: () => import('./views/HelpView.vue') },
  { path: '/debug/avrdude', name: 'avrdude-debug', component: () => import('./views/AvrdudeDebugView.vue') },
]

/** A router over the route table; the debug page is open only while the debug feature is on. */
export function createAppRouter(history = createWebHashHistory()): Router {
  const router = createRouter({ history, routes })
  router.beforeEach((to) => {
    // Read afresh at every navigation: the settings page may have changed it.
    if (to.name === 'avrdude-debug' && !debugFeatureEnabled()) return { name: 'settings' }
    return true
  })
  return router
}
