import { createRouter, createWebHashHistory, type RouteRecordRaw } from 'vue-router'
import TasksPage from './pages/TasksPage.vue'

// The page of "/" ships with the main script; further pages are loaded on first use.
const routes: RouteRecordRaw[] = [
  { path: '/', name: 'tasks', component: TasksPage },
]

export const router = createRouter({
  history: createWebHashHistory(),
  routes,
})
